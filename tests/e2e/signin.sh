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
    stop_processes "$program_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot_failure signin
    exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"

# The program with a database of its own beside it; never the one of the build folder.
mkdir "$work/app"
cp "$program" "$work/app/taruvio"
user="verwalter"
password='Pa55-word'
printf '%s\n' "$password" | "$make_database" "$work/app/db5.mdb" "$user" 2024001

start_xvfb

# Started from another directory: the program finds db5.mdb beside itself.
(cd "$work" && QT_QPA_PLATFORM=xcb exec "$work/app/taruvio") >"$work/program.log" 2>&1 &
program_pid=$!

login="$(wait_for_window "登陆")" || fail "no sign-in window appeared; $(cat "$work/program.log")"

click_twips "$login" 4575 2580 2900 930 # txtUserName
xdotool type --delay 20 "$user"
click_twips "$login" 4575 2580 2900 1440 # txtPassword
xdotool type --delay 20 "$password"
"$import" -window root "$output_dir/e2e-signin-dialog.png"
click_twips "$login" 4575 2580 1455 2085 # cmdOK, 立即登录

main="$(wait_for_window "Taruvio[超级用户]")" ||
    fail "no main window titled Taruvio[超级用户]; windows:$(window_titles)"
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
