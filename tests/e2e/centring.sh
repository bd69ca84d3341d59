#!/usr/bin/env bash
# Under a real window manager (openbox) the sign-in window and, after signing in, the main window
# sit with their whole frame - title bar and borders included - in the middle of the screen.
# Usage: centring.sh TARUVIO MAKE-DATABASE OUTPUT-DIR
# Exit 77 (skipped) when Xvfb, openbox, xdotool, xprop or xwininfo are missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

program="$1"
make_database="$2"
output_dir="$3"
import=/usr/bin/import # the real ImageMagick, whatever else is on PATH

for tool in Xvfb openbox xdotool xprop xwininfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb, openbox, xdotool, x11-utils)"
        exit 77
    fi
done

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
program_pid=""
cleanup() {
    set +e
    stop_processes "$program_pid" "$wm_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    screenshot_failure centring
    exit 1
}
source "$here/x11.sh"

mkdir "$work/app" "$work/home"
cp "$program" "$work/app/taruvio"
user="verwalter"
password='Pa55-word'
printf '%s\n' "$password" | "$make_database" "$work/app/db5.mdb" "$user" 2024001

# The screen start_xvfb makes.
screen_width=1280
screen_height=800
start_xvfb

start_openbox


# Sets left top width height (the client area, on the root window) and frame_left frame_right
# frame_top frame_bottom (the window manager's frame around it); false until the frame is known.
read_geometry() {
    local id="$1" info extents
    info="$(xwininfo -id "$id" 2>/dev/null)" || return 1
    left="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
    top="$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
    width="$(sed -n 's/^ *Width: *//p' <<<"$info")"
    height="$(sed -n 's/^ *Height: *//p' <<<"$info")"
    extents="$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null)" || return 1
    # "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 23, 4": left, right, top, bottom.
    extents="$(sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p' <<<"$extents" | tr -d ' ')"
    [ -n "$extents" ] || return 1
    IFS=, read -r frame_left frame_right frame_top frame_bottom <<<"$extents"
    [ -n "$left" ] && [ -n "$top" ] && [ -n "$width" ] && [ -n "$height" ]
}

# The frame's offsets from the centred position, in pixels, as "dx dy".
offsets() {
    local outer_width=$((frame_left + width + frame_right))
    local outer_height=$((frame_top + height + frame_bottom))
    local outer_left=$((left - frame_left)) outer_top=$((top - frame_top))
    # Twice the offset, to stay in whole numbers: centred means 2 * left = screen - width.
    echo "$(((2 * outer_left - (screen_width - outer_width)) / 2))" \
        "$(((2 * outer_top - (screen_height - outer_height)) / 2))"
}

# Waits until the window's frame is known and centred within a pixel or two; fails otherwise.
expect_centred() {
    local id="$1" what="$2" dx dy
    for _ in $(seq 50); do
        if read_geometry "$id" && [ "$frame_top" -gt 0 ]; then
            read -r dx dy <<<"$(offsets)"
            if [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]; then
                echo "$what: frame $((frame_left + width + frame_right))x$((frame_top + height + frame_bottom)) at $((left - frame_left)),$((top - frame_top)), off by $dx,$dy"
                return 0
            fi
        fi
        sleep 0.1
    done
    read_geometry "$id" || fail "$what: no frame extents from the window manager"
    read -r dx dy <<<"$(offsets)"
    fail "$what is not centred: client ${width}x${height} at $left,$top, frame extents" \
        "$frame_left,$frame_right,$frame_top,$frame_bottom; the frame is off by $dx,$dy"
}

(cd "$work/app" && QT_QPA_PLATFORM=xcb exec "$work/app/taruvio") >"$work/program.log" 2>&1 &
program_pid=$!

login="$(wait_for_window "登陆")" || fail "no sign-in window appeared; $(cat "$work/program.log")"
expect_centred "$login" "sign-in window"

# Points inside the dialog from its layout in twips (4575 x 2580), whatever the DPI.
at() { echo "$((left + width * $1 / 4575)) $((top + height * $2 / 2580))"; }
click_at() {
    xdotool mousemove --sync $(at "$1" "$2")
    xdotool click 1
}
click_at 2900 930 # txtUserName
xdotool type --delay 20 "$user"
click_at 2900 1440 # txtPassword
xdotool type --delay 20 "$password"
click_at 1455 2085 # cmdOK, 立即登录

main="$(wait_for_window "Taruvio[超级用户]")" || fail "no main window after signing in"
expect_centred "$main" "main window"

if [ -x "$import" ]; then
    sleep 0.3 # let the window paint before the screenshot
    "$import" -window root "$output_dir/e2e-centring.png"
    echo "screenshot: $output_dir/e2e-centring.png"
fi
