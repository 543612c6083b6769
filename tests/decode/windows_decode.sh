#!/usr/bin/env bash
# tapetone-decode.exe as a real Windows process under wine, against the Linux
# tapetone-decode on the same recordings:
#  - a tape of four programs (made by the Linux tapetone) as WAV, FLAC, Ogg
#    Vorbis, MP3 and AIFF made by sox, and one cut off inside a data block,
#    decode to the same images, verdicts, problems and places (--json), through
#    a file and through standard input (the spool);
#  - names outside any code page, in the recording's and the images' paths;
#  - the failures: a missing file, a file that is not a recording, a folder on
#    a read-only file system, a file in the way of -d (message, status, nothing
#    written);
#  - Ctrl-C during a slow standard input keeps what was heard;
#  - --devices and --listen against a PulseAudio daemon of its own with a null
#    sink (wine's audio goes through it): four programs played with paplay come
#    out as they end, and --save keeps a file that decodes to the same images.
# Usage: windows_decode.sh WINDOWS-EXE LINUX-BUILD EXAMPLES   (WINEPREFIX set)
set -uo pipefail
exe=$1
linux=$2/tapetone-decode
tapetone=$2/tapetone
examples=$3
for p in "$linux" "$tapetone"; do
  [ -x "$p" ] || { echo "missing $p: build the native decoder first (tests/run-native.sh)"; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  mountpoint -q "$work/ro" 2>/dev/null && umount "$work/ro"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failed=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
}
win() { wine "$exe" "$@"; }

# The JSON objects of a run with the paths reduced to their last names (the
# Windows program joins with '\'), one object a line.
normalized() {
  python3 -c '
import json, sys
for line in sys.stdin:
    o = json.loads(line)
    o["file"] = o["file"].replace("\\", "/").split("/")[-1]
    for c in o.get("copies", []):
        c["recording"] = c["recording"].replace("\\", "/").split("/")[-1]
    print(json.dumps(o, sort_keys=True))
'
}

# Images of a folder with their checksums, one a line.
images() { (cd "$1" && sha256sum -- * 2>/dev/null | sort -k2); }

# ---- The recordings, made on the Linux side.
cp "$examples/hello.bin" hello.bin
cp "$examples/note.bin" note.bin
python3 - <<'EOF'
import random
r = random.Random(33)
for name, start, size in (("BLOCKS", 0x4000, 3000), ("TUNE", 0x9000, 700)):
    image = bytearray(258 + size)
    image[5:15] = name.ljust(10).encode()
    image[16:18] = start.to_bytes(2, "little")
    image[18:20] = size.to_bytes(2, "little")
    image[258:] = bytes(r.randrange(256) for _ in range(size))
    open(name.lower() + ".bin", "wb").write(image)
EOF
for b in hello note blocks tune; do "$tapetone" "$b.bin" >/dev/null || fail "tapetone $b.bin"; done
sox hello.wav -p pad 0 1 | sox - note.wav -p pad 0 1 | sox - blocks.wav -p pad 0 1 |
  sox - tune.wav tape.wav pad 0 1
sox tape.wav tape.flac
sox tape.wav -C 5 tape.ogg
sox tape.wav -C 192 tape.mp3
sox tape.wav tape.aiff
# Cut off inside BLOCKS' data block (from 21.8 s to 45 s): damaged, with the
# bytes never heard named; TUNE is not heard.
sox tape.wav cut.wav trim 0 40
mkdir "ünï €"
cp tape.flac "ünï €/側 テープ.flac"

# ---- The same images and verdicts as the Linux program.
for rec in tape.wav tape.flac tape.ogg tape.mp3 tape.aiff cut.wav "ünï €/側 テープ.flac"; do
  rm -rf lin out
  "$linux" --json -d lin "$rec" >lin.json 2>lin.err
  lin_status=$?
  win --json -d out "$rec" >win.json 2>win.err
  win_status=$?
  if [ "$lin_status" != "$win_status" ]; then
    fail "$rec: status $win_status under wine, $lin_status on Linux"; cat win.err
  elif ! diff <(normalized <lin.json) <(normalized <win.json) >diff.txt; then
    fail "$rec: the JSON differs"; cat diff.txt
  elif [ "$(images lin)" != "$(images out)" ]; then
    fail "$rec: the images differ"; images lin; images out
  elif [ "$(wc -l <lin.json)" -lt "$([ "$rec" = cut.wav ] && echo 3 || echo 4)" ]; then
    fail "$rec: only $(wc -l <lin.json) programs"
  elif [ "$rec" = cut.wav ] && ! grep -q '"status": "damaged"' win.json; then
    fail "$rec: no damaged program"
  else
    pass "$rec: $(wc -l <win.json) lines of JSON and $(ls out | wc -l) images as on Linux (status $win_status)"
  fi
done

# Through standard input: the spool, for formats that look back too.
for rec in tape.wav tape.flac tape.mp3; do
  rm -rf lin out
  "$linux" --json -d lin - <"$rec" >lin.json 2>lin.err
  lin_status=$?
  cat "$rec" | win --json -d out - >win.json 2>win.err
  win_status=$?
  if [ "$lin_status" != "$win_status" ] || ! diff <(normalized <lin.json) <(normalized <win.json) >/dev/null ||
     [ "$(images lin)" != "$(images out)" ]; then
    fail "$rec through a pipe: status $win_status (Linux $lin_status)"; cat win.err; diff lin.json win.json
  else
    pass "$rec through a pipe: as on Linux"
  fi
done

# The table: the same lines once the folder's separator is the same.
rm -rf lin out
"$linux" -d out tape.flac >lin.txt 2>&1
mv out lin
win -d out tape.flac >win.txt 2>&1
if diff lin.txt <(sed 's#out\\#out/#' win.txt); then
  pass "the table as on Linux"
else
  fail "the table differs"
fi
# A second run into the same folder finds each image already there and writes
# nothing; a file of another image's name is never replaced.
echo "not HELLO" >out/other.bin
cp out/NOTE.bin note-was.bin
printf 'x' >>out/NOTE.bin
win -d out tape.flac >again.txt 2>&1
if grep -qF 'out\HELLO.bin  (already there)' again.txt && [ -f out/NOTE-2.bin ] &&
   cmp -s out/NOTE-2.bin note-was.bin && [ "$(ls out | wc -l)" = 6 ]; then
  pass "a second run: HELLO.bin already there, a changed NOTE.bin kept and NOTE-2.bin written"
else
  fail "a second run: $(cat again.txt; ls out)"
fi
rm -rf out

# ---- Failures: the message, the status, nothing written.
expect_failure() {
  local what=$1 want_status=$2 want_message=$3
  shift 3
  win "$@" >out.txt 2>err.txt
  local status=$?
  if [ "$status" = "$want_status" ] && grep -qF -- "$want_message" err.txt; then
    pass "$what: status $status, $(head -n1 err.txt)"
  else
    fail "$what: status $status, message: $(cat err.txt)"
  fi
}
expect_failure "a missing file" 2 "tapetone-decode: nosuch.flac: No such file or directory" nosuch.flac
echo "no sound here" >notes.txt
lin_message=$("$linux" notes.txt 2>&1 >/dev/null)
expect_failure "a file that is not a recording" 2 "$lin_message" notes.txt
echo x >inway
expect_failure "a file in the way of -d" 2 "tapetone-decode: inway: Not a directory" -d inway tape.flac
if [ "$(id -u)" = 0 ]; then
  mkdir ro
  mount -t tmpfs -o ro,size=1m tmpfs ro
  expect_failure "a folder on a read-only file system" 2 "tapetone-decode: ro" -d ro tape.flac
  [ -z "$(ls -A ro)" ] || fail "something was written in ro: $(ls -A ro)"
  umount ro
else
  fail "the read-only folder needs root (to mount a read-only file system)"
fi
expect_failure "an unknown option" 1 "Try 'tapetone-decode --help'." --nosuch tape.flac

# ---- Ctrl-C during a slow standard input: what was heard is kept.
# HELLO and NOTE come at once, then the pipe stays open with nothing more.
# The first 21.5 s of the WAV file, whose header promises all of it.
samples=$(soxi -s tape.wav)
bytes=$(($(soxi -b tape.wav) / 8))
header=$(($(stat -c %s tape.wav) - bytes * samples))
head_bytes=$((header + $(soxi -r tape.wav) * bytes * 43 / 2))
rm -rf out
mkfifo slow
# (wine's script and loader keep the process: $! is the Windows program's.)
wine "$exe" --json -d out - <slow >win.json 2>win.err &
pid=$!
exec 3>slow
head -c "$head_bytes" tape.wav >&3
for _ in $(seq 1 150); do
  [ "$(wc -l <win.json)" -ge 2 ] && break
  sleep 0.2
done
sleep 1
kill -INT "$pid"
wait "$pid"
status=$?
if grep -q "interrupted: standard input heard to" win.err && [ -f out/HELLO.bin ] && [ -f out/NOTE.bin ] &&
   grep -q '"name": "NOTE      "' win.json && [ -z "$(ls -A out | grep '^\.')" ]; then
  pass "Ctrl-C during a slow standard input: HELLO and NOTE kept, $(grep interrupted win.err), status $status"
else
  fail "Ctrl-C during a slow standard input: status $status, $(cat win.err), $(ls -A out 2>/dev/null)"
fi
exec 3>&-

# ---- --listen through a sound server of the test's own.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR"
unset PULSE_SERVER
HOME=$XDG_RUNTIME_DIR setpriv --pdeathsig KILL pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  --use-pid-file=false --log-target=file:"$XDG_RUNTIME_DIR/log" --log-level=error \
  -L "module-native-protocol-unix auth-anonymous=1" -L "module-null-sink sink_name=tape" \
  -L "module-always-sink" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
if ! pactl info >/dev/null 2>&1; then
  fail "no PulseAudio daemon could start"
else
  pactl set-default-source tape.monitor
  pactl set-default-sink tape
  win --devices >devices.txt 2>devices.err
  status=$?
  if [ "$status" = 0 ] && grep -qi "monitor\|tape\|null" devices.txt; then
    pass "--devices: $(tr '\n' ';' <devices.txt)"
  else
    fail "--devices: status $status: $(cat devices.txt devices.err)"
  fi
  rm -rf out lin
  length=$(($(soxi -D tape.wav | cut -d. -f1) + 5))
  # Under wine the capture goes through wine's own audio thread and the
  # server: on a busy machine a stretch of a long block can come out changed
  # (seen here in BLOCKS, a 3,000-byte block, with the MME and the WASAPI host
  # alike). So: every program heard, as it ends; every ok image exact; a
  # damaged one named so and never taken for ok; and the kept audio decodes
  # to the very images the run wrote.
  win --listen --json --duration="$length" --save=live.flac -d out >win.json 2>win.err &
  pid=$!
  sleep 3
  paplay --device=tape --latency-msec=400 tape.wav
  wait "$pid"
  status=$?
  heard=$(python3 -c '
import json, sys
names = [json.loads(l)["name"].strip() for l in open("win.json")]
print(" ".join(sorted(set(names))))')
  # The images of the recording played, as the Linux program hears the file.
  rm -rf lin
  "$linux" -d lin tape.wav >/dev/null 2>&1
  wrong=""
  for name in HELLO NOTE BLOCKS TUNE; do
    if [ -f "out/$name.bin" ] && ! cmp -s "out/$name.bin" "lin/$name.bin"; then wrong="$wrong $name"; fi
  done
  if { [ "$status" = 0 ] || [ "$status" = 3 ]; } && [ "$heard" = "BLOCKS HELLO NOTE TUNE" ] &&
     [ -z "$wrong" ]; then
    pass "--listen: $heard heard, images $(ls out | tr '\n' ' ')(each ok one exact), status $status"
  else
    fail "--listen: status $status, heard '$heard', not exact:$wrong; $(cat win.err)"
  fi
  rm -rf saved
  "$linux" --json -d saved live.flac >/dev/null 2>&1
  if [ "$(images out)" = "$(images saved)" ]; then
    pass "--save: live.flac decodes to the images the run wrote"
  else
    fail "--save: $(images saved) against $(images out)"
  fi
fi

echo "$failed failed"
[ "$failed" = 0 ]
