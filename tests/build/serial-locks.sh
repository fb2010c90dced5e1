#!/usr/bin/env bash
# A test program removes, as it ends, the serial port lock files (Qt's, in the system's lock
# folder) of its own temporary folders whose owner has ended, as a killed program leaves them;
# a lock whose owner still runs, and another test program's, stay. The lock files are made here
# as Qt writes them (the owner's pid, its name and the machine's name, one a line).
#     serial-locks.sh <test program>
set -euo pipefail
program=$1
name=$(basename "$program")
locks=/run/lock
if [[ ! -d $locks || ! -w $locks ]]; then
  echo "SKIPPED: $locks cannot be written here"
  exit 0
fi

# shellcheck source=SCRIPTDIR/script-cases.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-cases.sh"

# An owner that has ended: a process that ran and was waited for.
sleep 0 &
ended=$!
wait "$ended"
# An owner that runs on.
sleep 300 &
running=$!
tag=$$-$RANDOM
planted=()
rows=()
trap 'kill "$running" 2>/dev/null || true; rm -f "${planted[@]}"' EXIT
# Each row: the folder the port's link is in, the owner, its name, and whether the lock stays.
while read -r folder owner owner_name stays; do
  lock="$locks/LCK..$(tr / _ <<<"${TMPDIR:-/tmp}/$folder-$tag$owner")_ttyStrip"
  printf '%s\n%s\n%s\n' "${!owner}" "$owner_name" "$(hostname)" >"$lock"
  planted+=("$lock")
  rows+=("$lock $owner $stays")
done <<ROWS
$name ended Glimora no
$name running sleep yes
other_program ended Glimora yes
ROWS

status=0
"$program" --gtest_filter=-* >/dev/null 2>&1 || status=$?
((status == 0)) || fail "$name ended with $status"
for row in "${rows[@]}"; do
  read -r lock owner stays <<<"$row"
  if [[ $stays == yes && ! -e $lock ]]; then
    fail "$lock (owner $owner) was removed"
  elif [[ $stays == no && -e $lock ]]; then
    fail "$lock (owner $owner) was left"
  fi
done

finish
