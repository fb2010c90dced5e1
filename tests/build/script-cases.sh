# shellcheck shell=bash
# What the scripts' tests share, sourced by each: failures counted case by case, and waits bounded
# by GLIMORA_SCRIPTS_TEST_WAIT seconds (120 by default) that say which case waited for what when
# they run out.

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
case_name=""
begin_case() {
  case_name=$1
  echo "-- $case_name"
}
bound=${GLIMORA_SCRIPTS_TEST_WAIT:-120}
# Waits within the bound until a command succeeds; says which case waited for what if it never
# did.
wait_until() {
  local what=$1 deadline=$((SECONDS + bound))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "TIMED OUT: ${case_name:+$case_name: }waited $bound s for $what" >&2
      return 1
    fi
    sleep 0.1
  done
}
# Ends the test: failed when any case failed.
finish() {
  if ((failures > 0)); then
    echo "$failures failed"
    exit 1
  fi
  echo "all passed"
  exit 0
}
