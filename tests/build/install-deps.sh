#!/usr/bin/env bash
# scripts/install-deps asks apt for a package only when it is not there, and only for what it was
# asked for (building and running, or the tests as well), waits for another package manager that
# holds the package lists, and tells a user it cannot install for what is missing and what to run
# as root. The script runs as it is, with the machine's own package database (dpkg-query, or a
# stand-in that hides packages of it), beside stand-ins for apt-get and sudo that write down how
# they were called and install nothing.
#     install-deps.sh <source tree>
# Every wait is bounded (GLIMORA_SCRIPTS_TEST_WAIT seconds, 120 by default) and says what it
# waited for when it runs out.
set -euo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/glimora-install-deps-test.XXXXXX)
lists_lock=/var/lib/apt/lists/lock
held=""
holder=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
  [[ -z $holder ]] || kill "$holder" 2>/dev/null || true
  # A package held for a case is let go again, also when the case failed.
  [[ -z $held ]] || retry "letting $held go" select_package "$held" install || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=SCRIPTDIR/script-cases.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-cases.sh"
# What dpkg is to do with a package: "hold" keeps it as it is, "install" lets it go again (what
# apt-mark does, in a fraction of its time).
# shellcheck disable=SC2317 # called through retry
select_package() {
  echo "$1 $2" | dpkg --set-selections
}
# dpkg's own lock may be another apt's for a moment (another test desktop installing).
retry() {
  local what=$1
  shift
  wait_until "$what" "$@" 2>/dev/null
}

# The stand-ins. An update fails as apt's does while the lists' lock is taken (here: with flock,
# which leaves the real apt's locks alone; only root can open that lock), or once when told that
# it lost a race for it.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$APT_CALLS"
if [[ " $* " == *" update "* ]]; then
  lock=/var/lib/apt/lists/lock
  if { [[ -r $lock ]] && ! flock -n "$lock" true; } ||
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
sed 's/^run_packages=($/run_packages=(\n  glimora-absent-package/' \
  "$source_root/scripts/install-deps" >"$work/install-deps-absent"
grep -q '^  glimora-absent-package$' "$work/install-deps-absent" ||
  fail "the package list of scripts/install-deps no longer starts with 'run_packages=('"

begin_case "everything there: apt is not asked"
status=0
run_install_deps "$source_root/scripts/install-deps" --tests >"$work/said" 2>&1 || status=$?
((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
[[ ! -s $APT_CALLS ]] ||
  fail "$case_name: this machine lacks packages of the list; apt-get was called: $(cat "$APT_CALLS")"

# --- as a user who is not root, with a stand-in for each kind of sudo --------------------------
# The machine's package database less the packages named in ABSENT_PACKAGES: what a machine
# without them answers, without taking them from this one.
real_dpkg_query=$(command -v dpkg-query)
mkdir -p "$work/user"
cat >"$work/user/dpkg-query" <<EOF
#!/usr/bin/env bash
"$real_dpkg_query" "\$@" | awk -v absent=" \${ABSENT_PACKAGES:-} " 'index(absent, " " \$2 " ") == 0'
EOF
# The user is not root, whoever runs the test.
real_id=$(command -v id)
cat >"$work/user/id" <<EOF
#!/usr/bin/env bash
case "\$*" in
  -u) echo 1000 ;;
  -un) echo tester ;;
  *) exec "$real_id" "\$@" ;;
esac
EOF
chmod +x "$work/user/dpkg-query" "$work/user/id"
ln -s "$work/bin/apt-get" "$work/user/apt-get"
# Only the tools that the script and the stand-ins use, so that this machine's own sudo, where it
# has one, is not found.
mkdir -p "$work/tools"
for tool in bash timeout cat grep awk mktemp rm stat sleep flock mkdir true; do
  ln -s "$(type -P "$tool")" "$work/tools/$tool"
done
# The kinds of sudo: none at all; one that lets the user in without a password; one that asks for
# the password on the terminal (and cannot without one), which the user then gives; one that does
# not let the user in. Each writes down how it was called.
export SUDO_CALLS=$work/sudo-calls
for kind in none free password refuses; do
  mkdir -p "$work/sudo-$kind"
  [[ $kind != none ]] || continue
  cat >"$work/sudo-$kind/sudo" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"\$SUDO_CALLS"
terminal() { { : </dev/tty; } 2>/dev/null; }
case $kind:\$1 in
  free:-n) shift; exec "\$@" ;;
  password:-n | refuses:-n) echo "sudo: a password is required" >&2; exit 1 ;;
  password:-v) terminal || { echo "sudo: a terminal is required to read the password" >&2; exit 1; } ;;
  refuses:-v) echo "Sorry, user tester may not run sudo on this machine." >&2; exit 1 ;;
  password:*) terminal && exec "\$@"; echo "sudo: a terminal is required" >&2; exit 1 ;;
  *) echo "sudo: unexpected call" >&2; exit 1 ;;
esac
EOF
  chmod +x "$work/sudo-$kind/sudo"
done
# Runs install-deps as that user with that sudo, in a terminal of its own or with none at all.
script_tool=$(command -v script)
setsid_tool=$(command -v setsid)
as_user() {
  local kind=$1 terminal=$2 command
  shift 2
  : >"$APT_CALLS"
  : >"$SUDO_CALLS"
  printf -v command '%q ' timeout -k 10 "$bound" bash "$source_root/scripts/install-deps" "$@"
  if [[ $terminal == terminal ]]; then
    PATH=$work/sudo-$kind:$work/user:$work/tools "$script_tool" -qec "$command" /dev/null </dev/null
  else
    PATH=$work/sudo-$kind:$work/user:$work/tools "$setsid_tool" -w bash -c "$command" </dev/null
  fi
}
# The packages of apt's install call, one a line.
installed_by_apt() { grep ' install ' "$APT_CALLS" | tr ' ' '\n'; }

# What scripts/run installs (building and running) and what scripts/test adds. Each row: the
# arguments, then the packages that must be asked for and those that must not (- for none). Gone
# from the machine: one package that building needs and some that only the tests need.
while IFS='|' read -r arguments asked not_asked; do
  read -ra args <<<"$arguments"
  begin_case "what install-deps ${arguments:-(without arguments)} installs"
  status=0
  ABSENT_PACKAGES="cmake stress-ng kwin-wayland gdb mutter weston llvm" \
    as_user free none "${args[@]}" >"$work/said" 2>&1 || status=$?
  ((status == 0)) || fail "$case_name: ended with $status: $(cat "$work/said")"
  for package in $asked; do
    installed_by_apt | grep -qx "$package" ||
      fail "$case_name: $package was not installed: $(cat "$APT_CALLS")"
  done
  for package in ${not_asked#-}; do
    ! installed_by_apt | grep -qx "$package" ||
      fail "$case_name: $package was installed: $(cat "$APT_CALLS")"
  done
  grep -q "^-n apt-get .*install" "$SUDO_CALLS" ||
    fail "$case_name: apt was not run through sudo: $(cat "$SUDO_CALLS")"
done <<'ROWS'
|cmake|stress-ng kwin-wayland gdb mutter weston llvm
--tests|cmake stress-ng kwin-wayland gdb mutter weston llvm|-
ROWS

# --check says whether all is there and installs nothing. Each row: the arguments, the packages
# gone, the status.
while IFS='|' read -r arguments absent expected; do
  read -ra args <<<"$arguments"
  begin_case "install-deps $arguments with $absent gone"
  status=0
  ABSENT_PACKAGES=$absent as_user free none "${args[@]}" >"$work/said" 2>&1 || status=$?
  ((status == expected)) ||
    fail "$case_name: ended with $status, not $expected: $(cat "$work/said")"
  [[ ! -s $APT_CALLS && ! -s $SUDO_CALLS ]] ||
    fail "$case_name: it went on to install: $(cat "$APT_CALLS" "$SUDO_CALLS")"
done <<'ROWS'
--check|stress-ng|0
--tests --check|stress-ng|1
--check|cmake|1
ROWS

# A user who cannot install is told what is missing and the one command to run as root, and the
# script fails before apt; one who can installs, asked for a password only on a terminal. Each
# row: the sudo, whether there is a terminal, the status, then the command the script must name
# (- when it installs).
while IFS='|' read -r kind terminal expected says; do
  begin_case "a user with sudo $kind and $terminal"
  status=0
  ABSENT_PACKAGES="stress-ng gdb" as_user "$kind" "$terminal" --tests >"$work/said" 2>&1 ||
    status=$?
  ((status == expected)) ||
    fail "$case_name: ended with $status, not $expected: $(cat "$work/said")"
  ! grep -q "command not found" "$work/said" ||
    fail "$case_name: a command was not found: $(cat "$work/said")"
  if [[ $says == - ]]; then
    installed_by_apt | grep -qx stress-ng ||
      fail "$case_name: nothing installed: $(cat "$APT_CALLS")"
  else
    [[ ! -s $APT_CALLS ]] || fail "$case_name: apt was called: $(cat "$APT_CALLS")"
    grep -q "^install-deps: missing packages: .*stress-ng gdb" "$work/said" ||
      fail "$case_name: did not name the missing packages: $(cat "$work/said")"
    grep -qF "    $says" "$work/said" ||
      fail "$case_name: did not say to run '$says': $(cat "$work/said")"
  fi
  # The password is asked for on a terminal only: without one sudo fails, or waits.
  if [[ $terminal == none ]] && grep -qv '^-n ' "$SUDO_CALLS"; then
    fail "$case_name: sudo was asked for a password without a terminal: $(cat "$SUDO_CALLS")"
  fi
done <<'ROWS'
none|terminal|1|su -c 'apt-get install --no-install-recommends stress-ng gdb'
none|none|1|su -c 'apt-get install --no-install-recommends stress-ng gdb'
refuses|terminal|1|su -c 'apt-get install --no-install-recommends stress-ng gdb'
password|none|1|sudo apt-get install --no-install-recommends stress-ng gdb
password|terminal|0|-
free|none|0|-
ROWS

# --- as root: a held package, the lists' lock ----------------------------------------------------
if (($(id -u) != 0)); then
  echo "SKIPPED: holding a package and the lists' lock takes root"
  finish
fi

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

finish
