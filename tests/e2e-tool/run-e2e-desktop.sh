#!/usr/bin/env bash
# The tray tool on the desktops people run, with the real service, a private CUPS scheduler and
# a simulated printer of the family behind the queue "Office", on a real X server with a private
# session bus:
#   - started hidden with no tray host at all: the window is shown after a few seconds; a tray
#     host started afterwards (trayer) gets the icon;
#   - a printer entering an error: exactly one notification in the desktop's notification service
#     (dunst), summary "Office", the error text as body, urgency critical; the next change of the
#     same printer replaces it (the same id); dunst gone: Qt's balloon, the tool goes on;
#   - the badge and the tool tip of the icon; left click shows the window, under trayer (the X11
#     tray) and under the Xfce panel (the StatusNotifier tray);
#   - the Xfce panel started only after the tool: the icon goes to its StatusNotifier host, not
#     to its X11 tray.
# Screenshots go to OUTDIR (look at them).
#   run-e2e-desktop.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$1"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.txt

rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo import convert python3 lpadmin lp dbus-daemon \
    dbus-monitor gdbus dunst dunstctl xfce4-panel
XFCONFD=""
for f in /usr/lib/*/xfce4/xfconf/xfconfd /usr/lib/xfce4/xfconf/xfconfd; do
    [ -x "$f" ] && XFCONFD="$f" && break
done
[ -n "$XFCONFD" ] || rig_fail "missing xfconfd (xfconf)"
rig_need_built "$BUILD"

ADDR=127.0.16.81
rig_init
WORK="$RIG_WORK"
BUSPID=""
DUNSTPID=""
PANELPID=""
MONPID=""
desktop_cleanup() {
    rig_stop_pid "$MONPID"
    rig_stop_pid "$DUNSTPID"
    rig_stop_pid "$PANELPID"
    rig_stop_pids
    rig_stop_display
    # Services the bus started (the panel's settings store) end with their bus.
    rig_stop_pid "$BUSPID"
    rig_cleanup
}
trap desktop_cleanup EXIT

# ---------------------------------------------------------------------------------------------
# A private session bus that anyone on this machine may use (the tool runs as another user), with
# no activatable services but the panel's settings store: a notification service stopped here
# stays stopped.
mkdir -p "$WORK/dbus-services" "$WORK/xdg-config/xfce4/xfconf/xfce-perchannel-xml" \
    "$WORK/xdg-cache" "$WORK/xdg-data"
printf '[D-BUS Service]\nName=org.xfce.Xfconf\nExec=%s\n' "$XFCONFD" \
    >"$WORK/dbus-services/org.xfce.Xfconf.service"
cat >"$WORK/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$WORK/dbus-services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
# The panel: one panel at the bottom holding only the tray (which hosts both kinds of icon).
cat >"$WORK/xdg-config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'EOF'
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
# dunst as configured on this system, but the printer's notification stays on screen until the
# test has seen it replaced (the expiry the tool asks for is read from the bus).
mkdir -p "$WORK/xdg-config/dunst"
cat >"$WORK/xdg-config/dunst/dunstrc" <<'EOF'
[hold_printer]
    summary = "Office"
    override_dbus_timeout = 60
EOF
export XDG_CONFIG_HOME="$WORK/xdg-config" XDG_CACHE_HOME="$WORK/xdg-cache" \
    XDG_DATA_HOME="$WORK/xdg-data"

rig_start_cups
rig_start_sink "$ADDR"
rig_start_sim "$SIM" "$ADDR" "status 1" "toner 85"
rig_add_queue Office "$ADDR" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"

# The X server; the tray host that comes with it is stopped at once: the tool meets no tray.
rig_start_display 1920x1080
rig_stop_pid "$RIG_TRAYPID"
RIG_TRAYPID=""
xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1 && rig_fail "tray host still there"

# The bus gets the display, so that what it starts can reach it.
dbus-daemon --config-file="$WORK/bus.conf" --nofork --print-address=3 3>"$WORK/bus.address" \
    >"$WORK/bus.log" 2>&1 &
BUSPID=$!
rig_wait_for 10 test -s "$WORK/bus.address" || rig_fail "no session bus: $(cat "$WORK/bus.log")"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$WORK/bus.address")"
rig_log "session bus $DBUS_SESSION_BUS_ADDRESS"

# Every message to and from the notification service, for the urgency and the ids.
dbus-monitor "type='method_call',interface='org.freedesktop.Notifications'" \
    "type='method_return'" "type='error'" >"$WORK/monitor.txt" 2>&1 &
MONPID=$!

start_dunst() {
    dunst >"$WORK/dunst.log" 2>&1 &
    DUNSTPID=$!
    rig_wait_for 10 gdbus call --session -d org.freedesktop.Notifications \
        -o /org/freedesktop/Notifications -m org.freedesktop.Notifications.GetServerInformation ||
        rig_fail "dunst did not come up: $(cat "$WORK/dunst.log")"
    rig_log "dunst running"
}
start_dunst

TITLE='Quorin激光打印机助手'
TOOLNAME="$(rig_tool_name)"
shot() { sleep "${2:-0.3}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
visible_named() { # pid name-regex
    xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1 | grep .
}
window_shown() { visible_named "$RIG_TOOLPID" "^$TITLE\$"; }
# The icon docked in an X11 tray: a window of the tool's class whose parent is not the root.
find_icon() { rig_find_tray_icon "$TOOLNAME"; }
click_at() { xdotool mousemove "$1" "$2" click "$3"; }
icon_centre() { # prints X Y of the X11 tray icon
    local icon
    icon="$(find_icon)" || return 1
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
tool_alive() { kill -0 "$RIG_TOOLPID" 2>/dev/null || rig_fail "the tool ended"; }
log_has() { rig_tool_log | grep -qF "$1"; }
expect_log() { # seconds text
    rig_wait_for "$1" log_has "$2" || rig_fail "the tool never logged '$2'"
}
row_line() { rig_tool_log | grep ' row 0 Office: ' | tail -1; }
row_status() { row_line | sed -n 's/.* status=//p'; }
expect_status() { # seconds regex
    local end=$((SECONDS + $1))
    until row_status | grep -qE "$2"; do
        [ "$SECONDS" -le "$end" ] || rig_fail "row never matched '$2'; last: $(row_line)"
        sleep 0.3
    done
    rig_log "row: $(row_line)"
}
exit_tool() { # through the signal the desktop session sends at logout
    rig_stop_pid "$RIG_TOOLPID"
    wait "$RIG_TOOLPID" 2>/dev/null
}

# The Notify calls to and the ids from the notification service, as JSON lines.
notifications() {
    python3 - "$WORK/monitor.txt" <<'PY'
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
office_notes() { notifications | grep -F '"summary": "Office"'; }
office_count() { office_notes | wc -l; }
note_field() { # json-line field
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"
}
history_ids() { # ids of the notifications summarised "Office" in dunst's history
    dunstctl history | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(" ".join(str(n["id"]["data"]) for n in d["data"][0] if n["summary"]["data"] == "Office"))'
}

# Bounding box (X Y W H) of the pixels that differ between two screenshots, within a band of rows.
diff_box() { # a.png b.png y0 y1
    python3 - "$@" <<'PY'
import subprocess, sys
def load(p):
    data = subprocess.run(["convert", p, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end]); pos = end
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[pos + 1:]
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
y0, y1 = int(sys.argv[3]), int(sys.argv[4])
xs, ys = [], []
for y in range(max(0, y0), min(h, y1)):
    row = y * w * 3
    for x in range(w):
        i = row + 3 * x
        if a[i:i + 3] != b[i:i + 3]:
            xs.append(x); ys.append(y)
if not xs:
    sys.exit(1)
print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
PY
}

# A ready printer is asked only while its queue prints: keep a job printing.
lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp"
rig_start_service "$BUILD/service/printer-service"

# ---------------------------------------------------------------------------------------------
rig_log "no tray host, started hidden: the window is shown after a few seconds"
T0=$SECONDS
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
sleep 2
window_shown >/dev/null && rig_fail "window shown at once although started with -hide"
rig_wait_for 12 window_shown || rig_fail "no tray and the window never shown"
rig_log "window shown after $((SECONDS - T0)) s"
expect_log 5 "no tray host after"
shot 01-no-tray-window-shown.png

rig_log "a tray host started later gets the icon"
trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel \
    --height 32 --SetDockType true --transparent false >"$WORK/trayer.log" 2>&1 &
RIG_TRAYPID=$!
rig_wait_for 15 find_icon || rig_fail "the icon did not dock in the tray started later"
expect_log 5 "tray host appeared"
shot 02-tray-later-icon-docked.png

# ---------------------------------------------------------------------------------------------
rig_log "all well: a green badge, the tool tip lists the printer"
expect_status 90 '^就绪$'
expect_log 10 "tray state 1"
read -r IX IY <<<"$(icon_centre)" || rig_fail "tray icon not found"
xdotool mousemove 10 10
sleep 0.5
xdotool mousemove "$IX" "$IY"
sleep 2.5
shot 03-badge-well-tooltip.png 0
convert "$OUT/03-badge-well-tooltip.png" -crop 700x220+1220+860 +repage "$OUT/03-crop.png"
xdotool mousemove 10 10

rig_log "an error: one critical notification titled with the queue name"
BEFORE=$(office_count)
[ "$BEFORE" -eq 0 ] || rig_fail "notifications before any error: $(office_notes)"
rig_sim "$ADDR" "error 0x1106"
expect_status 40 '.'
end=$((SECONDS + 40))
while :; do
    ST="$(row_status)"
    [ -n "$ST" ] && [ "$ST" != "就绪" ] && [ "$ST" != "脱机" ] && break
    [ "$SECONDS" -le "$end" ] || rig_fail "no error row; last: $(row_line)"
    sleep 0.3
done
ERRTEXT="$ST"
rig_log "error text: $ERRTEXT"
expect_log 10 "balloon Office: $ERRTEXT (critical)"
expect_log 10 "tray state 4"
rig_wait_for 10 sh -c "[ \$(grep -c 'member=Notify' '$WORK/monitor.txt') -ge 1 ]" ||
    rig_fail "no Notify call seen on the bus"
sleep 1
[ "$(office_count)" -eq 1 ] || rig_fail "expected one notification: $(office_notes)"
N1="$(office_notes | tail -1)"
rig_log "notification: $N1"
[ "$(note_field "$N1" body)" = "$ERRTEXT" ] || rig_fail "body is not the error text: $N1"
[ "$(note_field "$N1" urgency)" = 2 ] || rig_fail "not critical: $N1"
[ "$(note_field "$N1" expire)" = 3000 ] || rig_fail "expiry not 3000 ms: $N1"
[ "$(note_field "$N1" replaces)" = 0 ] || rig_fail "first notification replaces another: $N1"
[ "$(note_field "$N1" app)" = "$TITLE" ] || rig_fail "application name: $N1"
[ "$(note_field "$N1" icon)" = printer ] || rig_fail "application icon: $N1"
[ "$(note_field "$N1" image)" = 64x64 ] || rig_fail "no 64x64 image: $N1"
ID1="$(note_field "$N1" id)"
[ "$ID1" -gt 0 ] || rig_fail "dunst gave no id: $N1"
expect_log 5 "notification $ID1 for Office"
log_has "Qt balloon for Office" && rig_fail "Qt balloon raised although dunst runs"
shot 04-error-notification-badge.png 0.2

rig_log "the same printer changes again: its notification is replaced"
rig_sim "$ADDR" "toner 60"
expect_log 40 "row 0 Office: toner=60.00%"
rig_wait_for 10 sh -c "[ \$(grep -c 'member=Notify' '$WORK/monitor.txt') -ge 2 ]" ||
    rig_fail "no second Notify call"
sleep 1
[ "$(office_count)" -eq 2 ] || rig_fail "expected two Notify calls: $(office_notes)"
N2="$(office_notes | tail -1)"
rig_log "notification: $N2"
[ "$(note_field "$N2" replaces)" = "$ID1" ] || rig_fail "second call does not replace $ID1: $N2"
[ "$(note_field "$N2" id)" = "$ID1" ] || rig_fail "second notification got a new id: $N2"
[ "$(note_field "$N2" urgency)" = 2 ] || rig_fail "not critical: $N2"
# Replaced in place: nothing of this printer went to the history; once closed, the history holds
# it once.
[ -z "$(history_ids)" ] || rig_fail "the first notification went to the history: $(history_ids)"
[ "$(dunstctl count displayed)" -eq 1 ] || rig_fail "displayed: $(dunstctl count displayed)"
shot 04b-replaced-notification.png 0.2
dunstctl close-all
sleep 0.5
IDS="$(history_ids)"
rig_log "dunst history ids for Office: $IDS"
[ -n "$IDS" ] || rig_fail "nothing in dunst's history"
for id in $IDS; do [ "$id" = "$ID1" ] || rig_fail "history holds another id $id: $IDS"; done
[ "$(wc -w <<<"$IDS")" -lt 2 ] || rig_fail "history grew by two for one printer: $IDS"

rig_log "the error cleared, toner low: a warning of normal urgency, an amber badge"
rig_sim "$ADDR" "error 0"
rig_sim "$ADDR" "warning 0x110D"
expect_log 40 "balloon Office: 碳粉不足 (warning)"
expect_log 10 "tray state 3"
rig_wait_for 10 sh -c "[ \$(grep -c 'member=Notify' '$WORK/monitor.txt') -ge 3 ]" ||
    rig_fail "no Notify call for the warning"
sleep 1
NW="$(office_notes | tail -1)"
rig_log "notification: $NW"
[ "$(note_field "$NW" body)" = 碳粉不足 ] || rig_fail "body is not the warning text: $NW"
[ "$(note_field "$NW" urgency)" = 1 ] || rig_fail "not of normal urgency: $NW"
[ "$(note_field "$NW" replaces)" = "$ID1" ] || rig_fail "the printer's notification not replaced: $NW"
read -r IX IY <<<"$(icon_centre)" || rig_fail "tray icon not found"
xdotool mousemove 10 10
sleep 0.5
xdotool mousemove "$IX" "$IY"
sleep 0.3
xdotool mousemove $((IX + 1)) "$IY"
sleep 2.5
shot 04c-warning-badge-tooltip.png 0
convert "$OUT/04c-warning-badge-tooltip.png" -crop 700x220+1220+860 +repage "$OUT/04c-crop.png"
xdotool mousemove 10 10

rig_log "no notification service: Qt's balloon"
rig_stop_pid "$DUNSTPID"
DUNSTPID=""
rig_sim "$ADDR" "toner 50"
expect_log 40 "row 0 Office: toner=50.00%"
expect_log 10 "no notification service: Qt balloon for Office"
shot 05-qt-balloon.png 0.5
tool_alive
exit_tool

# ---------------------------------------------------------------------------------------------
rig_log "X11 tray (trayer): started hidden, the icon docks, left click shows the window"
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
rig_wait_for 15 find_icon || rig_fail "icon not docked in trayer"
sleep 6
window_shown >/dev/null && rig_fail "window shown although a tray host is there"
read -r IX IY <<<"$(icon_centre)"
click_at "$IX" "$IY" 1
rig_wait_for 10 window_shown || rig_fail "left click on the trayer icon did not show the window"
shot 06-trayer-click-window.png
exit_tool
rig_stop_pid "$RIG_TRAYPID"
RIG_TRAYPID=""

# ---------------------------------------------------------------------------------------------
rig_log "StatusNotifier tray (Xfce panel)"
xfce4-panel --disable-wm-check >"$WORK/panel.log" 2>&1 &
PANELPID=$!
sni_host() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        IsStatusNotifierHostRegistered | grep -q true
}
sni_items() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        RegisteredStatusNotifierItems
}
rig_wait_for 30 sni_host || rig_fail "the Xfce panel registered no StatusNotifier host: $(tail "$WORK/panel.log")"
rig_wait_for 15 xdotool search --onlyvisible --class xfce4-panel || rig_fail "no panel window"
sleep 2
shot 07-panel-empty.png 0
ITEMS_BEFORE="$(sni_items)"

rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
rig_wait_for 15 sh -c "[ \"\$(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems)\" != '$ITEMS_BEFORE' ]" ||
    rig_fail "the tool registered no StatusNotifier item"
rig_log "items: $(sni_items)"
expect_log 15 "tray host present"
find_icon >/dev/null && rig_fail "an X11 tray icon although the panel offers the StatusNotifier tray"
expect_status 60 '.'
sleep 4
shot 08-panel-icon.png 0
BOX="$(diff_box "$OUT/07-panel-empty.png" "$OUT/08-panel-icon.png" 1040 1080)" ||
    rig_fail "the panel shows no new icon"
read -r BX BY BW BH <<<"$BOX"
rig_log "icon in the panel at ${BW}x${BH}+${BX}+${BY}"
[ "$BW" -le 64 ] && [ "$BH" -le 40 ] || rig_fail "panel changed more than an icon: $BOX"
convert "$OUT/08-panel-icon.png" -crop 240x60+$((BX + BW - 200))+1020 +repage -scale 400% \
    "$OUT/08-crop.png"
sleep 6
window_shown >/dev/null && rig_fail "window shown although the panel hosts the icon"
xdotool mousemove $((BX + BW / 2)) $((BY + BH / 2))
sleep 2.5
shot 09-panel-tooltip.png 0
click_at $((BX + BW / 2)) $((BY + BH / 2)) 1
rig_wait_for 10 window_shown || rig_fail "left click on the panel's icon did not show the window"
shot 10-panel-click-window.png
tool_alive

rig_log "the panel's menu of the icon: the same four entries, the last ends the tool"
click_at $((BX + BW / 2)) $((BY + BH / 2)) 3
sleep 1
shot 11-panel-menu.png 0
xdotool mousemove 10 10
sleep 0.6
xdotool key --delay 200 Down Down Down Down Return
end=$((SECONDS + 20))
while kill -0 "$RIG_TOOLPID" 2>/dev/null; do
    [ "$SECONDS" -le "$end" ] || rig_fail "the menu's last entry did not end the tool"
    sleep 0.2
done
wait "$RIG_TOOLPID"
RC=$?
[ "$RC" -eq 0 ] || rig_fail "exit entry: exit code $RC"
rig_log "exit entry of the panel's menu: exit code 0"

# ---------------------------------------------------------------------------------------------
rig_log "the panel started after the tool: the icon goes to its StatusNotifier host"
rig_stop_pid "$PANELPID"
wait "$PANELPID" 2>/dev/null
PANELPID=""
no_sni_host() { ! sni_host; }
rig_wait_for 15 no_sni_host || rig_fail "the stopped panel's StatusNotifier host is still registered"
rm -f "$QUORIN_Q381_ROOT"/tool/log_tool_*.log
rig_start_tool "$BUILD/tool/printer-tool" xcb -hide
expect_log 10 "no tray host yet"
rig_wait_for 12 window_shown || rig_fail "no tray and the window never shown"
xfce4-panel --disable-wm-check >"$WORK/panel2.log" 2>&1 &
PANELPID=$!
rig_wait_for 30 sni_host || rig_fail "the panel started again registered no StatusNotifier host"
tool_item() { sni_items | grep -q "StatusNotifierItem-$RIG_TOOLPID-"; }
rig_wait_for 15 tool_item || rig_fail "the tool registered no StatusNotifier item: $(sni_items)"
rig_log "items: $(sni_items)"
expect_log 5 "tray host appeared (StatusNotifier)"
find_icon >/dev/null && rig_fail "an X11 tray icon although the panel offers the StatusNotifier tray"
sleep 3
shot 12-panel-later-icon.png 0
tool_alive
exit_tool

rig_log "PASS"
