"""Drives the real program over AT-SPI as a screen reader sees it: signs in, opens the grade
query, puts the focus on its grid and opens the grid's menu from the keyboard (the Menu key, then
Shift+F10). Each time the reader must be told that a popup menu opened and that its item 复制
has the focus, with the menu's items named 复制, 导出为 CSV 文件… and 导出 Excel….

Usage: gridmenu.py APP-DIR USER PASSWORD. Runs inside a D-Bus session with DISPLAY set."""

import os
import sqlite3
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP_DIR, USER, PASSWORD = sys.argv[1:4]
EXPECTED_ITEMS = ["复制", "导出为 CSV 文件…", "导出 Excel…"]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def find(node, wanted, depth=0):
    """The first node below node (itself included) for which wanted is true."""
    if node is None or depth > 25:
        return None
    try:
        if wanted(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), wanted, depth + 1)
            if found is not None:
                return found
    except Exception:  # a node that went away while we looked
        pass
    return None


def named(role, name):
    return lambda node: node.getRole() == role and node.name == name


def wait_for(probe, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        node = desktop.getChildAtIndex(i)
        if node is not None and node.name == "Taruvio":
            return node
    return None


def item_names(menu):
    names = []
    for i in range(menu.childCount):
        item = menu.getChildAtIndex(i)
        if item.getRole() != pyatspi.ROLE_SEPARATOR:
            names.append(item.name)
    return names


def open_menu_by_key(key):
    """Presses key (on the focused grid); returns what the reader heard of focused menu items."""
    heard = []

    def stop():
        pyatspi.Registry.stop()
        return False

    def listen(event):
        try:
            if not event.detail1 or event.source.getRole() != pyatspi.ROLE_MENU_ITEM:
                return
            menu = event.source.parent
            heard.append((event.source.name, menu.getRole(), menu.name, item_names(menu)))
            if len(heard) == 1:
                GLib.idle_add(stop)
        except Exception as error:  # reported as nothing heard
            print("event not readable: %s" % error, file=sys.stderr)

    def press():
        subprocess.call(["xdotool", "key", key])
        return False

    timed_out = []

    def give_up():
        timed_out.append(True)
        return stop()

    pyatspi.Registry.registerEventListener(listen, "object:state-changed:focused")
    GLib.timeout_add(200, press)
    timeout = GLib.timeout_add(10000, give_up)
    pyatspi.Registry.start()
    if not timed_out:
        GLib.source_remove(timeout)
    pyatspi.Registry.deregisterEventListener(listen, "object:state-changed:focused")
    return heard


def main():
    # Two grades, so the grid has rows and 复制 is offered.
    database = sqlite3.connect(os.path.join(APP_DIR, "db5.mdb"))
    database.executemany(
        "INSERT INTO 学生与课程 (课程号, 学号, 成绩, 课程名称, 备注) VALUES (?, ?, ?, ?, ?)",
        [("C01", "2024001", 95, "数学", "优异"), ("C02", "2024001", 70, "物理", "中等")])
    database.commit()
    database.close()

    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log = open(os.path.join(APP_DIR, "program.log"), "wb")
    program = subprocess.Popen([os.path.join(APP_DIR, "taruvio")], cwd=APP_DIR, env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    try:
        app = wait_for(application, "the program on the accessibility bus")
        user = wait_for(lambda: find(app, named(pyatspi.ROLE_TEXT, "用户名：")), "the user box")
        password = find(app, lambda node: node.getRole() == pyatspi.ROLE_PASSWORD_TEXT)
        sign_in = find(app, named(pyatspi.ROLE_PUSH_BUTTON, "立即登录"))
        if password is None or sign_in is None:
            fail("the sign-in window lacks its password box or 立即登录")
        user.queryEditableText().setTextContents(USER)
        password.queryEditableText().setTextContents(PASSWORD)
        sign_in.queryAction().doAction(0)

        query = wait_for(lambda: find(app, named(pyatspi.ROLE_MENU_ITEM, "成绩查询")),
                         "the menu item 成绩查询")
        query.queryAction().doAction(0)
        grid = wait_for(lambda: find(app, named(pyatspi.ROLE_TABLE, "学生成绩")), "the grid")

        # The focus goes to the grid as a sighted clerk puts it there, by a click on a row.
        extents = grid.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.check_call(["xdotool", "mousemove", "--sync",
                               str(extents.x + extents.width // 3), str(extents.y + 40),
                               "click", "1"])

        for key in ["Menu", "shift+F10"]:
            wait_for(lambda: grid.getState().contains(pyatspi.STATE_FOCUSED),
                     "the focus on the grid before %s" % key)
            heard = open_menu_by_key(key)
            if not heard:
                fail("%s on the grid: the reader heard of no menu item" % key)
            name, role, menu_name, items = heard[0]
            if role != pyatspi.ROLE_POPUP_MENU:
                fail("%s: the focused item's parent is a %s, not a popup menu" % (key, role))
            if name != "复制" or items != EXPECTED_ITEMS:
                fail("%s: focus on %r in a menu of %r" % (key, name, items))
            print("%s: popup menu %r, focus on %r, items %r" % (key, menu_name, name, items))
            subprocess.check_call(["xdotool", "key", "Escape"])
    finally:
        program.terminate()
        program.wait()
        log.close()


main()
