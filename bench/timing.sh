# timing.sh -- sourced by the loader's bench scripts: clock readings, the
# small sums over them, and the peer's job.
#
# now            the clock, in seconds with nanoseconds
# sub A B        A - B, to the millisecond
# div A B        A / B, to two places
# median         the median of the numbers on standard input, one a line
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# peer_sql ROWS OUT  the script sqlite3 runs for the loader's job: the rows
# (word, unit separator, length character, record separator) into a table
# with a unique index on the word and an index on (length, word), in one
# transaction, then the words read out into OUT ordered by length and word.
# Run twice on one database, the second run finds every word there.
peer_sql() {
    printf '%s\n' "CREATE TABLE IF NOT EXISTS words(word TEXT, length TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS widx ON words(word);
CREATE INDEX IF NOT EXISTS lenidx ON words(length, word);
CREATE TEMP TABLE staging(word TEXT, length TEXT);
.mode ascii
.import $1 staging
BEGIN;
INSERT OR IGNORE INTO words SELECT word, length FROM staging;
COMMIT;
.output $2
SELECT word FROM words ORDER BY length, word;"
}
