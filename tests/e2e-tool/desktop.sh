# A desktop session of the tool's end-to-end scripts (sourced after rig.sh, not run): a private
# session bus that every user may use (the tool runs as another user), a notification service
# (dunst) whose calls are recorded, the Xfce panel with its tray (a StatusNotifier host and an X11
# tray), and readers of what went over the bus. Everything lives in RIG_WORK; desk_cleanup stops
# it, by process id.

DESK_BUSPID=""
DESK_DUNSTPID=""
DESK_PANELPID=""
DESK_MONPID=""

desk_need_programs() {
    rig_need_programs dbus-daemon dbus-monitor gdbus dunst dunstctl xfce4-panel python3
    DESK_XFCONFD=""
    local f
    for f in /usr/lib/*/xfce4/xfconf/xfconfd /usr/lib/xfce4/xfconf/xfconfd; do
        [ -x "$f" ] && DESK_XFCONFD="$f" && break
    done
    [ -n "$DESK_XFCONFD" ] || rig_fail "missing xfconfd (xfconf)"
}

# The bus, with no activatable service but the panel's settings store (after desk_need_programs;
# a notification service stopped here stays stopped); the panel holding only its tray at the bottom; dunst keeping the
# notifications summarised SUMMARY on screen until the test has seen them. XDG_* point into
# RIG_WORK. The bus gets the environment of the caller (DISPLAY), so that what it starts can reach
# the display.
desk_start_bus() { # SUMMARY
    local work="$RIG_WORK"
    mkdir -p "$work/dbus-services" "$work/xdg-config/xfce4/xfconf/xfce-perchannel-xml" \
        "$work/xdg-config/dunst" "$work/xdg-cache" "$work/xdg-data"
    if [ -n "${DESK_XFCONFD:-}" ]; then
        printf '[D-BUS Service]\nName=org.xfce.Xfconf\nExec=%s\n' "$DESK_XFCONFD" \
            >"$work/dbus-services/org.xfce.Xfconf.service"
    fi
    cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/dbus-services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    cat >"$work/xdg-config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="icon-size" type="uint" value="24"/>
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF
    printf '[hold_printer]\n    summary = "%s"\n    override_dbus_timeout = 60\n' "$1" \
        >"$work/xdg-config/dunst/dunstrc"
    export XDG_CONFIG_HOME="$work/xdg-config" XDG_CACHE_HOME="$work/xdg-cache" \
        XDG_DATA_HOME="$work/xdg-data"

    dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
        >"$work/bus.log" 2>&1 &
    DESK_BUSPID=$!
    rig_wait_for 10 test -s "$work/bus.address" || rig_fail "no session bus: $(cat "$work/bus.log")"
    export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus.address")"
    rig_log "session bus $DBUS_SESSION_BUS_ADDRESS"
    # Every message to and from the notification service, for the urgency and the ids.
    dbus-monitor "type='method_call',interface='org.freedesktop.Notifications'" \
        "type='method_return'" "type='error'" >"$work/monitor.txt" 2>&1 &
    DESK_MONPID=$!
}

desk_start_dunst() {
    dunst >"$RIG_WORK/dunst.log" 2>&1 &
    DESK_DUNSTPID=$!
    rig_wait_for 10 gdbus call --session -d org.freedesktop.Notifications \
        -o /org/freedesktop/Notifications -m org.freedesktop.Notifications.GetServerInformation ||
        rig_fail "dunst did not come up: $(cat "$RIG_WORK/dunst.log")"
    rig_log "dunst running"
}
desk_stop_dunst() {
    rig_stop_pid "$DESK_DUNSTPID"
    DESK_DUNSTPID=""
}

desk_sni_host() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
desk_no_sni_host() { ! desk_sni_host; }
desk_sni_items() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        RegisteredStatusNotifierItems
}
# Whether the process PID registered its StatusNotifier item.
desk_sni_item_of() { desk_sni_items 2>/dev/null | grep -q "StatusNotifierItem-$1-"; }

# The Xfce panel on the display, waited for until its StatusNotifier host is registered and its
# window shows.
desk_start_panel() { # log-name
    xfce4-panel --disable-wm-check >"$RIG_WORK/$1" 2>&1 &
    DESK_PANELPID=$!
    rig_wait_for 30 desk_sni_host ||
        rig_fail "the Xfce panel registered no StatusNotifier host: $(tail "$RIG_WORK/$1")"
    rig_wait_for 15 xdotool search --onlyvisible --class xfce4-panel || rig_fail "no panel window"
}
desk_stop_panel() {
    rig_stop_pid "$DESK_PANELPID"
    wait "$DESK_PANELPID" 2>/dev/null
    DESK_PANELPID=""
    rig_wait_for 15 desk_no_sni_host ||
        rig_fail "the stopped panel's StatusNotifier host is still registered"
}

# The Notify calls to and the ids from the notification service, as JSON lines.
desk_notifications() {
    python3 - "$RIG_WORK/monitor.txt" <<'PY'
import json, re, sys
calls, replies, cur = {}, {}, None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"method call .* sender=(\S+) -> destination=\S+ serial=(\d+) .*member=Notify", line)
    if m:
        cur = {"key": (m.group(1), m.group(2)), "args": []}
        calls[cur["key"]] = cur
        continue
    m = re.match(r"method return .* destination=(\S+) serial=\d+ reply_serial=(\d+)", line)
    if m:
        cur = {"reply": (m.group(1), m.group(2))}
        continue
    if re.match(r"(method call|signal|error|method return) ", line):
        cur = None
        continue
    if cur is None:
        continue
    s = line.strip()
    if "reply" in cur:
        m = re.match(r"uint32 (\d+)", s)
        if m and cur["reply"] in calls:
            replies[cur["reply"]] = int(m.group(1))
        cur = None
        continue
    cur["args"].append(s)
for key, c in sorted(calls.items(), key=lambda kv: int(kv[0][1])):
    a = c["args"]
    def val(i):
        return a[i] if i < len(a) else ""
    def text(i):
        m = re.match(r'string "(.*)"$', val(i))
        return m.group(1) if m else None
    urg = re.search(r'string "urgency"\s*variant\s*byte (\d+)', " ".join(a))
    img = re.search(r'string "image-data"\s*variant\s*struct \{\s*int32 (\d+)\s*int32 (\d+)',
                    " ".join(a))
    exp = [x for x in a if x.startswith("int32 ")]
    print(json.dumps({"app": text(0), "replaces": int(val(1).split()[-1]) if val(1) else -1,
                      "icon": text(2), "summary": text(3), "body": text(4),
                      "urgency": int(urg.group(1)) if urg else -1,
                      "expire": int(exp[-1].split()[1]) if exp else -1,
                      "image": "%sx%s" % img.groups() if img else "",
                      "id": replies.get(key, 0)}, ensure_ascii=False))
PY
}
desk_notified() { # N: true once N Notify calls went over the bus
    [ "$(grep -c 'member=Notify' "$RIG_WORK/monitor.txt")" -ge "$1" ]
}
desk_note_field() { # json-line field
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"
}

desk_cleanup() {
    rig_stop_pid "$DESK_MONPID"
    rig_stop_pid "$DESK_DUNSTPID"
    rig_stop_pid "$DESK_PANELPID"
    rig_stop_pids
    rig_stop_display
    # Services the bus started (the panel's settings store) end with their bus.
    rig_stop_pid "$DESK_BUSPID"
    rig_cleanup
}
