# Sourced by the whole-program benchmarks: times runs of a command and takes medians. Needs $work, a
# folder of the caller's, and $run_times, the build's bench/rv_run_times.

# time_of NAME COMMAND...: wall and CPU (user + system) seconds of one run, to the microsecond, its output
# kept quiet (the last run's in last-NAME.txt); a failing run ends the benchmark.
time_of() {
  local name=$1 times
  shift
  times=$("$run_times" "$work/last-$name.txt" "$@") || { cat "$work/last-$name.txt" >&2; exit 1; }
  read -r wall cpu <<<"$times"
  echo "$wall" >>"$work/wall-$name.txt"
  echo "$cpu" >>"$work/cpu-$name.txt"
  awk -v w="$wall" -v c="$cpu" 'BEGIN { print w - c }' >>"$work/over-$name.txt"
}
# median KIND NAME: the median of the wall, cpu or over (wall less CPU) times of NAME.
median() { sort -g "$work/$1-$2.txt" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
