#!/usr/bin/env bash
# Signs in as a super user through the real sign-in window under Xvfb and checks the main
# window's title. Usage: signin.sh TARUVIO MAKE-DATABASE OUTPUT-DIR
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick's import are missing.
set -euo pipefail

program="$1"
make_database="$2"
output_dir="$3"
import=/usr/bin/import # the real ImageMagick, whatever else is on PATH

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, xdotool)"
        exit 77
    fi
done
if [ ! -x "$import" ]; then
    echo "SKIP: $import is not installed (Debian package imagemagick)"
    exit 77
fi

work="$(mktemp -d)"
xvfb_pid=""
program_pid=""
cleanup() {
    set +e
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2>/dev/null
        wait "$program_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        "$import" -window root "$output_dir/e2e-signin-failure.png" 2>/dev/null &&
            echo "screenshot: $output_dir/e2e-signin-failure.png" >&2
    fi
    exit 1
}

# The program with a database of its own beside it; never the one of the build folder.
mkdir "$work/app"
cp "$program" "$work/app/taruvio"
user="verwalter"
password='Pa55-word'
printf '%s\n' "$password" | "$make_database" "$work/app/db5.mdb" "$user" 2024001

# A private X server; -displayfd picks a free display number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

# Wait for a visible window of the program whose title matches exactly; prints its id.
wait_for_window() {
    local title="$1" id name
    for _ in $(seq 150); do
        for id in $(xdotool search --onlyvisible --class taruvio 2>/dev/null); do
            name="$(xdotool getwindowname "$id" 2>/dev/null || true)"
            if [ "$name" = "$title" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Started from another directory: the program finds db5.mdb beside itself.
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$work/app/taruvio") >"$work/program.log" 2>&1 &
program_pid=$!

login="$(wait_for_window "登陆")" || fail "no sign-in window appeared; $(cat "$work/program.log")"
eval "$(xdotool getwindowgeometry --shell "$login")"

# Points inside the dialog, from its layout in twips (4575 x 2580), whatever the DPI.
at() { echo "$((X + WIDTH * $1 / 4575)) $((Y + HEIGHT * $2 / 2580))"; }
click_at() {
    # Without a window manager focus follows the pointer: move onto the window, then click.
    xdotool mousemove --sync $(at "$1" "$2")
    xdotool click 1
}

click_at 2900 930 # txtUserName
xdotool type --delay 20 "$user"
click_at 2900 1440 # txtPassword
xdotool type --delay 20 "$password"
"$import" -window root "$output_dir/e2e-signin-dialog.png"
click_at 1455 2085 # cmdOK, 立即登录

main="$(wait_for_window "Taruvio[超级用户]")" || {
    titles=""
    for id in $(xdotool search --class taruvio 2>/dev/null); do
        titles+=" '$(xdotool getwindowname "$id" 2>/dev/null || true)'"
    done
    fail "no main window titled Taruvio[超级用户]; windows:$titles"
}
title="$(xdotool getwindowname "$main")"
[ "$title" = "Taruvio[超级用户]" ] || fail "main window title is '$title'"
if xdotool search --onlyvisible --class taruvio getwindowname %@ 2>/dev/null | grep -qx "登陆"; then
    fail "the sign-in window is still shown after signing in"
fi

sleep 0.3 # let the window paint before the screenshot
"$import" -window root "$output_dir/e2e-signin.png"
echo "main window: $title"
echo "screenshot: $output_dir/e2e-signin.png"
echo "screenshot of the filled-in sign-in dialog: $output_dir/e2e-signin-dialog.png"
