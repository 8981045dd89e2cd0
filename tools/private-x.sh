# A private X server (Xvfb) with a tray host (trayer), for the demo and the end-to-end tests
# (sourced, not run).
#
#   private_x_start WxH WORKDIR   sets DISPLAY, PRIVX_XPID and PRIVX_TRAYPID; logs go to
#                                 WORKDIR/xvfb.log and WORKDIR/trayer.log; on failure prints
#                                 why on stderr and returns 1
#
# The server picks a free display number itself (-displayfd), so runs side by side never meet.
# It runs with -noreset: by default Xvfb resets whenever its last client disconnects, and a
# client that connects during such a reset (the tray host, right after a probe by xdpyinfo or
# xdotool) fails with "cannot open display".

PRIVX_XPID=""
PRIVX_TRAYPID=""

private_x_start() { # WxH workdir
    local size="$1" work="$2" end
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    PRIVX_XPID=$!
    end=$((SECONDS + 20))
    while [ ! -s "$work/display" ]; do
        if [ "$SECONDS" -gt "$end" ] || ! kill -0 "$PRIVX_XPID" 2>/dev/null; then
            echo "no X server could be started: $(tail -n 5 "$work/xvfb.log")" >&2
            return 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -1 "$work/display")"
    until xdpyinfo >/dev/null 2>&1; do
        if [ "$SECONDS" -gt "$end" ]; then
            echo "X server $DISPLAY does not answer: $(tail -n 5 "$work/xvfb.log")" >&2
            return 1
        fi
        sleep 0.2
    done

    trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel \
        --height 32 --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
    PRIVX_TRAYPID=$!
    end=$((SECONDS + 30))
    until xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1; do
        if [ "$SECONDS" -gt "$end" ] || ! kill -0 "$PRIVX_TRAYPID" 2>/dev/null; then
            echo "the tray host did not appear on $DISPLAY: $(tail -n 5 "$work/trayer.log")" >&2
            return 1
        fi
        sleep 0.2
    done
}
