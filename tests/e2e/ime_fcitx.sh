#!/usr/bin/env bash
# Chinese typed through Fcitx 5 reaches a form: the real program under Xvfb with Fcitx 5's Qt 6
# module (fcitx5-frontend-qt6, which the package recommends), on a private D-Bus session with
# fcitx5 and its pinyin engine (fcitx5-pinyin, of fcitx5-chinese-addons). Typing "zhangsan" and
# a space into 基本信息录入's 名字 box commits Fcitx's first candidate, 张三, and adding the
# student stores 张三.
# Usage: ime_fcitx.sh TARUVIO TARUVIO-ADMIN OUTPUT-DIR
# Exit 77 (skipped) when Xvfb, xdotool, D-Bus, fcitx5, its pinyin engine or its Qt 6 module are
# missing, or when fcitx5 does not come up.
set -euo pipefail

program="$1"
admin="$2"
output_dir="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
import=/usr/bin/import # the real ImageMagick, whatever else is on PATH
python=/usr/bin/python3

for tool in Xvfb xdotool dbus-run-session dbus-send fcitx5 fcitx5-remote; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, xdotool, dbus-daemon, fcitx5)"
        exit 77
    fi
done
if [ ! -e /usr/share/fcitx5/addon/pinyin.conf ]; then
    echo "SKIP: Fcitx 5's pinyin engine is not installed (Debian package fcitx5-pinyin)"
    exit 77
fi
if ! dpkg -L fcitx5-frontend-qt6 2>/dev/null | grep -q '/libfcitx5platforminputcontextplugin\.so$'
then
    echo "SKIP: Fcitx 5's Qt 6 module is missing (Debian package fcitx5-frontend-qt6)"
    exit 77
fi

# Inside the private D-Bus session: everything below runs there and ends with it.
if [ "${TARUVIO_IME_IN_SESSION:-}" != 1 ]; then
    TARUVIO_IME_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@" \
        2> >(grep -v '^dbus-daemon\[' >&2)
fi

work="$(mktemp -d)"
xvfb_pid=""
fcitx_pid=""
program_pid=""
cleanup() {
    set +e
    stop_processes "$program_pid" "$fcitx_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot_failure ime-fcitx
    [ -s "$work/program.log" ] && echo "program output: $(cat "$work/program.log")" >&2
    [ -s "$work/fcitx.log" ] && echo "fcitx5 output: $(tail -n 40 "$work/fcitx.log")" >&2
    exit 1
}
source "$here/x11.sh"

# Fcitx reads its settings from this HOME only: one group of two input methods, the keyboard
# first (so the sign-in's boxes take ASCII) and pinyin, to which activating a box switches.
mkdir -p "$work/app" "$work/home/.config/fcitx5"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
cat >"$work/home/.config/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
EOF
cp "$program" "$work/app/taruvio"
source "$here/entry_form.sh"
make_entry_database "$work/app/db5.mdb"

start_xvfb
# Only what typing pinyin into a Qt program needs: the D-Bus front end Qt's module talks to, the
# X connection, the candidate window, the keyboard and pinyin (no cloud pinyin: no network).
fcitx5 --disable=all --enable=dbus,dbusfrontend,xcb,classicui,keyboard,pinyin,punctuation \
    >"$work/fcitx.log" 2>&1 &
fcitx_pid=$!
# Asking fcitx5-remote before fcitx5 owns its name would start a second one through D-Bus.
up=0
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 2>/dev/null |
        grep -q 'boolean true'; then
        up=1
        break
    fi
    kill -0 "$fcitx_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$up" != 1 ]; then
    echo "SKIP: fcitx5 did not start on the test's D-Bus session: $(tail -n 5 "$work/fcitx.log")"
    exit 77
fi

(cd "$work" && QT_QPA_PLATFORM=xcb QT_IM_MODULE=fcitx exec "$work/app/taruvio") \
    >"$work/program.log" 2>&1 &
program_pid=$!
main="$(sign_in "$entry_user" "$entry_password")" || fail "cannot sign in"
open_entry_form "$main"

click_entry_name
fcitx5-remote -o
state=""
for _ in $(seq 50); do
    state="$(fcitx5-remote -n 2>/dev/null || true)"
    [ "$state" = pinyin ] && break
    sleep 0.1
done
[ "$state" = pinyin ] || fail "Fcitx did not switch the 名字 box to pinyin (it uses '$state')"
xdotool type --delay 80 "zhangsan"
sleep 0.5
xdotool key space
sleep 0.5
fcitx5-remote -c
"$import" -window root "$output_dir/e2e-ime-fcitx.png"

name="$(add_entry_student "$work/app/db5.mdb")"
[ -n "$name" ] || fail "no student 2024999 was stored"
[ "$name" = "张三" ] || fail "the student's 名字 is '$name', not 张三"
echo "名字 stored through Fcitx 5: $name"
echo "screenshot: $output_dir/e2e-ime-fcitx.png"
