#!/usr/bin/env python3
"""The demo school of scripts/run.sh is made all or nothing.

scripts/demo-school.sh runs on a terminal (a pty) as an operator meets it, and is stopped at
each of its prompts: by Ctrl+C (the terminal's SIGINT to the whole foreground group), by the
terminal closing (SIGHUP), by the end of input and by a failed step (two passwords that differ).
Each time no database and nothing of its making may be left in the folder. Answered to the end,
it leaves one database holding the demo school and the super user.

Usage: demo_school.py DEMO-SCHOOL-SCRIPT TARUVIO-ADMIN
"""
import os
import pty
import select
import signal
import sqlite3
import sys
import tempfile
import time

SCRIPT, ADMIN = sys.argv[1], sys.argv[2]
NAME_PROMPT = "第一个超级用户的用户名: "
PASSWORD_PROMPT = "的密码: "
AGAIN_PROMPT = "请再输入一遍密码: "
USER, PASSWORD = "verwalter", "Pa55-word"
TIMEOUT = 60


class Failure(Exception):
    pass


class Terminal:
    """The script on the slave side of a pty, its output read from the master."""

    def __init__(self, folder, locale="C.UTF-8"):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            env = dict(os.environ, LC_ALL=locale)
            os.execvpe("bash", ["bash", SCRIPT, ADMIN, os.path.join(folder, "db5.mdb")], env)

    def text(self):
        return self.output.decode("utf-8", "replace")

    def read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure("timed out; the terminal shows:\n" + self.text())
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # EIO: every process of the terminal is gone
            return False
        self.output += chunk
        return bool(chunk)

    def wait_for(self, prompt, start=0):
        """Reads until prompt shows after the output's byte start; returns where it ends."""
        wanted = prompt.encode()
        deadline = time.monotonic() + TIMEOUT
        while True:
            found = self.output.find(wanted, start)
            if found >= 0:
                # A prompt is written before the terminal is set up to read: let it settle.
                time.sleep(0.3)
                return found + len(wanted)
            if not self.read_some(deadline):
                raise Failure(f"ended before asking {prompt!r}; the terminal shows:\n{self.text()}")

    def type(self, data):
        os.write(self.fd, data)

    def finish(self):
        """Reads to the end and returns the script's wait status."""
        deadline = time.monotonic() + TIMEOUT
        while self.read_some(deadline):
            pass
        return self.reap(deadline)

    def hang_up(self):
        os.close(self.fd)
        self.fd = None
        return self.reap(time.monotonic() + TIMEOUT)

    def reap(self, deadline):
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
            time.sleep(0.05)
        os.killpg(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise Failure("did not end; the terminal shows:\n" + self.text())

    def close(self):
        if self.fd is not None:
            os.close(self.fd)


def answer_name(terminal):
    at = terminal.wait_for(NAME_PROMPT)
    terminal.type(USER.encode() + b"\n")
    return at


def at_name(terminal):
    return terminal.wait_for(NAME_PROMPT)


def at_password(terminal):
    return terminal.wait_for(PASSWORD_PROMPT, answer_name(terminal))


def at_second_password(terminal):
    at = at_password(terminal)
    terminal.type(PASSWORD.encode() + b"\n")
    return terminal.wait_for(AGAIN_PROMPT, at)


PLACES = {"name": at_name, "password": at_password, "second password": at_second_password}


def leftovers(folder):
    return sorted(os.listdir(folder))


def interrupted(place, how):
    """Stopped at place by how: no database, nothing of the making left."""
    with tempfile.TemporaryDirectory() as folder:
        terminal = Terminal(folder)
        try:
            PLACES[place](terminal)
            if how == "Ctrl+C":
                terminal.type(b"\x03")
                status = terminal.finish()
            elif how == "hang-up":
                status = terminal.hang_up()
            elif how == "end of input":
                terminal.type(b"\x04")
                status = terminal.finish()
            elif how == "different passwords":
                terminal.type(b"another-one\n")
                status = terminal.finish()
            if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
                raise Failure("ended successfully; the terminal shows:\n" + terminal.text())
            if how == "Ctrl+C" and not (os.WIFSIGNALED(status)
                                        and os.WTERMSIG(status) == signal.SIGINT):
                raise Failure(f"did not end by SIGINT (wait status {status}); "
                              "the terminal shows:\n" + terminal.text())
            left = leftovers(folder)
            if left:
                raise Failure(f"left {left} behind; the terminal shows:\n" + terminal.text())
        finally:
            terminal.close()


def answered(locale, english):
    """Every prompt answered: one database with the demo school and the user, nothing else; the
    steps said in Chinese, with the English beside them where the locale is not Chinese."""
    with tempfile.TemporaryDirectory() as folder:
        terminal = Terminal(folder, locale)
        try:
            at_second_password(terminal)
            terminal.type(PASSWORD.encode() + b"\n")
            status = terminal.finish()
            if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
                raise Failure(f"failed (wait status {status}); the terminal shows:\n"
                              + terminal.text())
            if "名学生、" not in terminal.text():
                raise Failure("did not say how many students it made:\n" + terminal.text())
            if ("students," in terminal.text()) != english:
                raise Failure(f"under {locale} the English is {'missing' if english else 'there'}:"
                              "\n" + terminal.text())
            left = leftovers(folder)
            if left != ["db5.mdb"]:
                raise Failure(f"left {left}, not db5.mdb alone")
            db = sqlite3.connect(f"file:{os.path.join(folder, 'db5.mdb')}?mode=ro", uri=True)
            users = [row[0] for row in db.execute("SELECT UserName FROM 超级用户")]
            students = db.execute("SELECT count(*) FROM 学生").fetchone()[0]
            db.close()
            if users != [USER] or students == 0:
                raise Failure(f"the database holds the users {users} and {students} students")
        finally:
            terminal.close()


def main():
    cases = [(f"{how} at the {place} prompt", lambda p=place, h=how: interrupted(p, h))
             for place in PLACES for how in ("Ctrl+C", "hang-up", "end of input")]
    cases.append(("different passwords", lambda: interrupted("second password",
                                                             "different passwords")))
    cases.append(("every prompt answered", lambda: answered("C.UTF-8", True)))
    cases.append(("every prompt answered in a Chinese locale",
                  lambda: answered("zh_CN.UTF-8", False)))
    failed = 0
    for title, case in cases:
        try:
            case()
            print(f"PASS: {title}")
        except Failure as failure:
            failed += 1
            print(f"FAIL: {title}: {failure}")
    print(f"demo school: {len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
