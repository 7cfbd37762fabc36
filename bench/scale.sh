#!/usr/bin/env bash
# bench/scale.sh [size...] -- how the loader's time grows with the list:
# synthetic lists of distinct words, in random and in sorted order, loaded
# into a new database beside sqlite3 doing the same job, in the same run.
#
# The words are made up with the lengths and the letters of
# american-english-insane (installed when missing): the length of each word
# drawn from that list's lengths (2 to 24 letters, as the loader cuts its
# words), each letter from its letter frequencies, the same words every time
# (a fixed seed), each once. Sizes default to 250000 1000000 4000000.
# For each size and order, runs pairs (QV_RUNS, default 3) of
#   qvfl     the list into a new database, the word file written
#   sqlite3  the same job: insert-or-ignore into a table with a unique index
#            on the word and an index on (length, word), in one transaction,
#            then the words read out ordered by length and word
# one after the other, and prints the medians: the seconds of each, their
# ratio, the loader's time per word and its peak memory.
# QVFL=path times that build of the loader instead of this tree's.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
need_packages "the scale benchmark of the loader" "${BUILD_PACKAGES[@]}" sqlite3 time wamerican-insane
if [ -z "${QVFL:-}" ]; then
    configure default -B build-load
    cmake --build build-load -j"$(nproc)" --target qvfl >/dev/null
fi
qvfl=${QVFL:-$repo/build-load/bin/qvfl}
runs=${QV_RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250000 1000000 4000000)
work=$(mktemp -d /tmp/qvsXXXXXX)
trap 'rm -rf "$work"' EXIT

. bench/timing.sh

# The lengths and letters of the insane list's words, as the loader cuts
# them: a line "L count" per length, then "letter count" per letter.
tr -cs 'A-Za-z' '\n' < /usr/share/dict/american-english-insane | tr 'A-Z' 'a-z' |
    awk 'length($0) >= 2 {
             n = length($0); if (n > 24) n = 24
             len[n]++
             for (i = 1; i <= n; i++) let[substr($0, i, 1)]++
         }
         END { for (n in len) print "L", n, len[n]; for (c in let) print "C", c, let[c] }' > "$work/mix"

for size in "${sizes[@]}"; do
    # Distinct words in the order they are drawn (random), and sorted.
    awk -v want="$size" '
        $1 == "L" { nl++; lv[nl] = $2; lw[nl] = $3; ltot += $3 }
        $1 == "C" { nc++; cv[nc] = $2; cw[nc] = $3; ctot += $3 }
        END {
            # Cumulative tables, searched by bisection.
            for (i = 1; i <= nl; i++) { s += lw[i]; lc[i] = s / ltot }
            s = 0
            for (i = 1; i <= nc; i++) { s += cw[i]; cc[i] = s / ctot }
            srand(20261231)
            while (made < want) {
                n = lv[pick(lc, nl)]
                w = ""
                for (k = 0; k < n; k++) w = w cv[pick(cc, nc)]
                if (w in seen) continue
                seen[w] = 1
                print w
                made++
            }
        }
        function pick(c, m,    lo, hi, mid, r) {
            r = rand(); lo = 1; hi = m
            while (lo < hi) { mid = int((lo + hi) / 2); if (c[mid] < r) lo = mid + 1; else hi = mid }
            return lo
        }' "$work/mix" > "$work/random.txt"
    LC_ALL=C sort "$work/random.txt" > "$work/sorted.txt"
    # sqlite3's rows: the word upper-cased, unit separator, the length
    # character the loader stores, record separator.
    tr 'a-z' 'A-Z' < "$work/random.txt" |
        awk '{ printf "%s\037%c\036", $0, length($0) + 32 }' > "$work/random.rows"
    LC_ALL=C sort "$work/random.txt" | tr 'a-z' 'A-Z' |
        awk '{ printf "%s\037%c\036", $0, length($0) + 32 }' > "$work/sorted.rows"
    for order in random sorted; do
        : > "$work/t.q"; : > "$work/t.s"; : > "$work/mem"
        for r in $(seq "$runs"); do
            d=$work/q
            rm -rf "$d"
            mkdir "$d"
            t0=$(now)
            (cd "$d" && /usr/bin/time -f %M -o "$work/mem.1" "$qvfl" "$work/$order.txt" -fwords >/dev/null)
            t1=$(now)
            sub $t1 $t0 >> "$work/t.q"
            cat "$work/mem.1" >> "$work/mem"
            rm -rf "$d"

            db=$work/s.db
            rm -f "$db"
            sql=$(peer_sql "$work/$order.rows" "$work/s.out")
            t0=$(now)
            sqlite3 "$db" <<<"$sql"
            t1=$(now)
            sub $t1 $t0 >> "$work/t.s"
            rm -f "$db" "$work/s.out"
        done
        q=$(median < "$work/t.q"); s=$(median < "$work/t.s"); mem=$(median < "$work/mem")
        printf '%9d words %-6s  qvfl %8.3f s  sqlite3 %8.3f s  ratio %5s  %6.2f us/word  peak %d KiB  (%d runs)\n' \
            "$size" "$order" "$q" "$s" "$(div "$q" "$s")" "$(awk -v a="$q" -v n="$size" 'BEGIN { print a * 1e6 / n }')" \
            "$mem" "$runs"
    done
done
