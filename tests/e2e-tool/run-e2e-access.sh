#!/usr/bin/env bash
# The tray tool to assistive technology and to the keyboard, on a real X server (Xvfb) with a tray
# host (trayer) and the accessibility bus of at-spi2-core on a private session bus, switched on
# as a screen reader's desktop has it; the real service and two simulated printers of the family
# behind the queues "Office" (127.0.24.31) and "Lab" (127.0.24.32, toner low). What a screen
# reader learns is read through AT-SPI with pyatspi (atspi.py):
#   - the window is a frame named by its title, the table is named, its column headers read as
#     the header labels, each row header reads as the row: queue name, connection, toner, status,
#     and the cells as the texts shown;
#   - the keyboard: arrows move between rows, Enter opens the current row's details (a dialog
#     named after the printer, its fields and lists reached with Tab), Escape closes it;
#   - the tray menu, opened on the tray's icon, walked with the arrows: its entries read as menu
#     items; its settings entry opens the settings window, a dialog whose check box and buttons
#     are reached with Tab in that order; Escape cancels it, Enter confirms it.
# Screenshots go to OUTDIR (look at them); the tree as found goes to OUTDIR/tree.txt.
#   run-e2e-access.sh BUILD_DIR OUTDIR
set -uo pipefail
BUILD="$(cd "$1" && pwd)"
OUT="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
SRC="$(cd "$HERE/../.." && pwd)"
. "$HERE/rig.sh"
. "$HERE/desktop.sh"
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.txt

rig_need_programs Xvfb trayer xdotool xwininfo xdpyinfo import lpadmin lp dbus-daemon gdbus
rig_need_built "$BUILD"
LAUNCHER=""
for f in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$f" ] && LAUNCHER="$f" && break
done
[ -n "$LAUNCHER" ] || rig_fail "missing at-spi-bus-launcher (at-spi2-core)"
# pyatspi belongs to the system's Python.
PY=/usr/bin/python3
"$PY" -c 'import pyatspi' 2>/dev/null || rig_fail "missing pyatspi for $PY (python3-pyatspi)"
ATSPI() { "$PY" "$HERE/atspi.py" "$@"; }

A=127.0.24.31
B=127.0.24.32
rig_init
WORK="$RIG_WORK"
LAUNCHERPID=""
access_cleanup() {
    rig_stop_pid "$LAUNCHERPID"
    desk_cleanup
}
trap access_cleanup EXIT

rig_start_cups
rig_start_sink "$A"
rig_start_sink "$B"
rig_start_sim "$SIM" "$A" "status 1" "toner 85"
rig_start_sim "$SIM" "$B" "status 1" "toner 12" "warning 0x110D"
rig_add_queue Office "$A" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_add_queue Lab "$B" "$SRC/tests/fixtures/ppd/quorin-kp4410.ppd"
rig_start_display 1280x800
desk_start_bus Office

# The accessibility bus belongs to the tool's user (nobody when the test runs as root; the bus
# admits root, the reader here, too), switched on as for a screen reader.
ASUSER=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    ASUSER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chown 65534:65534 "$WORK/home"
fi
(cd "$WORK" && exec "${ASUSER[@]}" env HOME="$WORK/home" "$LAUNCHER" --launch-immediately \
    --a11y=1) >"$WORK/atspi.log" 2>&1 &
LAUNCHERPID=$!
a11y_on() {
    gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Get \
        org.a11y.Status IsEnabled | grep -q true
}
rig_wait_for 15 a11y_on || rig_fail "no accessibility bus: $(cat "$WORK/atspi.log")"

# The settings window copies the autostart template from beside the tool's executable.
cp "$BUILD/tool/quorin-q381-tool-autostart.desktop" "$WORK/"
chmod 644 "$WORK/quorin-q381-tool-autostart.desktop"
ENTRY="$WORK/home/.config/autostart/quorin-q381-tool-autostart.desktop"

lp -d Office -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp Office"
lp -d Lab -o raw "$HERE/rig.sh" >/dev/null || rig_fail "lp Lab"
rig_start_service "$BUILD/service/printer-service"

TITLE='Quorin激光打印机助手'
APP="$(rig_tool_name)"
shot() { sleep "${2:-0.5}"; import -window root "$OUT/$1"; rig_log "screenshot $OUT/$1"; }
row_line() { rig_tool_log | grep -E " row [0-9]+ $1: " | tail -1; }
row_shows() { row_line "$1" | grep -qF "$2"; }
status_of() { row_line "$1" | sed -n 's/.* status=//p'; }
row_index() { row_line "$1" | sed -n 's/.* row \([0-9]*\) .*/\1/p'; }
expect_focus() { # expected lines, then the keys
    local want="$1" got
    shift
    got="$(ATSPI focus "$APP" 1.5 xdotool key --delay 250 "$@")"
    rig_log "keys $* -> focus: $(echo "$got" | tr '\n' ' ')"
    [ "$got" = "$want" ] || rig_fail "keys $*: focus went to
$got
expected
$want"
}
window_of() { xdotool search --onlyvisible --pid "$RIG_TOOLPID" --name "$1" 2>/dev/null | head -1; }
focus_window() { # name-regex
    local w
    rig_wait_for 10 window_of "$1" || rig_fail "no window '$1'"
    w="$(window_of "$1")"
    xdotool windowfocus --sync "$w" || rig_fail "cannot focus window '$1'"
    sleep 0.5
}

rig_start_tool "$BUILD/tool/printer-tool" xcb
rig_wait_for 120 row_shows Office "toner=85.00%" || rig_fail "no row for Office: $(row_line Office)"
rig_wait_for 120 row_shows Lab "toner=12.00%" || rig_fail "no row for Lab: $(row_line Lab)"
ST0="$(status_of Office)"
ST1="$(status_of Lab)"
LABROW="$(row_index Lab)"
rig_log "rows: $(row_line Office); $(row_line Lab)"
rig_wait_for 20 ATSPI wait "$APP" table '打印机列表' || rig_fail "the table is not on the bus"

# ---------------------------------------------------------------------------------------------
rig_log "the tree: a frame, a named table, headers, rows read whole"
ATSPI tree "$APP" >"$OUT/tree.txt" || rig_fail "no tree"
cat "$OUT/tree.txt"
has() { grep -qF -- "$1" "$OUT/tree.txt" || rig_fail "the tree has no $1"; }
has "[frame] '$TITLE'"
has "  [table] '打印机列表'"
for h in 打印机名称 连接方式 剩余碳粉量 状态; do has "[table column header] '$h'"; done
for c in Office "网络($A)" 85.00% "$ST0" Lab "网络($B)" 12.00% "$ST1"; do has "[table cell] '$c'"; done
ATSPI rows "$APP" >"$OUT/rows.txt" || rig_fail "no rows"
cat "$OUT/rows.txt"
ROW0="Office, 网络($A), 85.00%, $ST0"
ROW1="Lab, 网络($B), 12.00%, $ST1"
sed 's/^table .打印机列表. row [0-9]*: //' "$OUT/rows.txt" >"$WORK/rows.txt"
grep -qxF "'$ROW0' | 'Office' | '网络($A)' | '85.00%' | '$ST0'" "$WORK/rows.txt" ||
    rig_fail "no row reads '$ROW0'"
grep -qxF "'$ROW1' | 'Lab' | '网络($B)' | '12.00%' | '$ST1'" "$WORK/rows.txt" ||
    rig_fail "no row reads '$ROW1'"

# ---------------------------------------------------------------------------------------------
rig_log "the keyboard: a row chosen with the arrows, its details opened with Enter"
focus_window "^$TITLE\$"
# The table takes the focus on its first row; Lab's row is reached with the arrows.
if [ "$LABROW" = 0 ]; then
    expect_focus "[table cell] 'Office'
[table cell] 'Lab'" Down Up
else
    expect_focus "[table cell] 'Lab'" Down
fi
shot 01-row-chosen.png
ATSPI focus "$APP" 1.5 xdotool key Return >"$WORK/focus.txt"
ATSPI wait "$APP" dialog "打印机详细信息 - Lab" || rig_fail "Enter opened no details of Lab"
rig_log "Enter -> focus: $(tr '\n' ' ' <"$WORK/focus.txt")"
grep -qxF "[label] 'Lab'" "$WORK/focus.txt" || rig_fail "the details' first field has no focus"
ATSPI tree "$APP" >"$OUT/tree-details.txt"
cat "$OUT/tree-details.txt"
for l in "[dialog] '打印机详细信息 - Lab'" "[label] 'Quorin KP4410'" "[label] '12.00%'" \
    "[list] '错误'" "[list] '警告'" "[list item] '11: 碳粉不足'" "[push button] '关闭'"; do
    grep -qF -- "$l" "$OUT/tree-details.txt" || rig_fail "the details have no $l"
done
shot 02-details-by-keyboard.png
# Tab goes through the fields in order; Shift+Tab back past the first to the history's button and
# its list (with its newest entry, Lab's toner warning), then Close and the two lists (the
# warnings list with its current entry).
expect_focus "[label] 'Quorin KP4410'
[label] '$ST1'" Tab Tab
expect_focus "[label] 'Quorin KP4410'
[label] 'Lab'
[push button] '保存为 CSV…'
[table cell] '警告'
[tree] ''
[push button] '关闭'
[list item] '11: 碳粉不足'
[list] '警告'
[list] '错误'" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
xdotool key Escape
ATSPI wait "$APP" dialog "打印机详细信息 - Lab" gone || rig_fail "Escape left the details open"
rig_log "Escape closed the details"

# ---------------------------------------------------------------------------------------------
rig_log "the tray menu with the keyboard: its entries, then the settings window"
ICON="$(rig_find_tray_icon "$APP")" || rig_fail "no tray icon"
open_menu() {
    eval "$(xdotool getwindowgeometry --shell "$ICON")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    sleep 1
}
open_menu
shot 03-tray-menu.png 0
expect_focus "[menu item] '显示主界面'
[menu item] '打印机更新助手'
[menu item] '设置'" Down Down Down
xdotool key Return
ATSPI wait "$APP" dialog 设置 || rig_fail "the menu's settings entry opened no settings window"
ATSPI tree "$APP" >"$OUT/tree-settings.txt"
for l in "[dialog] '设置'" "[check box] '开机启动'" "[push button] '确定'" "[push button] '取消'"; do
    grep -qF -- "$l" "$OUT/tree-settings.txt" || rig_fail "the settings window has no $l"
done
shot 04-settings.png
expect_focus "[push button] '确定'
[push button] '取消'
[check box] '开机启动'" Tab Tab Tab
rig_log "Space checks the box, Escape cancels"
xdotool key space
sleep 0.5
xdotool key Escape
ATSPI wait "$APP" dialog 设置 gone || rig_fail "Escape left the settings window open"
sleep 0.5
[ -e "$ENTRY" ] && rig_fail "Escape saved the setting"
rig_log "again: Space checks the box, Enter confirms"
open_menu
xdotool key --delay 200 Down Down Down Return
ATSPI wait "$APP" dialog 设置 || rig_fail "no settings window"
sleep 0.5
xdotool key space
sleep 0.5
xdotool key Return
ATSPI wait "$APP" dialog 设置 gone || rig_fail "Enter left the settings window open"
rig_wait_for 5 test -e "$ENTRY" || rig_fail "Enter did not save the setting"
rig_log "the autostart entry is there"
kill -0 "$RIG_TOOLPID" 2>/dev/null || rig_fail "the tool ended"

rig_log "PASS"
