#!/usr/bin/env bash
# bench/load.sh [runs] -- time the loader beside sqlite3 and sort -u on the
# same word lists, in the same run.
#
# For each of american-english-huge and american-english-insane:
#   qvfl new    load into a new database, word file rebuilt
#   qvfl again  load the same list into that database (nothing new)
#   sqlite3 new / again   the same job: insert-or-ignore into a table with a
#               unique index on the word and an index on (length, word), in
#               one transaction, then the words read out ordered by length
#               and word (the staging table is the words as the loader cuts
#               them from the list, one row per occurrence)
#   sort -u     the words sorted and made unique
#   qvfl nosync new / again   the loader built without its syncs (QV_NO_SYNC):
#               what the commits' syncs cost
# Prints the median of each over the runs (default 3), the ratios to
# sqlite3, and the peak memory of qvfl. QV_LISTS=insane times one list only.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
need_packages "the benchmark of the loader" "${BUILD_PACKAGES[@]}" sqlite3 time wamerican-huge wamerican-insane
configure default -B build-load
cmake --build build-load -j"$(nproc)" --target qvfl >/dev/null
configure default -B build-nosync -DQV_NO_SYNC=ON
cmake --build build-nosync -j"$(nproc)" --target qvfl >/dev/null
runs=${1:-3}
qvfl=$repo/build-load/bin/qvfl
nosync=$repo/build-nosync/bin/qvfl
work=$(mktemp -d /tmp/qvbXXXXXX)
trap 'rm -rf "$work"' EXIT

. bench/timing.sh

for name in ${QV_LISTS:-huge insane}; do
    list=/usr/share/dict/american-english-$name
    # The words as the loader cuts them: letters only, upper case, two to
    # 24 letters (a longer run is no word).
    tr -cs 'A-Za-z' '\n' < "$list" | tr 'a-z' 'A-Z' |
        awk 'length($0) >= 2 && length($0) <= 24 { printf "%s\037%c\036", $0, length($0) + 32 }' > "$work/$name.rows"
    # Unit and record separators: the length characters include '"' and ','.
    tr '\036' '\n' < "$work/$name.rows" | cut -d "$(printf '\037')" -f1 > "$work/$name.words"
    distinct=$(sort -u "$work/$name.words" | wc -l)

    : > "$work/t.qn"; : > "$work/t.qa"; : > "$work/t.sn"; : > "$work/t.sa"; : > "$work/t.su"; : > "$work/mem"
    : > "$work/t.nn"; : > "$work/t.na"
    for r in $(seq "$runs"); do
        d=$work/q$r
        mkdir -p "$d"
        t0=$(now)
        (cd "$d" && /usr/bin/time -f %M -o "$work/mem.$r" "$qvfl" "$list" -fwords >/dev/null)
        t1=$(now)
        (cd "$d" && "$qvfl" "$list" -fwords >/dev/null)
        t2=$(now)
        cat "$work/mem.$r" >> "$work/mem"
        sub $t1 $t0 >> "$work/t.qn"
        sub $t2 $t1 >> "$work/t.qa"

        d=$work/n$r
        mkdir -p "$d"
        t0=$(now)
        (cd "$d" && "$nosync" "$list" -fwords >/dev/null)
        t1=$(now)
        (cd "$d" && "$nosync" "$list" -fwords >/dev/null)
        t2=$(now)
        sub $t1 $t0 >> "$work/t.nn"
        sub $t2 $t1 >> "$work/t.na"
        rm -rf "$work/q$r" "$work/n$r"

        db=$work/s$r.db
        rm -f "$db"
        sql=$(peer_sql "$work/$name.rows" "$work/s$r.out")
        t0=$(now)
        sqlite3 "$db" <<<"$sql"
        t1=$(now)
        sqlite3 "$db" <<<"$sql"
        t2=$(now)
        sub $t1 $t0 >> "$work/t.sn"
        sub $t2 $t1 >> "$work/t.sa"

        t0=$(now)
        sort -u "$work/$name.words" > "$work/sorted"
        t1=$(now)
        sub $t1 $t0 >> "$work/t.su"
    done
    qn=$(median < "$work/t.qn"); qa=$(median < "$work/t.qa")
    sn=$(median < "$work/t.sn"); sa=$(median < "$work/t.sa"); su=$(median < "$work/t.su")
    mem=$(median < "$work/mem")
    nn=$(median < "$work/t.nn"); na=$(median < "$work/t.na")
    echo "american-english-$name: $(wc -l < "$work/$name.words") words cut, $distinct distinct, $runs runs, medians in seconds"
    printf '  qvfl new     %8.3f   ratio to sqlite3 %s\n' "$qn" "$(div "$qn" "$sn")"
    printf '  qvfl again   %8.3f   ratio to sqlite3 %s\n' "$qa" "$(div "$qa" "$sa")"
    printf '  sqlite3 new  %8.3f\n  sqlite3 again%8.3f\n  sort -u      %8.3f\n' "$sn" "$sa" "$su"
    printf '  qvfl nosync new   %8.3f   (the syncs: %s s)\n' "$nn" "$(sub "$qn" "$nn")"
    printf '  qvfl nosync again %8.3f   (the syncs: %s s)\n' "$na" "$(sub "$qa" "$na")"
    printf '  qvfl peak memory %d KiB\n' "$mem"
done
