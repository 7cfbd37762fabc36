# timing.sh -- sourced by the bench scripts: clock readings and the small
# sums over them.
#
# now            the clock, in seconds with nanoseconds
# sub A B        A - B, to the millisecond
# div A B        A / B, to two places
# median         the median of the numbers on standard input, one a line
now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
