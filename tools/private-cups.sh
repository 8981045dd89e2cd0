# A private CUPS scheduler for the demo and the end-to-end tests (sourced, not run). It listens
# only on a socket in its own directory, so the machine's scheduler and /etc/cups are never
# touched.
#
#   private_cups_start DIR   creates DIR, starts cupsd there and waits until it answers; exports
#                            CUPS_SERVER and CUPS_SERVERROOT and sets PRIVCUPS_PID; on failure
#                            prints why on stderr and returns 1

PRIVCUPS_PID=""
PRIVCUPS_TEMPLATES="$(cd "$(dirname "${BASH_SOURCE[0]}")/private-cups" && pwd)"

private_cups_start() { # dir
    local c="$1" cupsd end
    mkdir -p "$c"/{spool,cache,state,tmp,ppd,log} || return 1
    # cupsd runs filters and backends as user lp: they must reach the directory.
    chmod 755 "$c"
    # The configuration of every private scheduler of this tree: tools/private-cups/*.conf.in.
    local f
    for f in cupsd.conf cups-files.conf; do
        sed -e "s|@ROOT@|$c|g" -e "s|@SERVERBIN@|/usr/lib/cups|g" \
            "$PRIVCUPS_TEMPLATES/$f.in" >"$c/$f" || return 1
    done
    export CUPS_SERVER="$c/cups.sock" CUPS_SERVERROOT="$c"
    cupsd="$(command -v cupsd || echo /usr/sbin/cupsd)"
    "$cupsd" -f -c "$c/cupsd.conf" -s "$c/cups-files.conf" >"$c/log/cupsd.out" 2>&1 &
    PRIVCUPS_PID=$!
    end=$((SECONDS + 30))
    until lpstat -r 2>/dev/null | grep -q "scheduler is running"; do
        if [ "$SECONDS" -gt "$end" ] || ! kill -0 "$PRIVCUPS_PID" 2>/dev/null; then
            echo "private CUPS did not start: $(tail -n 5 "$c/log/error_log" "$c/log/cupsd.out" \
                2>/dev/null)" >&2
            return 1
        fi
        sleep 0.2
    done
}
