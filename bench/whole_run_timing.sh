# Sourced by the whole-program benchmarks: times runs of a command and takes medians. Needs $work, a
# folder of the caller's.

# time_of NAME COMMAND...: wall and CPU (user + system) seconds of one run, its output kept quiet (the
# last run's in last-NAME.txt); a failing run ends the benchmark.
time_of() {
  local name=$1 times
  shift
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" >"$work/last-$name.txt" 2>&1; } 2>&1 ) ||
    { cat "$work/last-$name.txt" >&2; exit 1; }
  read -r wall user system <<<"$times"
  echo "$wall" >>"$work/wall-$name.txt"
  awk -v u="$user" -v s="$system" 'BEGIN { print u + s }' >>"$work/cpu-$name.txt"
  awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN { print w - u - s }' >>"$work/over-$name.txt"
}
# median KIND NAME: the median of the wall, cpu or over (wall less CPU) times of NAME.
median() { sort -g "$work/$1-$2.txt" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
