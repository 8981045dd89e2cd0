# A private CUPS scheduler for the demo and the end-to-end tests (sourced, not run). It listens
# only on a socket in its own directory, so the machine's scheduler and /etc/cups are never
# touched.
#
#   private_cups_start DIR   creates DIR, starts cupsd there and waits until it answers; exports
#                            CUPS_SERVER and CUPS_SERVERROOT and sets PRIVCUPS_PID; on failure
#                            prints why on stderr and returns 1

PRIVCUPS_PID=""

private_cups_start() { # dir
    local c="$1" cupsd end
    mkdir -p "$c"/{spool,cache,state,tmp,ppd,log}
    cat >"$c/cupsd.conf" <<CONF
Listen $c/cups.sock
LogLevel warn
DirtyCleanInterval 0
Browsing Off
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$c/cups-files.conf" <<CONF
ServerRoot $c
RequestRoot $c/spool
CacheDir $c/cache
StateDir $c/state
TempDir $c/tmp
ErrorLog $c/log/error_log
AccessLog $c/log/access_log
PageLog $c/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
CONF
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
