#!/usr/bin/env bash
# The shipped binary run as a user runs it: transcript, files, exit status, windows
# and keys, signals, a terminal, a full disk, replays. Usage: e2e.sh CHECK TRAILCAM
set -uo pipefail
check=$1 tool=$(realpath "$2") night=$(realpath "${3:-/dev/null}") fits_max=$(realpath "${4:-/dev/null}")
work=$(mktemp -d) pid="" mounts=()
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; for m in "${mounts[@]}"; do umount "$m"; done; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
    printf 'FAIL (%s): %s\n--- stdout\n%s\n--- stderr\n%s\n' "$check" "$*" "$(cat out)" "$(cat err)"
    [ ! -f server.log ] || printf -- '--- server.log\n%s\n' "$(tail -n 20 server.log)"
    exit 1
}
skip() { echo "SKIP ($check): $*"; exit 77; }
# Repeats a command until it succeeds or the seconds run out.
wait_for() {
    local end=$((SECONDS + $1)) && shift
    until "$@" &>/dev/null; do ((SECONDS < end)) || return 1; sleep 0.1; done
}
gone() { ! kill -0 "$pid"; }
# The files are emptied here: the started process opens them in its own time.
start() {
    : >out
    : >err
    "$tool" "$@" </dev/null >>out 2>>err &
    pid=$!
}
# The run must end by itself with this status.
expect_end() {
    wait_for 60 gone || fail "still running"
    wait "$pid"; local status=$?; pid=""
    [ "$status" -eq "$1" ] || fail "exit status $status"
}
stop_with() { kill "-$1" "$pid" && expect_end 0; }
# As a closed terminal does: the kernel and the shell each send the signal.
signal_twice() { kill "-$1" "$pid" && sleep 0.01 && kill "-$1" "$pid"; }
# A trail run: start-up lines, status lines only, then these closing lines.
expect_trail() {
    [ "$(head -n 3 out)" = $'setup\nsetup done\ncaptured' ] || fail "start-up lines"
    [ "$(tail -n "$#" out)" = "$(printf '%s\n' "$@")" ] || fail "closing lines"
    ! sed '1,3d' out | head -n "-$#" | grep -v '^freq=' || fail "unexpected line"
}
probe() { ffprobe -v error -count_frames -show_entries "stream=$1" -of csv=p=0 "$2"; }
touch out err
no_camera=$'setup\ncannot open cameracaptured\nempty\nclosing app'

case $check in
no-camera)
    # Ctrl-C while waiting for a character after "empty" still ends in order.
    # Without any display: an attempt to open a window would abort the process.
    mkfifo input && exec 3<>input
    env -u DISPLAY "$tool" --device 99 <input >out 2>err & pid=$!
    wait_for 20 grep -q '^empty$' out || fail "no empty line"
    sleep 0.2 && stop_with INT
    [ "$(cat out)" = "$no_camera" ] && [ "$(ls)" = $'err\ninput\nout' ] || fail "transcript or files"
    # Started with & from an interactive shell, a lost camera must not stop
    # the process on a read from its terminal.
    script -qec "bash -c 'set -m; \"$tool\" --device 99 >out 2>err & wait \$!; echo \$? >status'" /dev/null \
        </dev/null >/dev/null & pid=$!
    wait_for 20 gone || fail "stopped in the background"
    [ "$(cat status)" = 0 ] && [ "$(cat out)" = "$no_camera" ] || fail "background status $(cat status)"
    timeout 20 "$tool" --size 640 >out 2>err </dev/null  # a usage error touches nothing
    [ $? -eq 2 ] && [ ! -s out ] && [ "$(wc -l <err)" -eq 2 ] && [ ! -e img ] || fail "usage"
    # A clips folder that cannot be one is said at the start, not at the first clip.
    touch afile && timeout 20 "$tool" --demo --headless --clips afile >out 2>err </dev/null
    [ $? -eq 1 ] && [ ! -s out ] && [ "$(cat err)" = "trailcam: cannot use the clips folder afile: Not a directory" ] &&
        [ ! -e img ] && rm afile || fail "clips folder"
    compgen -G "/dev/video*" >/dev/null || [ "$("$tool" --list-devices)" = "no video devices" ] || fail "list"
    # A stream that accepts and never answers: a stop still ends the run at once.
    python3 -c 'import socket, time; s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(100)' >port & listener=$!
    wait_for 10 test -s port || fail "no listener"
    start --device "http://127.0.0.1:$(cat port)/live" --headless
    sleep 1 && kill -TERM "$pid"
    wait_for 10 gone || fail "SIGTERM waited for the stream"  # OpenCV gives up after 30 s
    expect_end 0
    kill "$listener"
    [ "$(cat out)" = "$no_camera" ] && [ ! -e img ] || fail "stopped while opening"
    ;;
key-q | key-Escape)
    [ -n "${DISPLAY:-}" ] || skip "needs an X display (scripts/test.sh starts Xvfb)"
    # This machine's Xvfb now and then refuses a client's connection (Qt:
    # "could not connect to display", the tool of the previous stop too):
    # the test's X server, not the tool, so such a start is made again.
    shown() { for w in frame imMin panorama; do xdotool search --onlyvisible --name "^$w\$" || return 1; done; }
    for try in 1 2 3; do
        start --demo --panorama
        wait_for 120 eval 'shown || gone' || fail "no windows"
        grep -q 'could not connect to display' err || break
        wait "$pid" 2>/dev/null; pid=""
    done
    for w in frame imMin panorama; do wait_for 10 xdotool search --onlyvisible --name "^$w\$" || fail "no $w"; done
    # Real key events (XTEST) into the focused trail window.
    xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^imMin$' | head -n 1)" key "${check#key-}"
    expect_end 0
    expect_trail stopapp "closing app"
    ;;
unattended)
    # Without a display: status lines reach a file as they happen, numbering goes on,
    # leftovers of a killed write go, and the trail in progress is kept on the way out.
    mkdir img live && touch -d '1 hour ago' img/7.jpg live/.partial-frame.jpg-a1 && touch img/.partial-3.jpg-x1Yz2q
    # Under systemd's watch: what the service manager hears, a message a line.
    python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(sys.argv[1])
while True: print(s.recv(4096).decode().replace("\n", "|"), flush=True)' "$work/notify" >notes & listener=$!
    trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
    wait_for 10 test -S "$work/notify" || fail "no notify socket"
    env -u DISPLAY NOTIFY_SOCKET="$work/notify" "$tool" --demo --panorama --save-on-exit --live live </dev/null >out 2>err & pid=$!
    wait_for 10 grep -q 'frameCounter=[1-9]' out && wait_for 10 test -s live/status.json || fail "no status"
    # A second run on the same folder is refused, and leaves the first one's files alone.
    touch img/.partial-9.jpg-busy
    timeout 20 "$tool" --demo --headless </dev/null >out2 2>err2
    [ $? -eq 1 ] && [ ! -s out2 ] && [ "$(wc -l <err2)" -eq 1 ] && rm img/.partial-9.jpg-busy || fail "second run"
    signal_twice HUP; expect_end 0
    kill "$listener"
    [ "$(head -n 1 notes)" = "READY=1|STATUS=running" ] && [ "$(tail -n 1 notes)" = "STOPPING=1|STATUS=closing" ] &&
        grep -q '^WATCHDOG=1|STATUS=freq=[0-9]*  frameCounter=[1-9]' notes || fail "service manager: $(cat notes)"
    [ ! -e live/.partial-frame.jpg-a1 ] || fail "live leftovers"
    expect_trail stopapp "img 7" "closing app"
    [ "$(cat err)" = $'snapshots continue after img/7.jpg\nno display: running without windows (stop with Ctrl-C)' ] ||
        fail "notices"
    [ "$(ls -A img)" = $'7.jpg\n8-panorama.jpg\n8.jpg' ] && [ "$(stat -c %a img/8.jpg)" = 644 ] ||
        fail "snapshot files: $(ls -lA img)"
    [ "$(probe width,height img/8.jpg) $(probe width,height img/8-panorama.jpg)" = "640,480 800,127" ] || fail "sizes"
    grep -q '^{"freq":[0-9]*,"frameCounter":[0-9]*,"diff":[0-9]*,"trackCounter":7,"save":0,"saveTimeout":0,"device":"demo","time":"20' \
        live/status.json || fail "live status: $(cat live/status.json)"
    [ "$(probe width live/trail.jpg) $(probe width live/frame.jpg)" = "640 640" ] || fail "live images"
    ;;
full-disk)
    [ "$(id -u)" -eq 0 ] || skip "mounting a small file system needs root"
    mkdir tiny && mount -t tmpfs -o size=3m tiny tiny && mounts+=("$work/tiny") || skip "cannot mount tmpfs here"
    mkdir tiny/img && printf 'older good snapshot' >tiny/img/8.jpg && touch -d '1 hour ago' tiny/img/8.jpg
    # Room for a sidecar, not for a snapshot: none is left without its snapshot.
    touch tiny/img/7.jpg && head -c 4m /dev/zero >tiny/filler 2>/dev/null; truncate -s -12k tiny/filler
    start --demo --headless --save-on-exit --metadata -o tiny/img
    wait_for 10 grep -q '^freq=' out || fail "no status line"
    signal_twice TERM; expect_end 1  # the trail could not be saved
    # 8.jpg is older than 7.jpg (a clock set back): numbering passes over it.
    expect_trail stopapp "img 8" "closing app"
    grep -qx "cannot write snapshot tiny/img/9.jpg: No space left on device" err &&
        [ "$(cat tiny/img/8.jpg)" = "older good snapshot" ] && [ "$(ls -A tiny/img)" = $'7.jpg\n8.jpg' ] ||
        fail "no failure line, older snapshot damaged or leftovers: $(ls -A tiny/img)"
    # The recorder will not start on a nearly full disk, and leaves the older recording alone.
    rm tiny/filler tiny/img/* && head -c 2200k /dev/zero >tiny/filler && printf 'older' >tiny/clip.avi
    start --demo --headless --record --record-to tiny/clip
    expect_end 1
    [ "$(tail -n 1 out)" = "disk nearly full, recording ended" ] || fail "recorder line"
    [ "$(cat tiny/clip.avi)" = older ] && [ "$(ls -A tiny)" = $'clip.avi\nfiller\nimg' ] || fail "older recording"
    # Clips and a timelapse on a full disk: said, and the run goes on; none
    # under a final name (a product has one only once it holds an image).
    head -c 4m /dev/zero >>tiny/filler 2>/dev/null
    start --demo --headless -o tiny/night --clips tiny/clips --clip-before 0 --clip-after 0 --timelapse \
        --timelapse-every 1
    wait_for 20 grep -q '^cannot write clip tiny/clips/' err &&
        wait_for 20 grep -q '^cannot write tiny/night/timelapse-.*: No space left on device$' err ||
        fail "no failure lines"
    stop_with TERM
    [ -z "$(find tiny/clips -name '[0-9]*')" ] && [ -z "$(find tiny/night -name 'timelapse*')" ] ||
        fail "a clip or timelapse under a final name: $(ls -A tiny/clips tiny/night)"
    ;;
replay)
    # A recording replays on its own time, a status line per second of it,
    # and ends with the trail in progress written.
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -t 40 -c:v mjpeg -q:v 5 clip.avi || fail "ffmpeg"
    timeout 60 "$tool" --input clip.avi </dev/null >out 2>err || fail "status $?"
    expect_trail "img 0" "closing app"
    [ "$(grep -c '^freq=' out)" -eq 40 ] && [ ! -s err ] && [ "$(probe width img/1.jpg)" = 320 ] || fail "replay"
    # Sidecars, time maps and clips of a replay: the same on every run, in any time zone.
    ffmpeg -v error -f lavfi -i "color=c=black:s=160x120:r=30:d=12,drawbox=x=20:y=50:w=9:h=9:color=white:t=fill:\
enable='between(t,5,5.4)',drawbox=x=60:y=50:w=9:h=9:color=white:t=fill:enable='between(t,5.4,6)'" \
        -c:v mjpeg -q:v 3 dot.avi || fail "ffmpeg"
    # Twice in UTC with the night products too, once in another time zone without them.
    for run in 1 2 3; do
        products=(--keogram --keogram-every 1 --timelapse --timelapse-every 1)
        [ $run = 3 ] && products=()
        TZ=$([ $run = 3 ] && echo Pacific/Chatham || echo UTC) timeout 60 "$tool" --input dot.avi \
            --input-start 2026-12-07T22:00:00Z --metadata --time-map --clips "clips$run" -o "snap$run" \
            "${products[@]}" </dev/null >out 2>err || fail "status $?"
    done
    diff -r snap1 snap2 && diff -r clips1 clips2 && diff -r -x '*gram*' -x '*lapse*' snap1 snap3 &&
        diff -r clips1 clips3 && [ "$(ls snap1 | tr '\n' ' ')" = "1-time.jpg 1-time.tiff 1.jpg 1.json \
keogram-2026-12-07.json keogram-2026-12-07.png timelapse-2026-12-07.json timelapse-2026-12-07.mkv " ] || fail "replays differ: $(ls snap1 clips1)"
    [ "$(probe nb_read_frames snap1/timelapse-2026-12-07.mkv)" = 12 ] && [ "$(grep -o Z snap1/keogram-*.json | wc -l)" = 11 ] ||
        fail "products: $(probe nb_read_frames snap1/timelapse-2026-12-07.mkv) $(cat snap1/keogram-*.json)"
    # The events at 5.1 s and 6.1 s make one clip from 1.1 s to 11.1 s.
    grep -q '"start":"2026-12-07T22:00:00.000Z","end":"2026-12-07T22:00:11.967Z","images":360,' snap1/1.json &&
        [ "$(probe nb_read_frames clips1/20261207-220001100.avi)" = 301 ] || fail "times: $(cat snap1/1.json; ls clips1)"
    # The same video as a camera streamed over HTTP: what is shown of it has no password.
    python3 -m http.server 0 --bind 127.0.0.1 >http.log 2>&1 & server=$!
    wait_for 10 grep -q 'port [0-9]' http.log || fail "no http server"
    url=$(grep -o 'port [0-9]*' http.log | cut -d' ' -f2)/clip.avi
    timeout 60 "$tool" --device "http://user:secret@127.0.0.1:$url" --headless --live live </dev/null >out 2>err
    grep -q "\"device\":\"http://127.0.0.1:$url\"" live/status.json && ! grep -q secret out err live/* ||
        fail "password in the live files: $(cat live/status.json)"
    # Lost for good, the stream is tried again every half second, without OpenCV's noise.
    start --device "http://127.0.0.1:$url" --headless --reconnect 0.5 -o lost
    wait_for 30 grep -q '^camera delivered no image, trying to reopen it every 0.5 s$' out || fail "no reconnect"
    kill "$server" && sleep 2 && stop_with TERM
    [ "$(cat err)" = "camera delivers 320x240 (asked for 640x480)" ] || fail "reconnect noise"
    rm -r img && mkdir empty && printf '<x/>' >clip.xml
    for wrong in missing.avi empty clip.xml 'none/%05d.jpg' 'f%999999999d.png'; do
        timeout -k 5 20 "$tool" --input "$wrong" </dev/null >out 2>err
        [ $? -eq 1 ] && [ ! -s out ] && [ "$(wc -l <err)" -eq 1 ] && [ ! -e img ] || fail "$wrong"
    done
    ;;
night)
    # Night products on the sky 20 times faster than real time, in a time zone where
    # it is just past midnight (the night does not end during the check).
    export TZ="UTC+$(date -u +%-H)"
    sky() { start --demo --headless --demo-speed 20 --size 160x120 --timelapse both --timelapse-every 1 \
        --keogram --keogram-every 10; }
    ticked() { [ "$(grep -c '^freq=' out)" -ge "$1" ]; }
    sky
    wait_for 60 ticked 150 || fail "no sky"
    # Killed outright: both products read back to within a minute of image time.
    # (A restart beside them is checked in the unit tests.)
    kill -9 "$pid" && wait "$pid" 2>/dev/null; pid=""
    ticks=$(grep -c '^freq=' out) video=$(ls img/timelapse-*.mkv) keogram=$(ls img/keogram-*.json)
    frames=$(probe nb_read_frames "$video") columns=$(grep -o Z "$keogram" | wc -l)
    [ "$frames" -ge $((ticks - 40)) ] && [ "$columns" -ge $(((ticks - 75) / 10)) ] ||
        fail "after $ticks ticks: $frames images in $video, $columns keogram columns"
    [ "$(probe width "$video")" = 320 ] || fail "frame and trail side by side"
    ;;
mqtt)
    # A real broker on a free loopback port, a subscriber to everything the tool says.
    command -v mosquitto >/dev/null || skip "needs mosquitto"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >broker.conf
    # Up once it accepts a connection: it says it opens the socket before it listens on it.
    broker() { mosquitto -c broker.conf >broker.log 2>&1 & broker=$!; wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; }
    subscribe() { mosquitto_sub -h 127.0.0.1 -p "$port" -v -t 'trailcam/#' -t 'homeassistant/#' >"$1" & subscriber=$!; }
    # A broker that cannot be reached is said once, with why, and the run goes on.
    for url in "mqtt://127.0.0.1:$port" mqtt://no-such-host.invalid; do
        start --demo --headless --size 160x120 --mqtt "$url" --station test
        wait_for 30 grep -q '^mqtt: cannot reach .*; trying again$' err && wait_for 30 grep -q '^freq=' out ||
            fail "$url: nothing said"
        stop_with TERM
    done
    broker || fail "no broker"
    start --demo --headless --size 160x120 --mqtt "mqtts://127.0.0.1:$port" --station test
    wait_for 30 grep -q "^mqtt: cannot reach 127.0.0.1:$port: .*; trying again$" err || fail "mqtts: nothing said"
    stop_with TERM
    subscribe seen
    trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$broker" "$subscriber" 2>/dev/null; rm -rf "$work"' EXIT
    start --demo --headless --demo-speed 20 --size 160x120 --mqtt "mqtt://127.0.0.1:$port" --station test --mqtt-every 1 \
        --sky-quality --quality-every 1 --meteors
    wait_for 60 grep -q '^img 0$' out && wait_for 10 grep -aq '"type":"snapshot","number":1,' seen ||
        fail "no snapshot event: $(cat err)"
    for topic in homeassistant/sensor/trailcam_test_diff/config homeassistant/sensor/trailcam_test_freq/config \
        homeassistant/sensor/trailcam_test_exposure/config \
        homeassistant/binary_sensor/trailcam_test_pending/config homeassistant/image/trailcam_test_trail/config \
        'trailcam/test/availability online' 'trailcam/test/status {"freq":' 'trailcam/test/event {"type":"armed"' \
        trailcam/test/trail 'trailcam/test/quality {"time":' \
        'homeassistant/sensor/trailcam_test_stars/config .*"unit_of_measurement":"stars","state_class":"measurement"' \
        'homeassistant/sensor/trailcam_test_clear/config .*"unit_of_measurement":"%","state_class":"measurement"' \
        'homeassistant/sensor/trailcam_test_background/config .*"unit_of_measurement":"levels","state_class":"measurement"' \
        'homeassistant/sensor/trailcam_test_fwhm/config .*"unit_of_measurement":"px","state_class":"measurement"' \
        'homeassistant/sensor/trailcam_test_sky_brightness/config .*"unit_of_measurement":"mag/arcsec²","state_class":"measurement"' \
        "homeassistant/binary_sensor/trailcam_test_clear_sky/config .*{{ None if value_json.clear is none else 'ON' if value_json.clear >= 0.7 else 'OFF' }}" \
        'homeassistant/device_automation/trailcam_test_meteor/config {"automation_type":"trigger","topic":"trailcam/test/meteor","type":"meteor","subtype":"sky","device":{'; do
        grep -aq "^$topic" seen || fail "no $topic"
    done
    # The broker goes away and comes back: the loop goes on ticking, the tool reconnects.
    kill "$broker" "$subscriber"; wait "$broker" "$subscriber" 2>/dev/null
    before=$(grep -c '^freq=' out)
    ticked() { [ "$(grep -c '^freq=' out)" -gt $((before + 10)) ]; }
    wait_for 30 ticked || fail "the loop waited for the broker"
    broker && subscribe again
    wait_for 30 grep -q 'connected to 127.0.0.1:[0-9]* again' err && wait_for 30 grep -aq '^trailcam/test/status' again ||
        fail "no reconnection: $(cat err; tail -n 5 broker.log; cut -c 1-80 again | tail -n 5)"
    # Killed outright: the broker says it is offline.
    kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=""
    wait_for 60 grep -aq '^trailcam/test/availability offline' again || fail "no will"
    # An orderly end says so itself (the broker drops the will of a clean disconnect).
    now_says() { [ "$(grep -a '^trailcam/test/availability' again | tail -n 1)" = "trailcam/test/availability $1" ]; }
    # With every feature on, each thread the tool starts carries its name (OpenCV's
    # pool may hold several, one per core but one).
    start --demo --headless --size 160x120 --mqtt "mqtt://127.0.0.1:$port" --station test --clips clips \
        --keogram --panorama --timelapse both --keep-days 30 --live live --http 0 --metadata --time-map --sky-quality
    wait_for 30 now_says online || fail "not online again"
    threads() { sort -u /proc/"$pid"/task/*/comm | tr '\n' ' '; }
    named="trailcam trailcam-clips trailcam-cv trailcam-encode trailcam-keo trailcam-keopan trailcam-live "
    named+="trailcam-mqtt trailcam-retain trailcam-sky trailcam-snap trailcam-video trailcam-web "
    all_named() { [ "$(threads)" = "$named" ] && [ "$(cat /proc/"$pid"/task/*/comm | grep -cx trailcam)" -eq 1 ]; }
    wait_for 30 all_named || fail "threads: $(cat /proc/"$pid"/task/*/comm | tr '\n' ' ')"
    stop_with TERM
    wait_for 30 now_says offline || fail "no offline at the end"
    ;;
crash)
    # Killed outright just as a snapshot is being written (off the loop, with what goes
    # beside it): every file under a final name is whole; a write in progress is only
    # ever under a hidden name, which the next start clears.
    shopt -s nullglob  # a kill before the first file leaves none to check
    command -v ffmpeg >/dev/null || skip "needs ffmpeg"
    ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30 -t 330 -c:v mjpeg -q:v 8 sky.avi || fail "no video"
    start -i sky.avi --input-start 2026-12-07T22:00:00Z --metadata --time-map --panorama
    wait_for 120 grep -q '^img 1$' out || fail "no snapshot"
    kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=""
    for f in img/[0-9]*.jpg img/[0-9]*.tiff; do "$night" same "$f" "$f" || fail "$f is not whole"; done
    for f in img/[0-9]*.json; do python3 -m json.tool "$f" >/dev/null || fail "$f is not whole"; done
    start --demo --headless
    wait_for 30 grep -q '^freq=' out || fail "no start after the crash"
    stop_with TERM
    ! ls -A img | grep -q '^\.partial-' || fail "leftovers: $(ls -A img)"
    ;;
flashes)
    # The scripted night (see scripted_night.cpp) replayed with flashes kept out and
    # segments of a minute: the snapshot holds exactly the images that are no flash,
    # the sidecar counts the flashes, the hazy minute is marked, and compose takes
    # exactly the images its choice says.
    export TZ=UTC
    mkdir frames && "$night" frames frames || fail "no frames"
    replay_night() { timeout 120 "$tool" -i frames/%05d.png --input-fps 2 --input-start 2026-12-07T22:00:00Z \
        --metadata --reject-flashes --segments 60 "$@" >out 2>err </dev/null; }
    replay_night || fail "replay"
    # (The same encoder on the same pixels: the same JPEG pixels; the snapshot has EXIF besides.)
    "$night" expect expected.jpg 1 400 && "$night" same expected.jpg img/1.jpg || fail "the snapshot is not the night without its flashes"
    grep -q '"rejected":12,"rejected_spans":\[\["2026-12-07T22:00:24.500Z","2026-12-07T22:00:24.500Z"\],\["2026-12-07T22:00:49.500Z","2026-12-07T22:00:54.000Z"\],' img/1.json ||
        fail "sidecar: $(cat img/1.json)"
    [ "$(grep -c '^kept .* out of the trail from' err)" = 3 ] &&
        grep -qx 'kept 10 images out of the trail from 2026-12-07T22:00:49.500Z: 41% of the picture brighter' err ||
        fail "flashes said"
    segments=img/segments-2026-12-07
    [ "$(grep -c '"file"' $segments/index.json)" = 4 ] && grep -q '"file":"20261207T220200Z.png",.*"background":30,"excluded":"hazy"' $segments/index.json ||
        fail "index: $(cat $segments/index.json)"
    "$tool" compose $segments -o startrail.jpg >said && cmp -s startrail.jpg img/startrail-2026-12-07.jpg ||
        fail "compose is not the star trail"
    [ "$(cat said)" = "composed 3 segments into startrail.jpg; left out: 1 hazy" ] || fail "compose said $(cat said)"
    for choice in "|1 400 241 360" "--all|1 400" "--exclude 2026-12-07T22:00:00Z/2026-12-07T22:00:30Z|121 400 241 360" \
        "--from 2026-12-07T22:01:00Z --to 2026-12-07T22:03:00Z --all|121 360"; do
        "$tool" compose $segments -o composed.png ${choice%|*} >said && "$night" expect expected.png ${choice#*|} &&
            "$night" same composed.png expected.png || fail "compose ${choice%|*}: $(cat said)"
    done
    "$tool" compose $segments --from 22:00 >said 2>&1; [ $? = 2 ] || fail "a malformed time"
    "$tool" compose img >said 2>&1; [ $? = 1 ] || fail "a folder without an index"
    # A scene that brightens for good: after --flash-max the trail so far is kept for a scene
    # change and a new one starts.
    rm -rf img frames/003[0-9][0-9].png frames/004*.png
    for i in $(seq 230 299); do cp "frames/$(printf %05d 50).png" "frames/$(printf %05d "$i").png"; done
    replay_night --flash-max 3 || fail "replay of the scene change"
    grep -q '"reason":"scene change"' img/1.json && [ -s img/2.jpg ] || fail "no scene change: $(ls img; cat err)"
    ;;
retention)
    # Every number taken by snapshots retention keeps: the next one is skipped,
    # none replaced; the status tells what retention holds. (What it deletes
    # is checked in the unit tests, on real files.)
    mkdir img
    python3 -c 'import os; [open(f"img/{n}.jpg", "w").close() for n in range(30001)]'
    start --demo --headless --demo-speed 50 --size 160x120 --max-disk 1G --live live
    wait_for 120 grep -q '^snapshot skipped: every number is taken and retention keeps img/[0-9]*.jpg$' err ||
        fail "no skipped snapshot"
    grep -q '"retention":{"files":30001,"bytes":0,"deleted":0}' live/status.json || fail "status: $(cat live/status.json)"
    stop_with TERM
    [ -z "$(find img -name '*.jpg' -size +0)" ] && [ "$(ls img | wc -l)" = 30001 ] || fail "a snapshot replaced"
    ;;
upload)
    # rclone against its own SFTP server on a free loopback port, the
    # password in rclone's configuration only.
    command -v rclone >/dev/null || skip "needs rclone"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir remote
    server() { rclone serve sftp remote --addr "127.0.0.1:$port" --user station --pass 's3cret!' >server.log 2>&1 & server=$!; }
    server
    trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
    printf '[sky]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = station\npass = %s\n' "$port" "$(rclone obscure 's3cret!')" >rclone.conf
    run() { start --demo --headless --demo-speed 100 --size 160x120 --metadata --upload sky:roof \
        --upload-config rclone.conf --upload-first-retry 1 "$@"; }
    arrived() { for f in "$@"; do cmp -s "img/$f" "remote/roof/$f" || return 1; done; }
    # Outside the window nothing is sent; killed, the queue stays on disk.
    run --upload-window "$(date -d '+2 hours' +%H:%M)-$(date -d '+3 hours' +%H:%M)" --upload-bwlimit 1M
    queued() { grep -qs '"file":"1.json"' img/.upload/*.queued; }
    wait_for 60 grep -q '^img 0$' out && wait_for 10 queued || fail "nothing queued"
    grep -q '^upload: to sky:roof with rclone copyto --checksum .*--bwlimit 1M -- FILE sky:roof/.NAME.partial$' err &&
        ! grep -q 's3cret' err || fail "the command: $(cat err)"
    kill -9 "$pid" && wait "$pid" 2>/dev/null; pid=""
    [ -z "$(ls -A remote)" ] || fail "sent outside the window: $(ls -R remote)"
    # The next run, with the server gone: the status says why and when it
    # tries again; the server back, what the killed run left arrives byte
    # for byte, and the live files queued meanwhile.
    kill "$server" && wait "$server" 2>/dev/null
    run --live live --upload-what snapshots,live --upload-every 1
    wait_for 30 grep -q '"upload":{"files":[1-9][0-9]*,"bytes":[0-9]*,"oldest":"[^"]*","lastError":".*","retryIn":[0-9]*}' \
        live/status.json || fail "no retry in the status: $(cat live/status.json)"
    server
    wait_for 60 arrived 1.jpg 1.json || fail "not sent once back: $(ls -R remote) $(cat live/status.json)"
    wait_for 30 test -s remote/roof/live/status.json || fail "no live status: $(ls -R remote)"
    stop_with TERM
    [ -z "$(find remote -name '*.partial')" ] && [ -z "$(ls -A img/.upload | grep -v '^live$')" ] ||
        fail "leftovers: $(find remote img/.upload)"
    ! grep -q 's3cret' err out live/status.json || fail "a secret shown"
    ;;
sun)
    # From dusk to dawn at Vienna, 2026-12-07, an image a minute: white by day,
    # black by night and within 90 s of either. Dusk and dawn to the second by
    # the NOAA solar calculator's algorithm (as in the unit test of the sun).
    dusk=1796657812 dawn=1796709336
    python3 -c 'import os, sys
os.mkdir("frames")
for i in range(1020):
    t = 1796652000 + 60 * i
    white = t < int(sys.argv[1]) - 90 or t > int(sys.argv[2]) + 90
    open("frames/%04d.pgm" % i, "wb").write(b"P5 64 48 255\n" + bytes([255 if white else 0]) * 3072)' $dusk $dawn ||
        fail "no frames"
    TZ=UTC "$tool" --input 'frames/%04d.pgm' --input-fps 0.0166666667 --input-start 2026-12-07T14:00:00Z \
        --location 48.2,16.4 --night-only --metadata --keogram --keogram-every 60 </dev/null >out 2>err ||
        fail "exit status $?"
    [ "$(grep -v '^freq=' out)" = "setup
setup done
captured
the sun is above -6 degrees: images are left out until dusk at 2026-12-07 15:36
the sun is below -6 degrees: a new trail starts, dawn at 2026-12-08 05:55
img 0
the sun is above -6 degrees: images are left out until dusk at 2026-12-08 15:36
closing app" ] || fail "lines"
    [ "$(ls img)" = $'1.jpg\n1.json\nkeogram-2026-12-07.json\nkeogram-2026-12-07.png' ] || fail "files: $(ls img)"
    # The trail holds the first image after dusk to the last before dawn, and no white one.
    python3 -c 'import json, datetime, sys
s = json.load(open("img/1.json"))
t = lambda text: datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()
dusk, dawn = int(sys.argv[1]), int(sys.argv[2])
assert s["reason"] == "dawn", s
assert dusk <= t(s["start"]) < dusk + 60, (s["start"], dusk)
assert dawn - 60 <= t(s["end"]) < dawn, (s["end"], dawn)
k = json.load(open("img/keogram-2026-12-07.json"))
times = [t(c) for c in (k["times"] if isinstance(k, dict) else k)]
assert dusk <= min(times) and max(times) <= dawn + 60, (times[0], times[-1])' "$dusk" "$dawn" || fail "times: $(cat img/1.json)"
    brightest=$(ffmpeg -v error -i img/1.jpg -f rawvideo -pix_fmt gray - | python3 -c 'import sys; print(max(sys.stdin.buffer.read()))')
    [ "$brightest" -lt 40 ] || fail "a day image in the trail: $brightest"
    ;;
indi)
    # A real INDI server with its CCD simulator on a free loopback port.
    command -v indiserver >/dev/null && command -v indi_simulator_ccd >/dev/null || skip "needs indi-bin"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Its local socket of its own: another server may run on this machine.
    # SIGPIPE ignored, as systemd runs a service: indiserver does not ignore it
    # itself and dies writing to a client that has just closed. The driver
    # keeps its settings under $HOME/.indi: the test's own home, not the user's.
    server() { (trap '' PIPE && HOME="$work" exec indiserver -u "$work/indiserver" -p "$port" indi_simulator_ccd >server.log 2>&1) & server=$!; }
    server
    trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
    listed() { [ "$("$tool" --indi "$port" --list-devices 2>err)" = "CCD Simulator  1280x1024" ]; }
    wait_for 30 listed || fail "list: $("$tool" --indi "$port" --list-devices)"
    # The camera's number and switch properties, with ranges and values.
    "$tool" --indi "$port" --list-controls >controls || fail "controls: $(cat controls)"
    grep -qx 'CCD_GAIN.GAIN (number): min=0 max=100 step=10 value=[0-9]*' controls &&
        grep -qx 'CCD_TRANSFER_FORMAT (switch, one of): FORMAT_FITS=On FORMAT_NATIVE=Off' controls &&
        grep -qx 'CCD_INFO.CCD_MAX_X (number, read-only): min=1 max=16000 step=0 value=1280' controls ||
        fail "controls: $(cat controls)"
    "$tool" --indi "$port" --list-controls --indi-camera Nope >out 2>err && fail "a camera it does not have"
    [ "$(cat err)" = "trailcam: the server at 127.0.0.1:$port has no camera Nope" ] || fail "no such camera: $(cat err)"
    # The server never ends by itself: a client (this tool) must not bring it down.
    serving() { kill -0 "$server" 2>/dev/null || fail "indiserver ended by itself"; }
    # Exposures back to back, the numbers asked for set (one line for one the
    # camera lacks): status lines; a stop writes the trail with --save-on-exit.
    serving
    start --indi "$port" --exposure-s 0.2 --headless --save-on-exit --gain 7 --control CCD_OFFSET.OFFSET=3 \
        --control CCD_NOTHING=1
    wait_for 60 grep -q '^freq=[1-9]' out || fail "no images"
    [ "$(indi_getprop -p "$port" 'CCD Simulator.CCD_GAIN.GAIN' 'CCD Simulator.CCD_OFFSET.OFFSET')" = \
        $'CCD Simulator.CCD_GAIN.GAIN=7\nCCD Simulator.CCD_OFFSET.OFFSET=3' ] || fail "numbers not set"
    stop_with TERM
    expect_trail stopapp "img 0" "closing app"
    [ -s img/1.jpg ] && [ "$(cat err)" = "indi: the camera CCD Simulator has no number CCD_NOTHING: not set
camera images have 1 channel of 16 bits: converting them to 8 bits" ] || fail "trail or lines"
    # 16 bits: the trail's N.tiff is, pixel for pixel, the maximum of the FITS
    # images the camera sent between the trail's first and last image.
    rm -rf img fits && mkdir fits && serving
    start --indi "$port" --exposure-s 0.2 --headless --save-on-exit --depth 16 --metadata --indi-keep-fits fits \
        --time-map --keogram --keogram-every 1 --segments 60 --timelapse
    wait_for 60 grep -q '^freq=[1-9]' out || fail "no 16-bit images"
    stop_with TERM
    span=$(python3 -c 'import json, datetime, sys
s = json.load(open("img/1.json"))
ms = lambda t: round(datetime.datetime.fromisoformat(t.replace("Z", "+00:00")).timestamp() * 1000)
print(ms(s["start"]), ms(s["end"]))')
    [ ! -s err ] && [ -s img/1.jpg ] && [ "$(ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 img/1.tiff)" = "1280,1024,gray16le" ] ||
        fail "16-bit snapshot: $(ls img)"
    # (ffprobe reads one file: a run across a minute's end has two segments.)
    [ "$(for png in img/segments-*/*.png; do ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$png"; done |
        sort -u)" = gray16be ] &&
        [ -s img/1-time.tiff ] || fail "16-bit segments and time map: $(ls -R img)"
    # shellcheck disable=SC2086
    "$fits_max" fits $span img/1.tiff >max.txt && [ "$(cut -d" " -f1 max.txt)" -ge 3 ] || fail "the trail is not the maximum: $(cat max.txt) $span $(ls fits | head -3)"
    # An exposure of seconds: status.json tells how far it is between images.
    # Another client left the camera sending its native format, compressed:
    # the tool asks for FITS again and reads compressed ones.
    serving && indi_setprop -p "$port" 'CCD Simulator.CCD_TRANSFER_FORMAT.FORMAT_NATIVE=On' \
        'CCD Simulator.CCD_COMPRESSION.INDI_ENABLED=On' || fail "no native format"
    rm -rf img live && mkdir live && start --indi "$port" --exposure-s 2.5 --headless --live live
    wait_for 30 grep -q '"exposure":{"seconds":2.5,"secondsLeft":[0-9.]*}' live/status.json ||
        fail "no exposure in the live status: $(cat live/status.json) $(cat err)"
    stop_with TERM
    ! grep -q 'cannot be read' err || fail "not FITS: $(cat err)"
    indi_setprop -p "$port" 'CCD Simulator.CCD_COMPRESSION.INDI_DISABLED=On'
    # A stop during a 60-second exposure aborts it: the run ends well before
    # the exposure would (the bound is generous: the machine may be busy).
    rm -rf img && serving && start --indi "$port" --exposure-s 60 --headless
    sleep 3
    kill -TERM "$pid" && wait_for 20 gone || fail "still exposing"
    expect_end 0
    # The first exposure given up is no lost camera: the run ends as on q.
    [ "$(sed 1,3d out)" = $'stopapp\nclosing app' ] || fail "stop during the first exposure"
    # The server gone mid-run and back: the camera is lost and back, the run goes on.
    serving
    # SIGTERM to the server some seconds in, in the midst of 0.2 s exposures
    # (the tool writes to its socket as it goes): a write to the closed
    # socket must not end the tool (SIGPIPE), twice over.
    start --indi "$port" --exposure-s 0.2 --headless --reconnect 1
    for round in 1 2; do
        lines=$(wc -l <out)
        wait_for 60 eval '[ "$(sed "1,${lines}d" out | grep -c "^freq=[1-9]")" -ge 5 ]' || fail "no images before"
        kill -TERM "$server" && wait "$server" 2>/dev/null
        wait_for 30 eval '[ "$(sed "1,${lines}d" out | grep -c "^camera delivered no image, trying to reopen it every 1 s$")" -ge 1 ]' ||
            fail "not lost ($round)"
        kill -0 "$pid" || fail "the tool ended with the server ($round)"
        server
        wait_for 60 eval '[ "$(sed "1,${lines}d" out | grep -c "^camera is back$")" -ge 1 ]' || fail "not back ($round)"
    done
    lines=$(wc -l <out) && wait_for 30 eval '[ "$(sed "1,${lines}d" out | grep -c "^freq=[1-9]")" -ge 2 ]' ||
        fail "no images after"
    # A change of binning is a change of size, as for any camera.
    indi_setprop -p "$port" 'CCD Simulator.CCD_BINNING.HOR_BIN;VER_BIN=2;2' || fail "no binning"
    wait_for 30 grep -q '^camera image changed size from 1280x1024 to 640x512, starting a new trail$' out ||
        fail "no size change"
    stop_with TERM
    # No server: one line, status 1.
    kill "$server" && wait "$server" 2>/dev/null
    start --indi "$port" --headless && expect_end 1
    [ "$(cat err)" = "indi: cannot reach the INDI server at 127.0.0.1:$port" ] && [ ! -s out ] || fail "no server"
    ;;
quality)
    # A replayed sky of 200 stars over noise (and 100 too faint to count),
    # an image every 10 s from 22:00 to 22:04, the minute from 22:01 under a
    # cloud over its left half: each segment carries its stars and clear;
    # compose --min-clear leaves out exactly the cloudy minute, and so does
    # a run with --min-clear.
    python3 -c 'import os, random
os.mkdir("sky")
for i in range(24):
    random.seed(i)
    p = [min(255, max(0, round(random.gauss(20, 3)))) for _ in range(320 * 240)]
    for k in range(300):
        x, y = 8 + (k % 20) * 15 + (k * 7) % 5, 8 + (k // 20) * 15 + (k * 3) % 5
        if 6 <= i < 12 and x < 160: continue
        peak = 26 if k % 3 == 2 else 150
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                q = (y + dy) * 320 + x + dx
                p[q] = min(255, p[q] + (peak if dx == dy == 0 else peak // 2 if dx == 0 or dy == 0 else peak // 4))
    open("sky/%02d.pgm" % i, "wb").write(b"P5 320 240 255\n" + bytes(p))' || fail "no frames"
    night() { timeout 120 "$tool" -i sky/%02d.pgm --input-fps 0.1 --input-start 2026-12-07T22:00:00Z --metadata \
        --segments 60 --sky-quality --quality-every 10 -o "$@" </dev/null >out 2>err || fail "replay: $(cat err)"; }
    night plain && night cut --min-clear 0.8
    index=plain/segments-2026-12-07/index.json
    python3 -c 'import json, sys
entries = json.load(open(sys.argv[1]))
assert len(entries) == 4, entries
for e in entries:
    cloudy = e["start"] == "2026-12-07T22:01:00.000Z"
    assert (0.4 <= e["clear"] <= 0.7 and 80 <= e["stars"] <= 120) if cloudy else (e["clear"] >= 0.85 and abs(e["stars"] - 200) <= 20), e' \
        "$index" || fail "segments: $(cat "$index")"
    grep -q '"quality":{"stars":[0-9.]*,"clear":[0-9.]*,"measurements":24}' plain/1.json || fail "sidecar: $(cat plain/1.json)"
    "$tool" compose plain/segments-2026-12-07 -o clear.png --min-clear 0.8 >said &&
        "$tool" compose plain/segments-2026-12-07 -o hand.png --exclude 2026-12-07T22:01:00Z/2026-12-07T22:02:00Z >/dev/null &&
        cmp -s clear.png hand.png && [ "$(cat said)" = "composed 3 segments into clear.png; left out: 1 cloudy" ] ||
        fail "compose --min-clear: $(cat said)"
    grep -q '"start":"2026-12-07T22:01:00.000Z".*"excluded":"cloudy"' cut/segments-2026-12-07/index.json &&
        "$tool" compose cut/segments-2026-12-07 -o cut.jpg >/dev/null && cmp -s cut.jpg cut/startrail-2026-12-07.jpg &&
        "$tool" compose plain/segments-2026-12-07 -o plain.jpg --min-clear 0.8 >/dev/null && cmp -s cut.jpg plain.jpg ||
        fail "--min-clear: $(cat cut/segments-2026-12-07/index.json)"
    # A dense 4K field (100,000 sources) measured on the loop's thread of a
    # replay: a stop is not held by the measurement (it took 40 s and more).
    python3 -c 'import random
random.seed(1)
w, h = 3840, 2160
p = bytearray(20 for _ in range(w * h))
for _ in range(100000):
    x, y = random.randrange(1, w - 1), random.randrange(1, h - 1)
    p[y * w + x] = 200
    for q in (y * w + x - 1, y * w + x + 1, (y - 1) * w + x, (y + 1) * w + x):
        p[q] = 110
open("dense.pgm", "wb").write(b"P5 %d %d 255\n" % (w, h) + bytes(p))' || fail "no dense field"
    start -i dense.pgm --sky-quality --quality-every 1 -o dense
    sleep 1 && kill -TERM "$pid" && wait_for 20 gone || fail "a stop held by a dense field's measurement"
    expect_end 0
    ;;
meteors)
    # A 25 fps night of 16 meteors, blinking planes, satellites, twinkling
    # stars and a flash (kept out), replayed twice with --meteors: the same
    # file both times, the meteors found where and when they were, in the
    # right direction, each in a clip and counted in the sidecar.
    "$night" meteors sky.avi truth.json || fail "no video"
    for run in one two; do
        timeout 120 "$tool" -i sky.avi --input-start 2025-12-07T21:30:00Z --meteors --reject-flashes --metadata \
            --clips "$run/clips" -o "$run" </dev/null >"$run.out" 2>"$run.err" || fail "replay: $(cat "$run.err")"
    done
    found=one/meteors-2025-12-07.json
    cmp -s "$found" two/meteors-2025-12-07.json || fail "two replays, two files: $(diff "$found" two/meteors-2025-12-07.json)"
    python3 -c 'import json, math, sys
from datetime import datetime
t = lambda text: datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()
truth, found = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
used, matched = set(), 0
for m in truth:
    for k, f in enumerate(found):
        if k in used or abs(t(f["start"]) - t(m["start"])) > 0.25: continue
        if math.dist(f["from"], m["from"]) <= 15 and math.dist(f["to"], m["to"]) <= 15:
            used.add(k); matched += 1; break
others = len(found) - len(used)
# (At most one other would do; none here: a plane whose blinks were joined
# into a streak is no meteor, being in too few of the images it spans.)
assert matched >= 15 and others == 0, (matched, others, found)
assert all(f["clip"] for f in found), "a meteor without a clip"
assert all(f["frames"] >= 3 and f["speed"] >= 40 and f["length"] >= 20 for f in found), found' truth.json "$found" ||
        fail "meteors: $(cat "$found")"
    count=$(grep -c '"start"' "$found")
    [ "$(grep -c '^meteor at 2025-12-07T21:' one.err)" = "$count" ] || fail "notes: $(cat one.err)"
    for clip in $(python3 -c 'import json, sys; print(" ".join(f["clip"] for f in json.load(open(sys.argv[1]))))' "$found"); do
        [ -s "one/clips/$clip.avi" ] && [ -s "one/clips/$clip.json" ] || fail "no clip $clip"
    done
    grep -q "\"meteors\":$count[,}]" one/1.json || fail "sidecar: $(cat one/1.json)"
    "$tool" meteors one >csv && [ "$(head -1 csv)" = "start,end,x1,y1,x2,y2,frames,speed,peak,clip" ] &&
        [ "$(wc -l <csv)" = $((count + 1)) ] || fail "csv: $(cat csv)"
    # Without --meteors, no file.
    timeout 120 "$tool" -i sky.avi --input-start 2025-12-07T21:30:00Z -o plain </dev/null >/dev/null 2>&1 &&
        [ -z "$(ls plain | grep meteors)" ] || fail "a meteors file without --meteors"
    ;;
calibration)
    # A master dark made from a replay of covered images (a glowing corner
    # and noise), then a sky with that glow and hot pixels replayed with it.
    python3 -c 'import os, random
os.mkdir("covered"); os.mkdir("sky")
for folder, star in (("covered", False), ("sky", True)):
    for i in range(30):
        random.seed(i)
        pixels = bytearray(random.randint(15, 25) + (60 if x >= 48 and y < 16 else 0) for y in range(48) for x in range(64))
        if star:
            pixels[8 * 64 + i] = 200
            for hot in (5 * 64 + 40, 30 * 64 + 10, 30 * 64 + 11):
                pixels[hot] = 250
        open("%s/%02d.pgm" % (folder, i), "wb").write(b"P5 64 48 255\n" + bytes(pixels))' || fail "no frames"
    timeout 60 "$tool" -i 'covered/%02d.pgm' --make-dark master.png --dark-frames 20 </dev/null >out 2>err &&
        [ "$(cat out)" = "dark: the median of 20 images of 64x48, written to master.png" ] && [ ! -e img ] &&
        grep -q '^{"exposure_s":null,"gain":null,"temperature_c":null,"width":64,"height":48,"depth":8,"frames":20,' \
            master.json || fail "make-dark: $(cat err master.json)"
    # A stop while the images are taken ends at once, writes nothing, status 1.
    start --demo --headless --make-dark stopped.png --dark-frames 1000
    sleep 1 && kill -TERM "$pid" && wait_for 15 gone || fail "a stop waits for the images (45 s of them)"
    expect_end 1
    [ "$(cat err)" = "trailcam: stopped: no dark written to stopped.png" ] && [ ! -e stopped.png ] &&
        [ ! -e stopped.json ] || fail "a stopped dark"
    # A disk with room for the new dark (of 19 images) but not its sidecar,
    # the old dark kept by a backup's hard link too (replacing it frees
    # nothing): the old dark and its sidecar stay as they were, both.
    # tmpfs counts pages: the 19 images taken (kept in the folder, 3 channels
    # as replayed), then one page for the new dark.
    if [ "$(id -u)" -eq 0 ] && mkdir small && mount -t tmpfs -o size=512k small small; then
        mounts+=("$work/small")
        cp master.png master.json small/ && ln small/master.png small/backup.png
        room=$(( ((19 * 64 * 48 * 3 + 4095) / 4096 + 1) * 4096 ))
        head -c $(( $(df -B1 --output=avail small | tail -n 1) - room )) /dev/zero >small/filler
        timeout 60 "$tool" -i 'covered/%02d.pgm' --make-dark small/master.png --dark-frames 19 </dev/null >out 2>err
        [ $? -eq 1 ] && grep -q "no dark written to small/master.png$" err && cmp -s master.png small/master.png &&
            cmp -s master.json small/master.json &&
            [ "$(ls small | tr '\n' ' ')" = "backup.png filler master.json master.png " ] ||
            fail "a dark without its sidecar: $(ls -l small)"
    fi
    # Made over the sky instead, its stars drifting: the same dark within a
    # few levels, the hot pixels (the sensor's too) in it.
    timeout 60 "$tool" -i 'sky/%02d.pgm' --make-dark skydark.png --dark-frames 20 </dev/null >out 2>err &&
        ffmpeg -v error -i master.png -f rawvideo -pix_fmt gray master.raw &&
        ffmpeg -v error -i skydark.png -f rawvideo -pix_fmt gray skydark.raw || fail "make-dark over the sky"
    python3 -c 'import sys
a, b, hot = open("master.raw", "rb").read(), open("skydark.raw", "rb").read(), {5 * 64 + 40, 30 * 64 + 10, 30 * 64 + 11}
sys.exit(max(abs(a[i] - b[i]) for i in range(64 * 48) if i not in hot) > 4 or min(b[i] for i in hot) < 240)' ||
        fail "the dark made over drifting stars"
    # An image every 10 s: the learner looks at images 6 s apart or more.
    timeout 60 "$tool" -i 'sky/%02d.pgm' --input-fps 0.1 --dark master.png --hot-pixels auto --hot-learn 10 --metadata \
        --hot-margin 60 </dev/null >out 2>err || fail "status $?"
    [ "$(cat err)" = "hot pixels: 3 found in 10 images over 1.5 minutes, kept in img/hot-pixels.png" ] &&
        grep -q '"dark":"master.png","dark_temperature_delta":null,"hot_pixels":3,' img/1.json ||
        fail "calibrated replay: $(cat img/1.json)"
    # The trail has neither the glow nor the hot pixels: nothing above the noise but the star.
    [ "$(ffmpeg -v error -i img/1.jpg -f rawvideo -pix_fmt gray - | python3 -c 'import sys
p = sys.stdin.buffer.read(); print(max(p[64 * y + x] for y in range(48) for x in range(64) if y != 8))')" -lt 40 ] ||
        fail "glow or hot pixels in the trail"
    # 16 bits with every feature: a 16-bit replay, its own 16-bit dark.
    ffmpeg -v error -f lavfi -i "testsrc2=size=160x120:rate=10" -t 4 -pix_fmt rgb48be deep%02d.png || fail "ffmpeg"
    timeout 60 "$tool" -i deep%02d.png --make-dark deep.png --dark-frames 5 </dev/null >out 2>err &&
        grep -q '"depth":16' deep.json || fail "16-bit dark: $(cat err deep.json)"
    timeout 120 "$tool" -i deep%02d.png -o deep --depth 16 --dark deep.png --hot-pixels auto --hot-learn 10 \
        --input-start 2026-12-07T22:00:00Z --metadata --time-map --clips deepclips --keogram --keogram-every 1 \
        --timelapse both --segments 60 --reject-flashes --panorama --stretch asinh </dev/null >out 2>err ||
        fail "16-bit: $(cat err)"
    pixels() { ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$1"; }
    [ "$(pixels deep/1.tiff) $(pixels deep/keogram-2026-12-07.png) $(pixels deep/segments-2026-12-07/20261207T220000Z.png)" = \
        "rgb48le rgb48be rgb48be" ] && [ -s deep/1-time.tiff ] && [ -s deep/1-panorama.jpg ] &&
        [ -s deep/timelapse-2026-12-07.mkv ] && [ -s deep/startrail-2026-12-07.jpg ] ||
        fail "16-bit products: $(ls deep)"
    # The star trail's JPEG stretched as the trail is; compose stretches as asked.
    "$tool" compose deep/segments-2026-12-07 -o asinh.jpg --stretch asinh >/dev/null &&
        "$tool" compose deep/segments-2026-12-07 -o linear.jpg >/dev/null && cmp -s asinh.jpg deep/startrail-2026-12-07.jpg &&
        ! cmp -s linear.jpg asinh.jpg || fail "16-bit star trail not stretched as asked"
    # A dark of another size: one line, status 1, nothing written.
    before=$(ls -R)
    timeout 20 "$tool" --demo --headless --dark master.png </dev/null >out 2>err
    [ $? -eq 1 ] && [ "$(cat err)" = "trailcam: the dark master.png is 64x48 of 3 channels of 8 bits, the camera's images are 640x480 of 3 channels of 8 bits" ] &&
        [ ! -s out ] && [ "$(ls -R)" = "$before" ] || fail "a dark of another size: $(cat err)"
    ;;
*) fail "unknown check" ;;
esac
echo "ok ($check)"
