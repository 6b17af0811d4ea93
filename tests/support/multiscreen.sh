#!/bin/sh
# Runs a command under an X server of several screens: columns x rows screens of WxH each, side
# by side and in rows. A dummy-driven Xorg shows one large screen that RandR monitors cut into
# parts, which Qt takes for separate screens at their places (Xvfb neither places its Xinerama
# screens nor keeps RandR monitors). Needs root, as an Xorg of its own does.
# Usage: multiscreen.sh COLUMNSxROWS WxH command [arguments...]
set -eu
grid=$1 size=$2
shift 2
columns=${grid%x*} rows=${grid#*x} width=${size%x*} height=${size#*x}
total_w=$((columns * width)) total_h=$((rows * height))
dir=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
cat > "$dir/xorg.conf" <<CONF
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam $(( total_w * total_h * 4 / 1024 + 4096 ))
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "all" 100.0 $total_w $((total_w + 40)) $((total_w + 80)) $((total_w + 140)) $total_h $((total_h + 6)) $((total_h + 11)) $((total_h + 16))
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual $total_w $total_h
        Modes "all"
    EndSubSection
EndSection
CONF
# The first free display from :150; a server started by another test at the same time just
# makes this one try the next.
display=150
while [ $display -lt 250 ]; do
    if [ ! -e "/tmp/.X$display-lock" ]; then
        Xorg ":$display" -config "$dir/xorg.conf" -noreset -nolisten tcp -logfile "$dir/xorg.log" \
            >/dev/null 2>&1 &
        server=$!
        tries=0
        while [ $tries -lt 50 ] && kill -0 "$server" 2>/dev/null && ! DISPLAY=":$display" xrandr >/dev/null 2>&1; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if kill -0 "$server" 2>/dev/null && DISPLAY=":$display" xrandr >/dev/null 2>&1; then
            break
        fi
        kill "$server" 2>/dev/null || true
        server=""
    fi
    display=$((display + 1))
done
[ -n "$server" ] || { echo "multiscreen.sh: no X server started" >&2; exit 1; }
export DISPLAY=":$display"
output=$(xrandr --listmonitors | awk 'NR == 2 { print $NF }')
n=0
r=0
while [ $r -lt "$rows" ]; do
    c=0
    while [ $c -lt "$columns" ]; do
        # The first monitor takes the output's place; the others have none.
        if [ $n -eq 0 ]; then on=$output; else on=none; fi
        xrandr --setmonitor "S$n" "$width/$((width * 264 / 1000))x$height/$((height * 264 / 1000))+$((c * width))+$((r * height))" "$on" >/dev/null
        n=$((n + 1))
        c=$((c + 1))
    done
    r=$((r + 1))
done
"$@"
