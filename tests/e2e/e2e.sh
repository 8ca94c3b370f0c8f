#!/bin/sh
# End-to-end run of the real program on its own Xvfb: the box is found and
# answered with xdotool like a user would, then the files are checked.
#
# usage: e2e.sh CASE PROGRAM [RUNNER]
#   CASE     one of the cases at the bottom
#   PROGRAM  the built program; it is copied beside decoy files to a folder of
#            its own and started from a different working folder
#   RUNNER   optional launcher for the Windows builds: cmake/wine-run (it
#            holds the Wine settings; WINEPREFIX from the environment)
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool).
set -u

[ $# -ge 2 ] || { echo "usage: $0 CASE PROGRAM [RUNNER]" >&2; exit 2; }
name=$1
program=$2
runner=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# ---- limits --------------------------------------------------------------
wait_s=60                # for a window, a drawing or an event: Wine under load can be slow
poll_s=0.1               # between looks while waiting
polls=$((wait_s * 10))   # wait_s in steps of poll_s, ten a second
wineboot_s=300           # making a prefix: ~20 s when idle, far more on a busy machine
program_s=120            # the whole run of the program, box answered included
timed_out=124            # the exit status of timeout when it had to end the program
centre_slack=8           # pixels off centre allowed: rounding and frame widths
# The picture of the box:
stop_red_min=100         # red pixels of a stop icon; it has hundreds
icon_colour_max=300      # coloured pixels without an icon: Wine's focused button has ~150
# How far above the bottom of the box its OK button's middle lies, and how
# high a caption is drawn above the box's X window (see start_program).
# The exit status of a run that did not update: the Linux program tells a
# script; the Windows builds exit 0 on every path.
if [ -n "$runner" ]; then
    button_from_bottom=20 caption_h=50   # Wine's box; its caption lies outside its X window
    not_updated=0
else
    button_from_bottom=16 caption_h=0    # GTK's box; its X window is the whole box
    not_updated=1
fi

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
for tool in xev import convert; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool (x11-utils, imagemagick) is not installed" >&2; exit 1; }
done
[ -f "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kqe-e2e.XXXXXX") || exit 1
bin=$tmp/bin     # the program and decoy inputs that must stay untouched
work=$tmp/work   # the working folder the program is started in
mkdir "$bin" "$work"
exe=$bin/$(basename "$program")
cp "$program" "$exe"

pids=""
wine_session=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    # The Wine session of this display must not outlive it.
    [ -z "$wine_session" ] || "$runner" --server -k 2>/dev/null
    chmod -R u+w "$tmp" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

log() { echo "[$name] $*"; }
fail() {
    echo "FAIL [$name]: $*" >&2
    for f in program.out xvfb.log; do
        [ -s "$tmp/$f" ] && { echo "--- $f" >&2; cat "$tmp/$f" >&2; }
    done
    exit 1
}

# The Linux program's window backend is a module it finds beside itself.
if [ -z "$runner" ]; then
    module=$(dirname "$program")/ravarirada-gtk.so
    [ -f "$module" ] || fail "no GTK module beside $program"
    cp "$module" "$bin/"
fi

# Waits (bounded) until the event log holds a line matching $1.
wait_in_log() {
    i=0
    until grep -q "$1" "$tmp/xev.log"; do
        i=$((i + 1))
        [ $i -le $polls ] || fail "timed out waiting for '$1' in the X event log"
        sleep $poll_s
    done
}

# ---- display -------------------------------------------------------------
mkfifo "$tmp/displayfd"
screen_w=1024 screen_h=768
Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
pids="$pids $xvfb_pid"
display=$(timeout $wait_s head -n 1 "$tmp/displayfd")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"

if [ -n "$runner" ]; then
    # The program's machine type picks the Wine for wineboot and the server too.
    KQE_WINE_ARCH=$("$runner" --arch "$exe") || fail "the runner cannot tell what Wine the program needs"
    export KQE_WINE_ARCH
    # Bring up the prefix and its session on this display before anything is
    # watched, so only the program's own windows are seen below.
    wine_session=yes
    # A prefix whose first set-up broke (seen once on a fresh machine) is
    # made again from scratch before giving up.
    if ! timeout $wineboot_s "$runner" wineboot >"$tmp/wineboot.out" 2>&1; then
        "$runner" --server -k 2>/dev/null || true
        rm -rf "$("$runner" --prefix)"
        timeout $wineboot_s "$runner" wineboot >>"$tmp/wineboot.out" 2>&1 || fail "wineboot failed: $(cat "$tmp/wineboot.out")"
    fi
fi
export NO_AT_BRIDGE=1

# Every top-level window mapped on the display, in order. A marker window
# of our own shows when the log is live and, at the end, that it is complete.
xev -root -event substructure >"$tmp/xev.log" 2>&1 &
pids="$pids $!"
# Windows are found from what xev says, never by walking the window tree:
# the xdotool here (3.20160805) ends its search with "X Error ... BadWindow"
# when any window goes while it looks, as Wine's do when a program starts,
# and then has found nothing.
xev -name kqe-e2e-marker -geometry 1x1+0+0 >"$tmp/marker.log" 2>&1 &
pids="$pids $!"
i=0
until marker_hex=$(sed -n 's/^Outer window is \(0x[0-9a-f]*\),.*/\1/p' "$tmp/marker.log") && [ -n "$marker_hex" ]; do
    i=$((i + 1))
    [ $i -le $polls ] || fail "marker window did not appear"
    sleep $poll_s
done
marker=$((marker_hex))
# The log may have started listening after the marker was mapped: map it
# again until the log has it.
i=0
until grep -q "window $marker_hex, override" "$tmp/xev.log"; do
    i=$((i + 1))
    [ $i -le $polls ] || fail "the X event log does not start"
    xdotool windowunmap --sync "$marker" windowmap --sync "$marker"
    sleep $poll_s
done

# ---- files ---------------------------------------------------------------
crlf() { printf '%s\r\n' "$@"; }
lf() { printf '%s\n' "$@"; }

# Content and mode of every file below a folder.
snapshot() {
    (cd "$1" && find . -print | LC_ALL=C sort | while IFS= read -r f; do
        if [ -f "$f" ]; then echo "$f $(stat -c %a "$f") $(md5sum <"$f")"; else echo "$f"; fi
    done)
}

# Inputs that must never be used: they lie beside the program.
crlf 'Decoy,1,bin' >"$bin/kqz.dat"
crlf 'Decoy,2,bin' >"$bin/kqz.upd"

# The user's data (LF lines; keys differ in case from the update's) and an
# update with a new entry, a separator and a changed order.
write_inputs() {
    lf 'Farbe,blau,alte Beschreibung' 'Groesse,12,alt' 'Entfallen,x,alt' >"$work/kqz.dat"
    lf 'FARBE,rot,Farbe des Rahmens' 'Neu,5,neuer Eintrag' '---,,' 'groesse,10,Schriftgroesse' >"$work/kqz.upd"
}

check_updated() {
    crlf 'FARBE,blau,Farbe des Rahmens' 'Neu,5,neuer Eintrag' '---,' 'groesse,12,Schriftgroesse' >"$tmp/want.dat"
    crlf 'Farbe,blau,alte Beschreibung' 'Groesse,12,alt' 'Entfallen,x,alt' >"$tmp/want.old"
    lf 'FARBE,rot,Farbe des Rahmens' 'Neu,5,neuer Eintrag' '---,,' 'groesse,10,Schriftgroesse' >"$tmp/want.upd"
    cmp "$tmp/want.dat" "$work/kqz.dat" || fail "kqz.dat: $(od -c "$work/kqz.dat" | head -20)"
    cmp "$tmp/want.old" "$work/kqz.dat.old" || fail "kqz.dat.old: $(od -c "$work/kqz.dat.old" | head -20)"
    cmp "$tmp/want.upd" "$work/kqz.upd" || fail "kqz.upd changed"
    extra=$(cd "$work" && ls -A | grep -vx -e kqz.dat -e kqz.dat.old -e kqz.upd)
    [ -z "$extra" ] || fail "unexpected files left in the working folder: $extra"
}

# ---- the run -------------------------------------------------------------
# Sets box_x, box_y, box_w and box_h from the KEY=VALUE lines xdotool gives
# for $box; only whole numbers are taken.
read_box_geometry() {
    box_x="" box_y="" box_w="" box_h=""
    geometry=$(xdotool getwindowgeometry --shell "$box") || fail "no geometry for the box"
    while IFS='=' read -r key value; do
        case $value in '' | *[!0-9-]*) continue ;; esac
        case $key in
            X) box_x=$value ;;
            Y) box_y=$value ;;
            WIDTH) box_w=$value ;;
            HEIGHT) box_h=$value ;;
        esac
    done <<EOF
$geometry
EOF
    [ -n "$box_x" ] && [ -n "$box_y" ] && [ -n "$box_w" ] && [ -n "$box_h" ] ||
        fail "no place and size for the box in: $geometry"
}

# Sets $box to the first top-level window mapped after the marker (nothing
# else may come before it: check_windows) and waits until it is titled
# ravarirada.
wait_for_box() {
    i=0
    until box_hex=$(awk -v marker="$marker_hex" -f "$here/mapped_windows.awk" "$tmp/xev.log" |
        awk '$1 == "map" { print $2; exit }') && [ -n "$box_hex" ]; do
        i=$((i + 1))
        [ $i -le $polls ] || fail "no box titled ravarirada appeared"
        sleep $poll_s
    done
    box=$((box_hex))
    i=0
    until [ "$(xdotool getwindowname "$box")" = ravarirada ]; do
        i=$((i + 1))
        [ $i -le $polls ] || fail "the first window mapped ($box_hex) is titled '$(xdotool getwindowname "$box")', not ravarirada"
        sleep $poll_s
    done
}

# Starts the program in the working folder; sets $box to its message box,
# which must show the icon $1 (stop or none).
start_program() {
    before_work=$(snapshot "$work")
    before_bin=$(snapshot "$bin")
    (cd "$work" && exec timeout $program_s $runner "$exe") >"$tmp/program.out" 2>&1 &
    program_pid=$!
    pids="$pids $program_pid"
    wait_for_box
    if xdotool search --onlyvisible --name 'kqz.dat aktualisieren' >/dev/null; then
        fail "the window 'kqz.dat aktualisieren' is on screen while the box is up"
    fi
    read_box_geometry
    log "box $box at ${box_x},${box_y} size ${box_w}x${box_h}"
    # Centred on the screen, give or take a few pixels. Wine leaves the frame
    # to a window manager; with none, its X window is the client area and
    # the centred frame's caption lies above it.
    off_x=$((2 * box_x + box_w - screen_w)) off_y=$((2 * box_y + box_h - screen_h))
    [ ${off_x#-} -le $centre_slack ] && [ $off_y -ge -$centre_slack ] && [ $off_y -le $((centre_slack + caption_h)) ] ||
        fail "box not centred: ${box_x},${box_y} ${box_w}x${box_h}"
    # The picture of the box, once drawn (light face, dark text): a red stop
    # icon or no icon at all.
    i=0
    while :; do
        import -window "$box" "$tmp/box.png" || fail "cannot take a picture of the box"
        set -- "$1" $(convert "$tmp/box.png" -depth 8 txt:- | awk -f "$here/box_pixels.awk")
        [ "$2" = blank ] || break
        i=$((i + 1))
        [ $i -le $polls ] || fail "the box is never drawn"
        sleep $poll_s
    done
    red=$3 colour=$4
    log "pixels in the box: $red red, $colour coloured"
    case $1 in
        stop) [ "$red" -ge $stop_red_min ] || fail "no stop icon in the box" ;;
        none) [ "$colour" -lt $icon_colour_max ] || fail "the box shows an icon" ;;
    esac
    [ -z "${KQE_E2E_SHOT:-}" ] || cp "$tmp/box.png" "$KQE_E2E_SHOT"
}

dismiss() {
    case $1 in
        Return | Escape)
            xdotool windowfocus --sync "$box"
            xdotool key "$1"
            ;;
        click)
            # The OK button: centred at the bottom of the box.
            xdotool mousemove --sync $((box_x + box_w / 2)) $((box_y + box_h - button_from_bottom)) click 1
            ;;
    esac
}

# Waits for the program to end with the exit status $1.
finish_program() {
    wait "$program_pid"
    rc=$?
    [ $rc -ne $timed_out ] || fail "program still running $program_s s after its start: the box was not dismissed"
    [ $rc -eq "$1" ] || fail "exit code $rc, want $1"
    if xdotool search --onlyvisible --name 'kqz.dat aktualisieren' >/dev/null; then
        fail "the window 'kqz.dat aktualisieren' is on screen after the box"
    fi
    # Close the event log: the marker's unmap comes after all of the program's.
    xdotool windowunmap --sync "$marker"
    wait_in_log "window $marker_hex, from_configure"
}

# Nothing but the one box may be mapped until the box goes; afterwards, with
# $1 = never, nothing else at all.
check_windows() {
    awk -v marker="$marker_hex" -f "$here/mapped_windows.awk" "$tmp/xev.log" |
        awk -v box="$(printf '0x%x' "$box")" -v after="$1" -f "$here/check_windows.awk" >"$tmp/windows.txt" ||
        fail "$(cat "$tmp/windows.txt")"
}

check_unchanged() {
    [ "$(snapshot "$work")" = "$before_work" ] || fail "working folder changed: $(ls -la "$work")"
    [ "$(snapshot "$bin")" = "$before_bin" ] || fail "program folder changed: $(ls -la "$bin")"
}

# ---- cases ---------------------------------------------------------------
case $name in
    ok_enter | ok_escape | ok_click)
        write_inputs
        start_program none
        case $name in
            ok_enter) dismiss Return ;;
            ok_escape) dismiss Escape ;;
            ok_click) dismiss click ;;
        esac
        finish_program 0
        check_updated
        [ "$(snapshot "$bin")" = "$before_bin" ] || fail "files beside the program changed"
        check_windows shown-after
        ;;
    no_upd | no_dat | files_beside_exe)
        # An input that cannot be read: the outcome box, nothing written.
        write_inputs
        case $name in
            no_upd) rm "$work/kqz.upd" ;;
            no_dat) rm "$work/kqz.dat" ;;
            # Both inputs lie beside the program only: the working folder counts.
            files_beside_exe) rm "$work/kqz.dat" "$work/kqz.upd" ;;
        esac
        start_program none
        dismiss Return
        finish_program $not_updated
        check_unchanged
        check_windows shown-after
        ;;
    one_comma | readonly_old)
        # An error escapes the update: the stop box, the window never shown.
        write_inputs
        case $name in
            one_comma) lf 'FARBE,rot,Farbe' 'Kaputt,1' 'Neu,5,neu' >"$work/kqz.upd" ;;
            readonly_old)
                crlf 'vorige,Sicherung' >"$work/kqz.dat.old"
                chmod 0444 "$work/kqz.dat.old"
                ;;
        esac
        start_program stop
        dismiss Return
        finish_program $not_updated
        check_unchanged
        check_windows never
        ;;
    display_lost | display_lost_stop)
        # The display ends while the box is up (the X server is gone): the
        # files were complete before the box showed, so the program ends as
        # after OK, with the outcome's exit status and no word of its own.
        write_inputs
        if [ $name = display_lost ]; then
            start_program none
            want=0
        else
            crlf 'vorige,Sicherung' >"$work/kqz.dat.old"
            chmod 0444 "$work/kqz.dat.old"
            start_program stop
            want=$not_updated
        fi
        kill "$xvfb_pid"
        wait "$program_pid"
        rc=$?
        [ $rc -ne $timed_out ] || fail "program still running $program_s s after its display ended"
        [ $rc -eq $want ] || fail "exit code $rc after the display ended, want $want"
        [ ! -s "$tmp/program.out" ] || fail "the program said: $(cat "$tmp/program.out")"
        if [ $name = display_lost ]; then check_updated; else check_unchanged; fi
        ;;
    no_window)
        # Scripts on a desktop: with --no-window no window and no box shows,
        # though a display is there; the outcome goes to standard error.
        write_inputs
        (cd "$work" && exec timeout $program_s $runner "$exe" --no-window) >"$tmp/program.out" 2>&1
        rc=$?
        [ $rc -eq 0 ] || fail "exit code $rc, want 0: $(cat "$tmp/program.out")"
        [ "$(head -n 1 "$tmp/program.out")" = "Die Datei kqz.dat wurde aktualisiert." ] ||
            fail "the program said: $(cat "$tmp/program.out")"
        check_updated
        mapped=$(awk -v marker="$marker_hex" -f "$here/mapped_windows.awk" "$tmp/xev.log")
        [ -z "$mapped" ] || fail "windows were mapped: $mapped"
        ;;
    *) echo "unknown case: $name" >&2; exit 2 ;;
esac
log "passed"
exit 0
