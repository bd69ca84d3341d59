# Sourced by the end-to-end scripts that start a private X server and sign in to the program.
# The caller sets work (a private temporary folder), output_dir and import (ImageMagick's
# import), and defines fail MESSAGE.

# Ends each process named (empty names skipped) and waits for it; for the scripts' cleanup.
stop_processes() {
    local pid
    for pid in "$@"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    return 0
}

# Saves the screen as OUTPUT_DIR/e2e-NAME-failure.png for a failure's report, where it can.
screenshot_failure() {
    local file="$output_dir/e2e-$1-failure.png"
    if [ -n "${DISPLAY:-}" ] && [ -x "$import" ]; then
        "$import" -window root "$file" 2>/dev/null && echo "screenshot: $file" >&2
    fi
    return 0
}

# Starts Xvfb on a free display (-displayfd picks it) and exports DISPLAY; sets xvfb_pid.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
}

# Starts openbox with its stock settings and a home of its own (so no user's configuration
# counts) and waits until it manages the screen; sets wm_pid.
start_openbox() {
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" openbox >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    local _
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    fail "openbox did not start: $(cat "$work/openbox.log")"
}

# Waits for a visible window of the program whose title matches exactly; prints its id.
wait_for_window() {
    local title="$1" id name _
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

# The titles of every window of the program, for a failure message.
window_titles() {
    local id titles=""
    for id in $(xdotool search --class taruvio 2>/dev/null); do
        titles+=" '$(xdotool getwindowname "$id" 2>/dev/null || true)'"
    done
    echo "$titles"
}

# Clicks at a point given in twips inside a window laid out WIDTH x HEIGHT twips; the window's
# geometry comes from xdotool, so the point holds whatever the DPI.
click_twips() {
    local window="$1" form_width="$2" form_height="$3" x="$4" y="$5"
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Without a window manager focus follows the pointer: move onto the window, then click.
    xdotool mousemove --sync "$((X + WIDTH * x / form_width))" "$((Y + HEIGHT * y / form_height))"
    xdotool click 1
}

# Signs in through the sign-in window (登陆, 4575 x 2580 twips) and waits for the main window.
sign_in() {
    local user="$1" password="$2" login main
    login="$(wait_for_window "登陆")" || fail "no sign-in window appeared"
    click_twips "$login" 4575 2580 2900 930 # txtUserName
    xdotool type --delay 20 "$user"
    click_twips "$login" 4575 2580 2900 1440 # txtPassword
    xdotool type --delay 20 "$password"
    click_twips "$login" 4575 2580 1455 2085 # cmdOK, 立即登录
    main="$(wait_for_window "Taruvio[超级用户]")" ||
        fail "no main window titled Taruvio[超级用户]; windows:$(window_titles)"
    echo "$main"
}
