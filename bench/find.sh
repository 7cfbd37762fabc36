#!/usr/bin/env bash
# bench/find.sh [list] -- the finder's search beside grep -x on the same job.
#
# Loads the list (default american-english-insane) with qvfl into a word
# file, takes its largest length group, and searches it with a mask that
# knows the second and the last but one letter of the group's middle word
# (find_bench, the code behind the mask on the headless console). grep -x
# then searches the list itself for the same words: the pattern has a
# letter class for each "*" and ignores case, as the loader folds it; it
# runs in the C locale, byte by byte, as the word file is plain ASCII.
# Prints the median time of each and the ratio.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" wamerican-insane
list=${1:-/usr/share/dict/american-english-insane}
configure build-bench -DQV_BENCH=ON -DQV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench -j"$(nproc)" --target qvfl find_bench >/dev/null
work=$(mktemp -d /tmp/qvbXXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$repo/build-bench/bin/qvfl" "$list" -fwords >/dev/null)

# The offset table: the last 100 bytes, 25 little-endian int32.
size=$(stat -c %s "$work/words")
read -r -a offs <<<"$(tail -c 100 "$work/words" | od -An -v -t d4 | tr -s ' \n' ' ')"
best=0 bestn=0
for k in $(seq 2 24); do
    [ "${offs[$k]}" -eq 0 ] && continue
    end=$((size - 100))
    for j in $(seq $((k + 1)) 24); do
        if [ "${offs[$j]}" -ne 0 ]; then end=${offs[$j]}; break; fi
    done
    n=$(((end - offs[k]) / (k + 1)))
    if [ "$n" -gt "$bestn" ]; then best=$k bestn=$n; fi
done
# The middle word of the group.
mid=$(dd if="$work/words" bs=1 skip=$((offs[best] + (bestn / 2) * (best + 1))) count="$best" 2>/dev/null)
mask="*${mid:1:1}$(printf '%*s' $((best - 4)) '' | tr ' ' '*')${mid:best-2:1}*"
pat="[a-z]${mid:1:1}[a-z]{$((best - 4))}${mid:best-2:1}[a-z]"
echo "largest group: $bestn words of $best letters; mask $mask; grep -xiE '$pat'"

"$repo/build-bench/bin/find_bench" "$work/words" "$mask" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=console 2>/dev/null | tee "$work/bench.out"
finder_us=$(awk '/BM_getwords_median/ { print $2 }' "$work/bench.out")

now() { date +%s%N; }
: > "$work/grep.t"
for r in $(seq 11); do
    t0=$(now)
    LC_ALL=C grep -xiE "$pat" "$list" > "$work/grep.out" || true
    t1=$(now)
    echo $(((t1 - t0) / 1000)) >> "$work/grep.t"
done
grep_us=$(sort -n "$work/grep.t" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "grep -x matches: $(wc -l < "$work/grep.out") lines of the list"
awk -v f="$finder_us" -v g="$grep_us" 'BEGIN {
    printf "finder search %10.1f us (median)\ngrep -x       %10.1f us (median of 11, process included)\ngrep / finder %10.1f\n", f, g, g / f }'
