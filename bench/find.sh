#!/usr/bin/env bash
# bench/find.sh [list] [runs] -- the finder's searches beside grep -x on the
# same jobs, in the same run.
#
# Loads the list (default american-english-insane) with qvfl into a word
# file and takes its largest length group. Then:
#
#   find_bench   the full-screen search behind a mask (getwords on the
#                headless console, page prompts answered by fed keys), a
#                mask that knows the second and the last but one letter of
#                the group's middle word; Google Benchmark, in process
#   mask         the shell search "qvf MASK" with that mask, as a whole
#                process, beside grep -xiE of the same mask over the list
#   anagram      "qvf -a LETTERS" with the letters of the middle word of
#                eight letters, beside grep -xiE '[LETTERS]{8}'
#   regex        "qvf -e RE" beside grep -xiE RE, for two expressions
#   run          "qvf %ING", a mask with a run of letters over every length,
#                beside grep -xiE '[a-z]*ING'
#   means        "qvf -m river '????'" over the meanings database, its time
#                and the most memory a run took (wanted: under 30 ms, 16 MiB)
#
# grep runs in the C locale, byte by byte, as the word file is plain ASCII;
# its output goes to a file (grep stops at the first match when it writes to
# /dev/null). The processes are started by spawn_time (posix_spawn, no
# shell in between) alternately, runs times each (default 21), and the
# medians are compared; /bin/true, timed the same way, shows what starting
# any process costs on the machine. grep counts a few more lines than the
# finder finds words, since the list holds some words in two spellings of
# case and grep's letter classes do not cut words as the loader does; the
# anagram's class admits far more than the anagrams.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
need_packages "the benchmark of the searches" "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" wamerican-insane
list=${1:-/usr/share/dict/american-english-insane}
runs=${2:-21}
build=build-bench
configure bench
cmake --build $build -j"$(nproc)" --target qvfl qvf find_bench spawn_time >/dev/null
qvf=$repo/$build/bin/qvf
work=$(mktemp -d /tmp/qvbXXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$repo/$build/bin/qvfl" "$list" -fwords >/dev/null)
export LC_ALL=C

# The offset table: the last 100 bytes, 25 little-endian int32.
size=$(stat -c %s "$work/words")
read -r -a offs <<<"$(tail -c 100 "$work/words" | od -An -v -t d4 | tr -s ' \n' ' ')"
# Group k: its first byte and its number of words (the group at offset 0
# has a 0 entry like the lengths without words: it is the first word's).
first=$(head -c 25 "$work/words" | tr '\0' '\n' | head -1)
group() {
    local k=$1 start=${offs[$1]} end=$((size - 100)) j
    if [ "$start" -eq 0 ] && [ "$k" -ne "${#first}" ]; then echo "0 0"; return; fi
    for j in $(seq $((k + 1)) 24); do
        if [ "${offs[$j]}" -ne 0 ]; then end=${offs[$j]}; break; fi
    done
    echo "$start $(((end - start) / (k + 1)))"
}
middle() { # the middle word of the group of $1 letters
    local g
    read -r -a g <<<"$(group "$1")"
    dd if="$work/words" bs=1 skip=$((g[0] + (g[1] / 2) * ($1 + 1))) count="$1" 2>/dev/null
}
best=0 bestn=0
for k in $(seq 2 24); do
    read -r -a g <<<"$(group "$k")"
    if [ "${g[1]}" -gt "$bestn" ]; then best=$k bestn=${g[1]}; fi
done
mid=$(middle "$best")
mask="*${mid:1:1}$(printf '%*s' $((best - 4)) '' | tr ' ' '*')${mid:best-2:1}*"
pat="[a-z]${mid:1:1}[a-z]{$((best - 4))}${mid:best-2:1}[a-z]"
echo "largest group: $bestn words of $best letters; mask $mask; grep -xiE '$pat'"

"$repo/$build/bin/find_bench" "$work/words" "$mask" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=console 2>/dev/null | tee "$work/bench.out"
finder_us=$(awk '/BM_getwords_median/ { print $2 }' "$work/bench.out")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spawn=$repo/$build/bin/spawn_time
# compare NAME WANT "QVF ARGS..." "GREP PATTERN": medians, counts and ratio.
compare() {
    local name=$1 want=$2 pattern=$4 q g
    local -a args
    read -r -a args <<<"$3"
    read -r q g < <("$spawn" "$runs" "$work/q.out" "$qvf" -w "$work/words" "${args[@]}" \
        ::: "$work/g.out" grep -xiE "$pattern" "$list")
    awk -v n="$name" -v a="qvf $3" -v p="grep -xiE '$pattern'" -v q="$q" -v g="$g" -v w="$want" \
        -v qn="$(wc -l < "$work/q.out")" -v gn="$(wc -l < "$work/g.out")" 'BEGIN {
        printf "%-8s %-28s %8d us  %6d words\n", n, a, q, qn
        printf "%-8s %-28s %8d us  %6d lines\n", "", p, g, gn
        printf "%-8s grep / qvf %6.1f  (wanted at least %s)\n", "", g / q, w }'
}

echo "shell searches, whole processes, medians of $runs runs:"
echo "/bin/true                             $("$spawn" "$runs" "$work/t.out" /bin/true) us  (starting a process)"
compare mask 10 "$mask" "$pat"
ana=$(middle 8)
compare anagram 5 "-a $ana" "[$ana]{8}"
compare regex 1 "-e XO.*" "XO.*"
compare regex 1 "-e .*ING" ".*ING"
compare run 5 "%ING" "[a-z]*ING"

if [ -r "${WNSEARCHDIR:-/usr/share/wordnet}/index.noun" ]; then
    read -r m_us m_kb < <("$spawn" -m "$runs" "$work/m.out" "$qvf" -m river '????')
    echo "means    qvf -m river '????'        $m_us us  $(wc -l < "$work/m.out") words, $m_kb KiB at most"
    echo "         (wanted under 30000 us and 16384 KiB)"
else
    echo "means    no meanings database (the package wordnet-base): not timed"
fi

grep_us=$("$spawn" 11 "$work/grep.out" grep -xiE "$pat" "$list")
awk -v f="$finder_us" -v g="$grep_us" 'BEGIN {
    printf "full-screen search %10.1f us (median, in process)\ngrep -x            %10.1f us (median of 11, process included)\ngrep / finder      %10.1f\n", f, g, g / f }'
