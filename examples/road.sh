#!/usr/bin/env bash
# Runs the document road against the test servers and cleans up after it:
#   road.sh EXAMPLE RMSERVER DRIVER [SIZE...]
# starts the resource-manager program RMSERVER on a loopback port, writes a temporary DSN "ZORDEMO"
# of the test library server (the ODBC driver DRIVER) whose world points at that port, runs
# EXAMPLE once per SIZE (bytes of content; 1024 when none is given), stops the resource manager
# and checks that it holds one object per run with the bytes of all runs together.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 EXAMPLE RMSERVER DRIVER [SIZE...]" >&2
  exit 2
fi
example=$(realpath "$1")
rmserver=$(realpath "$2")
driver=$(realpath "$3")
shift 3
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024)

work=$(mktemp -d "${TMPDIR:-/tmp}/zorroad-XXXXXX")
rm_pid=
cleanup() {
  if [ -n "$rm_pid" ]; then kill "$rm_pid" 2>/dev/null || true; wait "$rm_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The resource manager: its first line names its port; it stops when its standard input ends.
coproc RM { exec "$rmserver"; }
rm_pid=$RM_PID
exec {rm_out}<&"${RM[0]}" {rm_in}>&"${RM[1]}"
eval "exec ${RM[0]}<&- ${RM[1]}>&-"
read -r word port <&"$rm_out" || true
if [ "${word:-}" != port ] || [ -z "${port:-}" ]; then
  echo "road: the resource manager did not start" >&2
  exit 1
fi
echo "resource manager listening on 127.0.0.1:$port"

cat > "$work/odbcinst.ini" <<INI
[ODBC]
Trace = No

[ZORLS]
Description = test library server
Driver = $driver
DontDLClose = 1
FileUsage = 1
INI
cat > "$work/odbc.ini" <<INI
[ZORDEMO]
Driver = ZORLS
Description = the document road's library server
ResourceManager = 127.0.0.1:$port
INI

# A password of this run only; the library server's world takes the first connect's.
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
total=0
for size in "${sizes[@]}"; do
  echo "== document road, $size bytes"
  (cd "$work" && ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" ZOR_PASSWORD="$password" \
     "$example" ZORDEMO roaduser "$size")
  total=$((total + size))
done

# Stop the resource manager and compare what it holds with what the runs stored.
exec {rm_in}>&-
read -r summary <&"$rm_out" || summary=""
wait "$rm_pid" || { echo "road: the resource manager failed" >&2; exit 1; }
rm_pid=
expected="objects ${#sizes[@]} bytes $total"
echo "resource manager stopped: $summary"
if [ "$summary" != "$expected" ]; then
  echo "road: the resource manager holds \"$summary\", expected \"$expected\"" >&2
  exit 1
fi
