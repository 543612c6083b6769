#!/usr/bin/env bash
# The CPU cost of tapetone-decode --listen per second of audio: a PulseAudio
# daemon of its own with a null sink, a recording of programs played into it in
# real time, and the listener's user and system time (getrusage of the child)
# over the run, beside the cost of hearing the same recording from a file and of
# the server's own recording client (parec) over the same time.
# Usage: bench/decode/listen_cpu.sh [SECONDS]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPETONE_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target tapetone tapetone-decode >/dev/null
work=$(mktemp -d /tmp/tapetone-listen-bench-XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill -9 "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work HOME=$work
unset PULSE_SERVER PULSE_SOURCE
pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=false --log-level=error \
  --log-target=file:"$work/log" -L "module-native-protocol-unix auth-anonymous=1" \
  -L "module-null-sink sink_name=tape" &
server=$!
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

# A recording as long as the run: the example over and over, 16-bit.
cp examples/hello.bin "$work/hello.bin"
build-bench/tapetone "$work/hello.bin" >/dev/null
sox -R "$work/hello.wav" -b 16 "$work/tape.wav" repeat $((seconds / 8 + 1)) trim 0 "$seconds"

# user+sys seconds of a command and its children, by getrusage.
cost() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %.3f" % (r.ru_utime, r.ru_stime))' "$@"
}
paplay --device=tape "$work/tape.wav" &
player=$!
read -r lu ls < <(cost build-bench/tapetone-decode --listen --device=tape.monitor -n \
  --duration="$seconds")
wait "$player"
read -r fu fs < <(cost build-bench/tapetone-decode -n "$work/tape.wav")
read -r pu ps < <(cost timeout "$seconds" parec -d tape.monitor --format=float32le)
awk -v s="$seconds" -v lu="$lu" -v ls="$ls" -v fu="$fu" -v fs="$fs" -v pu="$pu" -v ps="$ps" 'BEGIN {
  printf "--listen          %.2f ms of CPU per second of audio (user %.2f, system %.2f)\n",
    (lu + ls) * 1000 / s, lu * 1000 / s, ls * 1000 / s
  printf "the same, a file  %.2f ms per second of audio\n", (fu + fs) * 1000 / s
  printf "parec, no decoder %.2f ms per second of audio\n", (pu + ps) * 1000 / s }'
