#!/usr/bin/env bash
# The runtime target (what scripts/run builds) brings everything that lands in the program
# folder, and no test or benchmark.
set -euo pipefail
build=$1
cd "$build"

# Everything the runtime target depends on, directly or not: walks the build graph one level
# per ninja call.
declare -A seen=()
frontier=(GlimoraRuntime)
while [ ${#frontier[@]} -gt 0 ]; do
  next=()
  while read -r node; do
    if [ -z "${seen[$node]+x}" ]; then
      seen[$node]=1
      next+=("$node")
    fi
  done < <(ninja -t query "${frontier[@]}" |
             awk '/^  input:/ { inputs = 1; next } /^  outputs:/ { inputs = 0; next }
                  inputs && /^    / { sub(/^    (\|\| |\| )?/, ""); print }')
  frontier=("${next[@]}")
done

status=0
for node in "${!seen[@]}"; do
  case "$node" in
  tests/* | bench/* | */tests/* | */bench/*)
    echo "the runtime target pulls in a test or benchmark part: $node" >&2
    status=1
    ;;
  esac
done

# Every file the build puts into the program folder comes with the runtime target.
while read -r output; do
  if [ -z "${seen[$output]+x}" ]; then
    echo "not built by the runtime target: $output" >&2
    status=1
  fi
done < <(ninja -t targets all | sed -n 's/^\(bin\/[^:]*\): .*/\1/p' | sort -u)

for needed in bin/Glimora bin/libGlimora.so bin/ledsim bin/effects/groups.json \
  bin/languages/glimora_en.qm; do
  [ -n "${seen[$needed]+x}" ] || { echo "missing from the runtime target: $needed" >&2; status=1; }
done
exit $status
