# What an idle process costs over a while (sourced by the benches, not run):
#   idle_cost PID SECONDS   waits SECONDS and sets IDLE_CPU (CPU seconds per minute) and
#                           IDLE_WAKE (wake-ups per second: context switches of its threads)
# A thread that ends meanwhile takes its count of switches with it: they are summed per thread,
# over the threads there at the end (each since the start, or since its birth).

idle_cpu_ticks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
idle_ctx_switches() { # pid: TID COUNT per thread
    local f
    for f in /proc/"$1"/task/*/status; do
        awk -v t="${f%/status}" '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2}
            END {sub(".*/", "", t); print t, s + 0}' "$f" 2>/dev/null
    done
}
idle_cost() { # pid seconds
    local pid="$1" seconds="$2" hz c0 c1 before after
    hz="$(getconf CLK_TCK)"
    before="$(idle_ctx_switches "$pid")"
    c0="$(idle_cpu_ticks "$pid")"
    sleep "$seconds"
    c1="$(idle_cpu_ticks "$pid")"
    after="$(idle_ctx_switches "$pid")"
    IDLE_CPU="$(echo "$c0 $c1 $hz $seconds" | awk '{printf "%.3f", ($2 - $1) / $3 * 60 / $4}')"
    IDLE_WAKE="$(awk 'NR == FNR {c[$1] = $2; next} {d += $2 - ($1 in c ? c[$1] : 0)}
        END {printf "%.2f", d / s}' s="$seconds" <(echo "$before") <(echo "$after"))"
}
