"""Picks a phrase once for a pinyin through an input context of its own, as a clerk who chose it
before would have, so the engine offers it first from then on; prints the candidates it offers
afterwards, the first one first. libpinyin as installed ranks 章三 before 张三 for "zhangsan".

Usage: ime_teach.py PINYIN PHRASE. Runs with IBUS_ADDRESS set, the engine already chosen."""

import sys
import time

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

PINYIN, PHRASE = sys.argv[1:3]

IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    sys.exit("FAIL: not connected to IBus")
context = bus.create_input_context("taruvio-test")
context.set_capabilities(IBus.Capabilite.PREEDIT_TEXT | IBus.Capabilite.LOOKUP_TABLE |
                         IBus.Capabilite.FOCUS)
context.focus_in()
candidates = []
commits = []
context.connect("update-lookup-table", lambda _, table, visible: candidates.__setitem__(
    slice(None), [table.get_candidate(i).get_text()
                  for i in range(table.get_number_of_candidates())]))
context.connect("commit-text", lambda _, text: commits.append(text.get_text()))


def pump(seconds):
    loop = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while loop.iteration(False):
            pass
        time.sleep(0.01)


def press(keyval):
    context.process_key_event(keyval, 0, 0)
    context.process_key_event(keyval, 0, IBus.ModifierType.RELEASE_MASK)
    pump(0.05)


def offer():
    """Types the pinyin; returns the candidates on the lookup table's first page."""
    candidates.clear()
    for ch in PINYIN:
        press(ord(ch))
    for _ in range(50):
        if candidates:
            break
        pump(0.1)
    return list(candidates)


pump(0.3)
offered = offer()
if PHRASE not in offered[:9]:
    sys.exit("FAIL: %s is not among the candidates for %s: %s" % (PHRASE, PINYIN, offered))
press(ord("1") + offered.index(PHRASE))
pump(0.3)
if commits != [PHRASE]:
    sys.exit("FAIL: picking %s committed %s" % (PHRASE, commits))
offered = offer()
press(IBus.Escape)
print(" ".join(offered))
