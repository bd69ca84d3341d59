#!/usr/bin/env bash
# A screen reader hears the grid's menu: the real program under Xvfb and openbox, on a private
# D-Bus session with the accessibility bus, driven by gridmenu.py over AT-SPI.
# Usage: gridmenu.sh TARUVIO MAKE-DATABASE OUTPUT-DIR
# Exit 77 (skipped) when Xvfb, openbox, xdotool, D-Bus, AT-SPI or pyatspi are missing.
set -euo pipefail

program="$1"
make_database="$2"
output_dir="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
import=/usr/bin/import # the real ImageMagick, whatever else is on PATH
python=/usr/bin/python3 # Debian's, which has pyatspi, whatever else is on PATH

for tool in Xvfb openbox xdotool xprop dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, openbox, xdotool, x11-utils, dbus)"
        exit 77
    fi
done
if [ ! -x /usr/libexec/at-spi-bus-launcher ] ||
    ! "$python" -c 'import pyatspi' >/dev/null 2>&1; then
    echo "SKIP: AT-SPI is not installed (Debian packages at-spi2-core, python3-pyatspi)"
    exit 77
fi

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
    set +e
    stop_processes "$wm_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot_failure gridmenu
    [ -s "$work/app/program.log" ] && echo "program output: $(cat "$work/app/program.log")" >&2
    exit 1
}
source "$here/x11.sh"

mkdir "$work/app" "$work/home"
cp "$program" "$work/app/taruvio"
user="verwalter"
password='Pa55-word'
printf '%s\n' "$password" | "$make_database" "$work/app/db5.mdb" "$user" 2024001

start_xvfb

# A window manager gives the keyboard focus to the window clicked, as on a desktop.
start_openbox

# The session bus starts the accessibility bus and its registry on demand, and stops with them.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    dbus-run-session -- "$python" "$here/gridmenu.py" "$work/app" "$user" "$password" \
    2> >(grep -v '^dbus-daemon\[' >&2) || fail "the grid's menu was not announced"
