#!/usr/bin/env bash
# What the decoder hears: a recording of eight programs (800 to 1,150 bytes of
# pseudo-random payload each, made by tapetone, 16-bit at 44,100 Hz, a second
# of silence after each) distorted with sox, one distortion a row, each row
# decoded and its images compared with those of the clean recording. Prints
# per row the programs ok of 8, the damaged ones and of them those whose every
# byte is exact all the same (too careful), and the ok programs whose image is
# wrong (a wrong ok: there must be none), at 44,100 Hz and, for the noise and
# speed rows, after resampling to 11,025 Hz; then codecs over a dropout in each
# data block, and the eight files joined back to back.
# Usage: bench/decode/hearing.sh [BUILD]   (BUILD holds tapetone and tapetone-decode; default build)
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(mktemp -d /tmp/tapetone-hearing-XXXXXX)
trap 'rm -rf "$out"' EXIT
cd "$out"

python3 - <<'PY'
seed = 1977
def nxt():
    global seed
    seed = (seed * 1103515245 + 12345) % 2**32
    return seed >> 16
for p in range(8):
    length = 800 + nxt() % 351
    image = bytearray(258 + length)
    image[5:15] = b"HEAR%02d    " % p
    image[17] = 0x50
    image[18], image[19] = length & 0xFF, length >> 8
    for k in range(length):
        image[258 + k] = nxt() & 0xFF
    open("prog%d.bin" % p, "wb").write(image)
PY
parts=()
for p in 0 1 2 3 4 5 6 7; do
  "$build/tapetone" "prog$p.bin" >/dev/null
  sox -V1 -R "prog$p.wav" -b 16 "prog$p.16.wav" vol 0.7 pad 0 1
  parts+=("prog$p.16.wav")
done
sox -V1 -R "${parts[@]}" clean.wav
mkdir clean.d
"$build/tapetone-decode" -d clean.d clean.wav >/dev/null
[ "$(ls clean.d | wc -l)" = 8 ] || { echo "hearing: the clean recording is not 8 programs" >&2; exit 1; }
# The signal's RMS amplitude where it is not silent: of its first program.
rms=$(sox -V1 prog0.16.wav -n trim 0 8 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
echo "recording $(soxi -D clean.wav) s, 8 programs; signal RMS $rms dBFS"

# ROW LABEL FILE: the programs ok of 8, the damaged ones (and of them those
# with every byte exact) and the wrong oks in FILE.
row() {
  local d=row.d
  rm -rf "$d" && mkdir "$d"
  "$build/tapetone-decode" -d "$d" "$2" >/dev/null 2>&1 || true
  local ok=0 wrong=0 damaged=0 exact=0 f
  for f in "$d"/*.bin; do
    [ -e "$f" ] || continue
    case "$f" in
      *.damaged.bin)
        damaged=$((damaged + 1))
        ! cmp -s "$f" "clean.d/$(basename "$f" .damaged.bin).bin" || exact=$((exact + 1))
        continue
        ;;
    esac
    ok=$((ok + 1))
    cmp -s "$f" "clean.d/$(basename "$f")" || wrong=$((wrong + 1))
  done
  printf '%s: ok %d of 8, damaged %d (%d exact), wrong ok %d\n' "$1" "$ok" "$damaged" "$exact" \
    "$wrong"
}
# NOISE FILE SNR RATE: white noise over the whole band, SNR dB below the signal.
noisy() {
  local v
  v=$(awk -v r="$rms" -v s="$3" 'BEGIN { printf "%.6f", 10 ^ ((r - s) / 20) * sqrt(3) }')
  sox -V1 -R clean.wav -r "$4" base.wav
  sox -V1 -R -n -r "$4" -b 16 -c 1 noise.wav synth "$(soxi -D base.wav)" whitenoise vol "$v"
  sox -V1 -R -m base.wav noise.wav "$2"
}

for rate in 44100 11025; do
  for snr in 12 8 6 5 4; do
    noisy clean.wav n.wav "$snr" "$rate"
    row "$rate Hz, white noise $snr dB SNR" n.wav
  done
  for s in 0.80 0.82 0.85 0.88 0.90 1.10 1.12 1.15 1.18 1.20 1.22 1.25; do
    sox -V1 -R clean.wav -r "$rate" s.wav speed "$s"
    row "$rate Hz, speed $s" s.wav
  done
done
for band in 300-5000 500-5000; do
  sox -V1 -R clean.wav b.wav sinc "$band"
  row "band $band Hz" b.wav
done
for kbit in 128 64 48 32; do
  sox -V1 -R clean.wav -C "$kbit" m.mp3
  row "MP3 $kbit kbit/s" m.mp3
done
for q in 5 4 3 2 1 0; do
  sox -V1 -R clean.wav -C "$q" o.ogg
  row "Ogg Vorbis quality $q" o.ogg
done

# A dropout in each data block: 10 ms at 0.25 (12 dB down, well above the
# noise: every bit can be heard) or 0.05 of the level (26 dB, bits lost), 2 s
# before the data block's end (each data block lasts 3.5 s or more), then a codec.
for gain in 0.25 0.05; do
  parts=()
  for p in 0 1 2 3 4 5 6 7; do
    at=$(awk -v d="$(soxi -D "prog$p.16.wav")" 'BEGIN { printf "%.4f", d - 1 - 2 }')
    sox -V1 -R "prog$p.16.wav" a.wav trim 0 "$at"
    sox -V1 -R "prog$p.16.wav" b.wav trim "$at" 0.010 vol "$gain"
    sox -V1 -R "prog$p.16.wav" c.wav trim "$(awk -v t="$at" 'BEGIN { printf "%.4f", t + 0.010 }')"
    sox -V1 -R a.wav b.wav c.wav "prog$p.drop.wav"
    parts+=("prog$p.drop.wav")
  done
  sox -V1 -R "${parts[@]}" dropout.wav
  row "a dropout to $gain in each data block" dropout.wav
  for q in 4 3 2; do
    sox -V1 -R dropout.wav -C "$q" o.ogg
    row "Ogg Vorbis quality $q, a dropout to $gain in each data block" o.ogg
  done
  for kbit in 128 96 64; do
    sox -V1 -R dropout.wav -C "$kbit" m.mp3
    row "MP3 $kbit kbit/s, a dropout to $gain in each data block" m.mp3
  done
done
# The files that tapetone wrote, joined back to back (sox a.wav b.wav ...): each
# block's last cycle followed at once by the next file's leader.
sox -V1 -R prog0.wav prog1.wav prog2.wav prog3.wav prog4.wav prog5.wav prog6.wav prog7.wav joined.wav
row "8 files joined back to back" joined.wav
sox -V1 -R joined.wav -C 3 o.ogg vol 0.7
row "8 files joined back to back, Ogg Vorbis quality 3" o.ogg
