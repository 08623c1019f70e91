# Shared by the scripts: where the cache lives, and how progress is shown.
cache=${KORVALE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvale-bootstrapper}
step() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# The cores this process may run on: taskset and CPU sets limit them (OMP_NUM_THREADS, which nproc obeys, does not).
usable_cores() { /usr/bin/python3 -c 'import os; print(len(os.sched_getaffinity(0)))'; }

# End-to-end test workers for a run on CORES cores: one a core, no more than the available memory holds at
# WORKER_MIB each (a worker's wineserver, display, local service and the programs under test at their peak).
test_workers() {
    local cores=$1 worker_mib=1536 available
    available=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
    local fit=$((available / worker_mib))
    [ "$fit" -ge 1 ] || fit=1
    echo $((cores < fit ? cores : fit))
}
