#!/usr/bin/env bash
# scripts/install-deps asks apt for a package only when it is not there, and waits for another
# package manager that holds the package lists. The script runs as it is, with the machine's own
# package database (dpkg-query), beside stand-ins for apt-get and sudo that write down how they
# were called and install nothing.
#     install-deps.sh <source tree>
# Every wait is bounded (GLIMORA_SCRIPTS_TEST_WAIT seconds, 120 by default) and says what it
# waited for when it runs out.
set -euo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/glimora-install-deps-test.XXXXXX)
lists_lock=/var/lib/apt/lists/lock
held=""
holder=""
cleanup() {
  [[ -z $holder ]] || kill "$holder" 2>/dev/null || true
  # A package held for a case is let go again, also when the case failed.
  [[ -z $held ]] || retry "letting $held go" select_package "$held" install || true
  rm -rf "$work"
}
trap cleanup EXIT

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
wait_until() {
  local what=$1 deadline=$((SECONDS + bound))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "TIMED OUT: $case_name: waited $bound s for $what" >&2
      return 1
    fi
    sleep 0.1
  done
}
# What dpkg is to do with a package: "hold" keeps it as it is, "install" lets it go again (what
# apt-mark does, in a fraction of its time).
select_package() {
  echo "$1 $2" | dpkg --set-selections
}
# dpkg's own lock may be another apt's for a moment (another test desktop installing).
retry() {
  local what=$1
  shift
  wait_until "$what" "$@" 2>/dev/null
}

if (($(id -u) != 0)); then
  echo "SKIPPED: holding a package and the lists' lock takes root"
  exit 0
fi

# The stand-ins. An update fails as apt's does while the lists' lock is taken (here: with flock,
# which leaves the real apt's locks alone), or once when told that it lost a race for it.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$APT_CALLS"
if [[ " $* " == *" update "* ]]; then
  if ! flock -n /var/lib/apt/lists/lock true ||
    { [[ -n ${APT_LOSES_RACE:-} ]] && mkdir "$APT_LOSES_RACE" 2>/dev/null; }; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
  fi
fi
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
export APT_CALLS=$work/apt-calls
run_install_deps() {
  : >"$APT_CALLS"
  PATH=$work/bin:$PATH timeout -k 10 "$bound" bash "$@"
}
# A copy of the script that also needs a package no machine has, so that it goes to apt.
sed 's/^packages=($/packages=(\n  glimora-absent-package/' "$source_root/scripts/install-deps" \
  >"$work/install-deps-absent"
grep -q '^  glimora-absent-package$' "$work/install-deps-absent" ||
  fail "the package list of scripts/install-deps no longer starts with 'packages=('"

begin_case "everything there: apt is not asked"
status=0
run_install_deps "$source_root/scripts/install-deps" >"$work/said" 2>&1 || status=$?
((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
[[ ! -s $APT_CALLS ]] ||
  fail "$case_name: this machine lacks packages of the list; apt-get was called: $(cat "$APT_CALLS")"

begin_case "a held package counts as installed"
for candidate in stress-ng strace gdb; do
  if [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$candidate" 2>/dev/null) == "ii " ]]; then
    held=$candidate
    break
  fi
done
if [[ -z $held ]]; then
  fail "$case_name: none of stress-ng, strace, gdb is installed and not held"
else
  retry "holding $held" select_package "$held" hold || fail "$case_name: cannot hold $held"
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$held") == "hi " ]] ||
    fail "$case_name: $held is not held: $(dpkg-query -W -f='${db:Status-Abbrev}' "$held")"
  status=0
  run_install_deps "$source_root/scripts/install-deps" >"$work/said" 2>&1 || status=$?
  ((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
  [[ ! -s $APT_CALLS ]] || fail "$case_name: apt-get was called: $(cat "$APT_CALLS")"
  retry "letting $held go" select_package "$held" install || fail "cannot let $held go"
  held=""
fi

begin_case "a lists lock held by another process is waited for"
rm -f "$work/release"
flock "$lists_lock" bash -c "until [[ -e '$work/release' ]]; do sleep 0.1; done" &
holder=$!
wait_until "the lock holder to take the lock" eval "! flock -n '$lists_lock' true" ||
  fail "$case_name: the lock was never taken"
run_install_deps "$work/install-deps-absent" >"$work/said" 2>&1 &
script=$!
says_it_waits() { grep -q "waiting up to" "$work/said"; }
# shellcheck disable=SC2016 # expanded by eval, at each try
wait_until "install-deps to say that it waits" \
  eval 'says_it_waits || ! kill -0 "$script" 2>/dev/null' || true
if ! kill -0 "$script" 2>/dev/null; then
  fail "$case_name: install-deps ended while the lock was held: $(cat "$work/said")"
elif ! says_it_waits; then
  fail "$case_name: install-deps never said that it waits: $(cat "$work/said")"
fi
! grep -q " install " "$APT_CALLS" || fail "$case_name: installed under the lock"
touch "$work/release"
wait "$holder" || true
holder=""
status=0
wait "$script" || status=$?
((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
grep -q "install .*glimora-absent-package" "$APT_CALLS" ||
  fail "$case_name: nothing installed once the lock went: $(cat "$APT_CALLS")"

begin_case "an update that lost the race for the lock runs again"
status=0
APT_LOSES_RACE=$work/race-lost run_install_deps "$work/install-deps-absent" >"$work/said" 2>&1 ||
  status=$?
((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
(($(grep -c "update" "$APT_CALLS") == 2)) ||
  fail "$case_name: not updated twice: $(cat "$APT_CALLS")"
grep -q "install .*glimora-absent-package" "$APT_CALLS" ||
  fail "$case_name: nothing installed after the second update: $(cat "$APT_CALLS")"

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
