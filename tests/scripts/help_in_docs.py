#!/usr/bin/env python3
"""What --help lists is what the manual pages and the README describe.

Every command and option that `taruvio --help` lists, and every command of `taruvio-admin --help`
with every option its `taruvio-admin COMMAND --help` lists (the help is made from the commands'
declarations, so a command or option that exists is listed), appears in the program's manual page
in English and in Simplified Chinese; and every taruvio-admin command line the README gives to
copy names a command and options that its help lists.

Usage: help_in_docs.py TARUVIO TARUVIO-ADMIN PACKAGING-DIR README
"""
import os
import re
import subprocess
import sys

TARUVIO, ADMIN, PACKAGING, README = sys.argv[1:5]
LANGUAGES = {"English": "", "Simplified Chinese": "zh_CN"}
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")


def help_text(program, *before):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([program, *before, "--help"], capture_output=True, text=True, env=env,
                          timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"FAIL: {program} {' '.join(before)} --help exits with "
                         f"{done.returncode}: {done.stderr}")
    return done.stdout


def listed(text):
    """The options and commands a --help text lists."""
    lines = text.splitlines()
    options, commands, section = set(), set(), None
    for line in lines:
        if re.match(r"^\S.*:\s*$", line):
            section = line.split("/")[-1].strip().rstrip(":").strip().lower()
            continue
        if section == "options" and re.match(r"^\s+-", line):
            names = line.strip().split("  ")[0]
            options.update(OPTION.findall(names.split("<")[0]))
        elif section == "commands":
            command = re.match(r"^  ([a-z][a-z-]*)(?:\s|$)", line)
            if command:
                commands.add(command.group(1))
        elif section == "arguments":
            words = line.split()
            if words and words[0] == "command":
                words = words[1:]
            commands.update(w for w in " ".join(words).replace("|", " ").split())
    return options, commands


def page_words(path):
    """The words of a manual page's source, its escapes of hyphens and fonts undone."""
    with open(path, encoding="utf-8") as page:
        source = page.read()
    source = re.sub(r"\\f[BIRP]", "", source).replace("\\-", "-")
    return source


def appears(word, text):
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


def listed_with_commands(program):
    """What --help lists, with every option each command's own --help lists."""
    options, commands = listed(help_text(program))
    per_command = {}
    for command in sorted(commands):
        per_command[command] = listed(help_text(program, command))[0]
        options |= per_command[command]
    return options, commands, per_command


def check_pages(failures):
    admin = listed_with_commands(ADMIN)
    if not admin[1]:
        failures.append("taruvio-admin --help lists no command")
    for program, page in ((TARUVIO, "taruvio.1"), (ADMIN, "taruvio-admin.1")):
        options, commands = admin[:2] if program == ADMIN else listed(help_text(program))
        if not options:
            failures.append(f"{page}: found no options in {os.path.basename(program)} --help")
        for language, folder in LANGUAGES.items():
            text = page_words(os.path.join(PACKAGING, folder, page))
            for word in sorted(options | commands):
                if not appears(word, text):
                    failures.append(f"the {language} {page} does not mention {word}")
    return admin


def check_readme(failures, options, commands, per_command):
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    # The indented command lines and the inline `...` ones.
    lines = [m.group(1) for m in re.finditer(r"^\s{4,}((?:sudo )?taruvio-admin .*)$", text, re.M)]
    lines += re.findall(r"`((?:sudo )?taruvio-admin [^`]*)`", text)
    if not lines:
        failures.append("the README shows no taruvio-admin command")
    for line in lines:
        words = line.split()
        words = words[words.index("taruvio-admin") + 1:]
        if words and words[0] not in commands and not words[0].startswith("-"):
            failures.append(f"the README's `{line}` names no command of --help")
        # An option is the named command's own; before any command, one --help lists.
        takes = per_command.get(words[0], options) if words else options
        for word in words:
            word = word.strip("[]").split("=")[0]
            if word.startswith("-") and word not in takes:
                failures.append(f"the README's `{line}` uses {word}, which its --help does not "
                                "list")


def main():
    failures = []
    options, commands, per_command = check_pages(failures)
    check_readme(failures, options, commands, per_command)
    for failure in failures:
        print("FAIL: " + failure)
    print(f"help in docs: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
