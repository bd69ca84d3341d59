#!/usr/bin/env bash
# Chinese typed through an input method reaches a form: the real program under Xvfb with Qt's
# IBus plugin, on a private D-Bus session with ibus-daemon and ibus-libpinyin. Typing "zhangsan"
# and a space into 基本信息录入's 名字 box commits 张三, and adding the student stores 张三.
# Usage: ime.sh TARUVIO TARUVIO-ADMIN OUTPUT-DIR
# Exit 77 (skipped) when Xvfb, xdotool, D-Bus, IBus or ibus-libpinyin are missing.
set -euo pipefail

program="$1"
admin="$2"
output_dir="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
import=/usr/bin/import # the real ImageMagick, whatever else is on PATH
python=/usr/bin/python3

for tool in Xvfb xdotool dbus-run-session ibus-daemon ibus; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, xdotool, dbus-daemon, ibus)"
        exit 77
    fi
done
if [ ! -x /usr/libexec/ibus-engine-libpinyin ]; then
    echo "SKIP: ibus-libpinyin is not installed (Debian package ibus-libpinyin)"
    exit 77
fi
if ! "$python" -c 'import gi; gi.require_version("IBus", "1.0")' >/dev/null 2>&1; then
    echo "SKIP: IBus's Python binding is not installed (Debian package python3-ibus-1.0)"
    exit 77
fi
if ! dpkg -L libqt6gui6 2>/dev/null | grep -q '/libibusplatforminputcontextplugin\.so$'; then
    echo "SKIP: Qt's IBus plugin is missing (Debian package libqt6gui6)"
    exit 77
fi

# Inside the private D-Bus session: everything below runs there and ends with it.
if [ "${TARUVIO_IME_IN_SESSION:-}" != 1 ]; then
    TARUVIO_IME_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@" \
        2> >(grep -v '^dbus-daemon\[' >&2)
fi

work="$(mktemp -d)"
xvfb_pid=""
program_pid=""
cleanup() {
    set +e
    stop_processes "$program_pid"
    ibus exit >/dev/null 2>&1
    stop_processes "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot_failure ime
    [ -s "$work/program.log" ] && echo "program output: $(cat "$work/program.log")" >&2
    [ -s "$work/ibus.log" ] && echo "ibus output: $(cat "$work/ibus.log")" >&2
    exit 1
}
source "$here/x11.sh"

# IBus keeps its settings in memory, from the engines' defaults: libpinyin starts in Chinese
# mode, and space takes the first candidate. What libpinyin learns stays in this HOME.
mkdir -p "$work/app" "$work/home/.config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" GSETTINGS_BACKEND=memory
cp "$program" "$work/app/taruvio"
source "$here/entry_form.sh"
make_entry_database "$work/app/db5.mdb"

start_xvfb
ibus-daemon --replace --panel=disable --emoji-extension=disable >"$work/ibus.log" 2>&1 &
for _ in $(seq 100); do
    ibus engine >/dev/null 2>&1 && break
    sleep 0.1
done
IBUS_ADDRESS="$(ibus address 2>/dev/null)"
export IBUS_ADDRESS
[ -n "$IBUS_ADDRESS" ] || fail "ibus-daemon did not start"
# Sets the engine every input context uses (IBus shares one by default) and waits until it holds.
use_engine() {
    local _
    for _ in $(seq 100); do
        ibus engine "$1" >/dev/null 2>&1 || true # may report a failure while the engine starts
        [ "$(ibus engine 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "IBus did not switch to the engine $1"
}
use_engine xkb:us::eng

(cd "$work" && QT_QPA_PLATFORM=xcb QT_IM_MODULE=ibus exec "$work/app/taruvio") \
    >"$work/program.log" 2>&1 &
program_pid=$!
main="$(sign_in "$entry_user" "$entry_password")" || fail "cannot sign in"
open_entry_form "$main"

use_engine libpinyin
offered="$("$python" "$here/ime_teach.py" zhangsan 张三)" || fail "cannot teach libpinyin 张三"
[ "${offered%% *}" = "张三" ] || fail "libpinyin's first candidate for zhangsan is not 张三: $offered"
click_entry_name
xdotool type --delay 80 "zhangsan"
sleep 0.5
xdotool key space
sleep 0.5
use_engine xkb:us::eng
"$import" -window root "$output_dir/e2e-ime.png"

name="$(add_entry_student "$work/app/db5.mdb")"
[ -n "$name" ] || fail "no student 2024999 was stored"
[ "$name" = "张三" ] || fail "the student's 名字 is '$name', not 张三"
echo "名字 stored through IBus: $name"
echo "screenshot: $output_dir/e2e-ime.png"
