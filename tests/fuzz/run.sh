#!/usr/bin/env bash
# Fuzzes the file analysis: damaged files of every format the program reads, each analysed by
# `kestal-bench analyse` from a sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer by
# default). Seeds are made by sox and ffmpeg; each case is a seed with bytes flipped by zzuf,
# cut short, or with a header field set to an extreme. Every file must end, refused or finished,
# within 10 s + 2 s per MB (the time from the file's start to the list moving on, as the bench
# reports it; a process still running after 60 s + 2 s per MB is killed and counts as a hang),
# without a sanitizer report or a crash. Run it by hand before changing a reader; it is not part
# of the test suite.
#
#   tests/fuzz/run.sh MINUTES [asan|release|tsan] [PARALLEL]
#
# Prints the counts at the end; every file that failed is kept, with its output, in the folder
# named there.
set -euo pipefail

minutes=${1:?usage: tests/fuzz/run.sh MINUTES [asan|release|tsan] [PARALLEL]}
config=${2:-asan}
parallel=${3:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)

build_dir=$(bash "$root/scripts/build.sh" "$config")
bench="$build_dir/bench/kestal-bench"
work=$(mktemp -d /tmp/kestal-fuzz-XXXXXX)
found="$work/found"
mkdir -p "$work/seeds" "$found"
echo "fuzzing for $minutes min with $bench; cases and findings in $work" >&2

# --- seeds: short, so that a run takes about a second even under the sanitizers
s="$work/seeds"
tone="synth 0.6 sine 997 sine 440 gain -6"
sox -n -r 48000 -c 2 -b 16 "$s/pcm16.wav" $tone
sox -n -r 44100 -c 2 -b 24 "$s/pcm24.wav" $tone
sox -n -r 48000 -c 2 -b 32 -e floating-point "$s/float.wav" $tone
sox -n -r 48000 -c 6 -b 16 "$s/six.wav" synth 0.3 sine 997
sox -n -r 48000 -c 2 -b 16 "$s/pcm16.aiff" $tone
sox -n -r 96000 -c 1 -b 24 "$s/mono.aiff" synth 0.3 sine 997
sox -n -r 48000 -c 2 -b 16 "$s/tone.flac" $tone
sox -n -r 44100 -c 1 -b 24 "$s/mono.flac" synth 0.3 sine 997
sox -n -r 48000 -c 2 "$s/tone.ogg" $tone
ffmpeg -nostdin -v error -i "$s/pcm16.wav" -c:a libmp3lame -b:a 128k "$s/tone.mp3"
ffmpeg -nostdin -v error -i "$s/pcm24.wav" -c:a libmp3lame -q:a 6 "$s/vbr.mp3"
ffmpeg -nostdin -v error -i "$s/pcm16.wav" -c:a aac "$s/tone.m4a"
ffmpeg -nostdin -v error -i "$s/pcm16.wav" -c:a aac "$s/tone.aac"
ffmpeg -nostdin -v error -i "$s/pcm16.wav" -c:a pcm_s16le "$s/tone.mov"
ffmpeg -nostdin -v error -i "$s/pcm16.wav" -c:a alac "$s/alac.m4a"
seeds=("$s"/*)

# --- one case: a damaged copy of a seed
make_case() # seed number out
{
    local seed=$1 n=$2 out=$3 size
    size=$(stat -c %s "$seed")
    case $((n % 8)) in
    0) head -c $((RANDOM * 32768 % size + 1)) "$seed" > "$out" ;;                           # cut short
    1) cp "$seed" "$out"                                                                    # a header field to an extreme
       local at=$(( (RANDOM % 24) * 4 + RANDOM % 4 )) value
       value=$(printf '\\x%02x' $(( (RANDOM % 4 == 0) ? 0x80 : (RANDOM % 2) * 0xff )))
       printf "${value}${value}${value}${value}" | dd of="$out" bs=1 seek=$at conv=notrunc status=none ;;
    *) local ratios=(0.0002 0.001 0.004 0.02 0.1)
       zzuf -s "$n" -r "${ratios[$((n % 5))]}" cat "$seed" > "$out" ;;                     # bytes flipped
    esac
}

# --- one run: prints finished, refused, hang, slow, sanitizer or crash
run_case() # file
{
    local file=$1 mb bound wall rc=0
    mb=$(( $(stat -c %s "$file") / 1048576 ))
    bound=$(( 10 + 2 * mb ))
    mkdir -p "$file.home"
    HOME="$file.home" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout -s KILL $(( 60 + 2 * mb )) "$bench" analyse "$file" > "$file.out" 2> "$file.err" || rc=$?
    rm -rf "$file.home"
    wall=$(sed -n 's/.*"wall_s": \([0-9.]*\).*/\1/p' "$file.out")
    if grep -q -e "runtime error:" -e "ERROR: AddressSanitizer" -e "WARNING: ThreadSanitizer" "$file.err"; then
        echo sanitizer
    elif [ $rc -eq 137 ]; then
        echo hang
    elif [ -n "$wall" ] && awk -v w="$wall" -v b="$bound" 'BEGIN { exit !(w > b) }'; then
        echo slow
    elif [ $rc -eq 0 ] && grep -q '"finished": true' "$file.out"; then
        echo finished
    elif [ $rc -eq 1 ] && grep -q ': refused: ' "$file.err"; then
        sed -n 's/^.*: refused: //p' "$file.err" | sed 's/[0-9][0-9.]*/N/g' >> "$work/reasons"
        echo refused
    else
        echo crash
    fi
}

# From here on a failing tool fails one case, never the campaign.
set +e
deadline=$(( $(date +%s) + minutes * 60 ))
declare -A counts=([finished]=0 [refused]=0 [hang]=0 [slow]=0 [sanitizer]=0 [crash]=0)
tried=0
n=0
while [ "$(date +%s)" -lt $deadline ]; do
    pids=(); files=()
    for ((j = 0; j < parallel; ++j)); do
        seed=${seeds[$((n % ${#seeds[@]}))]}
        file="$work/case-$n.${seed##*.}"
        make_case "$seed" "$n" "$file"
        ( run_case "$file" > "$file.verdict" ) &
        pids+=($!); files+=("$file")
        n=$((n + 1))
    done
    for ((j = 0; j < ${#pids[@]}; ++j)); do
        wait "${pids[$j]}" || true
        f=${files[$j]}
        verdict=$(cat "$f.verdict" 2> /dev/null)
        [ -n "${counts[$verdict]+known}" ] || verdict=crash
        counts[$verdict]=$(( ${counts[$verdict]} + 1 ))
        tried=$((tried + 1))
        case $verdict in
        finished|refused) rm -f "$f" "$f.out" "$f.err" "$f.verdict" ;;
        *) mv "$f" "$f.out" "$f.err" "$found/"; rm -f "$f.verdict"; echo "$verdict: $found/$(basename "$f")" >&2 ;;
        esac
    done
done

echo "files tried: $tried"
for k in finished refused hang slow sanitizer crash; do
    echo "$k: ${counts[$k]}"
done
echo "refusals by reason:"
[ -f "$work/reasons" ] && sort "$work/reasons" | uniq -c | sort -rn | sed 's/^/  /'
echo "kept in: $found"
[ $((counts[hang] + counts[slow] + counts[sanitizer] + counts[crash])) -eq 0 ]
