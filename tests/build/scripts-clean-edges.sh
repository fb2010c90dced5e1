#!/usr/bin/env bash
# The tree's scripts stop what they start and fail when they did no work. Each case runs a real
# script in a copy of scripts/ beside stand-ins for the steps it calls (install, build, the suite,
# the desktop) and beside a CMake project that needs no compiler, so that it takes seconds instead
# of a whole run, even on two busy cores.
#     scripts-clean-edges.sh <source tree>
# Every case says what it runs as it starts, and every wait in it is bounded
# (GLIMORA_SCRIPTS_TEST_WAIT seconds, 120 by default): a case that waits longer says which it is
# and what it waited for, stops what it waited on and fails.
set -euo pipefail
source_root=$(cd "$1" && pwd)
# The scripts under test work on the trees this environment names: only the trees of the cases.
unset GLIMORA_BUILD_DIR GLIMORA_SANITIZE_BUILD_DIR GLIMORA_FUZZ_BUILD_DIR GLIMORA_BUILD_TARGET \
  GLIMORA_JOBS CC CXX
work=$(mktemp -d /tmp/glimora-scripts-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=SCRIPTDIR/script-cases.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-cases.sh"
# Runs a command within the bound; on running out (timeout's 124, or 137 when it had to kill)
# says which case waited for what, and returns like the command did.
bounded() {
  local what=$1 status=0
  shift
  timeout -k 10 "$bound" "$@" || status=$?
  if ((status == 124 || status == 137)); then
    echo "TIMED OUT: $case_name: waited $bound s for $what" >&2
  fi
  return "$status"
}

# Nothing may outlive the script. A zombie is already dead, only not yet reaped by whoever
# adopted it.
running() { ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'; }
# Waits within the bound for a child of this script that was told to stop; kills it if it never
# does.
reap() {
  local pid=$1 what=$2
  if ! wait_until "$what" eval "! running $pid"; then
    fail "$case_name: $what"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid"
}

# The bound itself: a wait that runs out names its case and what it waited for.
begin_case "a wait that runs out names its case"
a_short_wait() {
  local bound=1 case_name="the sleeper"
  bounded "a sleep to end" sleep 60 2>&1
}
status=0
said=$(a_short_wait) || status=$?
((status == 124)) || fail "$case_name: a wait past its bound ended with $status"
[[ $said == *"TIMED OUT: the sleeper: waited 1 s for a sleep to end"* ]] ||
  fail "$case_name: a wait past its bound said '$said'"

# A tree of its own for one case: the named scripts copied, the others stand-ins that do nothing.
make_tree() {
  local tree=$1
  shift
  mkdir -p "$tree/scripts"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/install-deps"
  chmod +x "$tree/scripts/install-deps"
  local script
  for script in "$@"; do
    cp "$source_root/scripts/$script" "$tree/scripts/$script"
  done
}

# --- scripts/test-under-load stops its CPU hog however the runs end -------------------------
# The cores of a taskset list, one a line.
cores_of() {
  local part core
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    for ((core = ${part%-*}; core <= ${part#*-}; core++)); do
      echo "$core"
    done
  done
}
cores_allowed() { sed -n 's/^Cpus_allowed_list:\s*//p' "/proc/$1/status"; }
own_cores=$(cores_allowed $$)
# The stand-in suite records the hog it runs beside (every stress-ng process that descends from
# test-under-load, its parent) and the cores each of them and the suite may run on, then passes,
# fails or waits to be stopped, as the case asks. A case may confine the whole run to some cores
# (a taskset list), as a container's cpuset does: the hog and the suite stay on them.
under_load_case() {
  local name=$1 suite_does=$2 confined=${3:-} tree="$work/load-${1// /-}"
  local confine=()
  [ -z "$confined" ] || confine=(taskset -c "$confined")
  begin_case "test-under-load, the suite ${name}"
  make_tree "$tree" test-under-load
  cat >"$tree/scripts/test" <<EOF
#!/usr/bin/env bash
sed -n 's/^Cpus_allowed_list:\s*//p' /proc/\$\$/status >>"$tree/cores"
for pid in \$(pgrep stress-ng); do
  p=\$pid
  while [ "\$p" -gt 1 ] && [ "\$p" != "\$PPID" ]; do
    p=\$(awk '{ print \$4 }' /proc/\$p/stat 2>/dev/null || echo 1)
  done
  if [ "\$p" = "\$PPID" ]; then
    echo "\$pid" >>"$tree/hog"
    sed -n 's/^Cpus_allowed_list:\s*//p' /proc/\$pid/status >>"$tree/cores"
  fi
done
case "$suite_does" in
  pass) exit 0 ;;
  fail) exit 1 ;;
  wait) touch "$tree/waiting"; sleep 300 & echo \$! >"$tree/sleeper"; wait ;;
esac
EOF
  chmod +x "$tree/scripts/test"
  local status=0
  if [ "$suite_does" = wait ]; then
    GLIMORA_HOG_WORKERS=1 "$tree/scripts/test-under-load" 1 -R quick >"$tree/out" 2>&1 &
    local runner=$!
    wait_until "the stand-in suite to start beside the hog" test -f "$tree/waiting" ||
      fail "$name: the suite never started: $(cat "$tree/out")"
    kill -TERM "$runner"
    reap "$runner" "test-under-load to end once stopped" || status=$?
    local sleeper
    sleeper=$(cat "$tree/sleeper" 2>/dev/null || true)
    if [ -n "$sleeper" ] && running "$sleeper"; then
      fail "$name: the suite's own process $sleeper outlived the stopped run"
      kill "$sleeper" 2>/dev/null || true
    fi
  else
    GLIMORA_HOG_WORKERS=1 bounded "test-under-load to run the stand-in suite once" \
      "${confine[@]}" "$tree/scripts/test-under-load" 1 -R quick >"$tree/out" 2>&1 || status=$?
  fi
  local given cores outside=()
  given=$(cores_of "${confined:-$own_cores}")
  while read -r cores; do
    for core in $(cores_of "$cores"); do
      grep -qx "$core" <<<"$given" || outside+=("$core")
    done
  done < <(cat "$tree/cores" 2>/dev/null)
  ((${#outside[@]} == 0)) ||
    fail "$name: the hog or the suite ran on cores ${outside[*]}, outside the run's own" \
      "${confined:-$own_cores}: $(cat "$tree/out")"
  local hogs pid
  hogs=$(cat "$tree/hog" 2>/dev/null || true)
  if [ -z "$hogs" ]; then
    fail "$name: the suite ran without the hog beside it"
    cat "$tree/out" >&2
    return
  fi
  for pid in $hogs; do
    if running "$pid"; then
      fail "$name: the hog's process $pid outlived test-under-load"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  case "$suite_does" in
    pass) ((status == 0)) || fail "$name: a passing run ended with $status" ;;
    fail | wait) ((status != 0)) || fail "$name: a failed or stopped run ended with 0" ;;
  esac
}
under_load_case passing pass
under_load_case failing fail
under_load_case stopped wait
# Confined to the last two cores it may run on (the last one where it has only two), so that the
# first cores of the machine are not the run's.
mapfile -t all_cores < <(cores_of "$own_cores")
last=$((${#all_cores[@]} - 1))
if ((last >= 2)); then
  under_load_case "passing on cores of its own" pass "${all_cores[last - 1]},${all_cores[last]}"
elif ((last == 1)); then
  under_load_case "passing on a core of its own" pass "${all_cores[last]}"
fi

# --- scripts/test: a desktop that does not start is a failed step, and everything stops -----
begin_case "scripts/test with a desktop that does not start"
desktop_tree="$work/desktop"
make_tree "$desktop_tree" test
printf '#!/usr/bin/env bash\nexit 0\n' >"$desktop_tree/scripts/build"
chmod +x "$desktop_tree/scripts/build"
cat >"$desktop_tree/scripts/test-desktop.sh" <<EOF
desktop_start() { echo "no display" >&2; return 1; }
desktop_stop() { touch "$desktop_tree/stopped"; }
EOF
status=0
GLIMORA_BUILD_DIR="$desktop_tree/build" bounded "scripts/test to fail without a desktop" \
  "$desktop_tree/scripts/test" -R quick >"$desktop_tree/out" 2>&1 || status=$?
((status != 0)) || fail "scripts/test passed with no desktop"
grep -q 'FAILED at step "start the test desktop"' "$desktop_tree/out" ||
  fail "scripts/test did not say which step failed: $(cat "$desktop_tree/out")"
[ -f "$desktop_tree/stopped" ] || fail "scripts/test did not stop the desktop it began"

# --- scripts/test builds the tree it tests as what it is ------------------------------------
# Pointed at the sanitizer tree, it builds it as the sanitizer tree: built as the main tree, the
# suite would run without the sanitizers. Each row: the tree tested, the script that must build it.
while read -r tested builder; do
  begin_case "scripts/test on $tested builds it with scripts/$builder"
  tree="$work/test-$tested"
  make_tree "$tree" test
  for script in build build-sanitize; do
    printf '#!/usr/bin/env bash\necho %s >"%s/built-by"\n' "$script" "$tree" >"$tree/scripts/$script"
    chmod +x "$tree/scripts/$script"
  done
  cat >"$tree/scripts/test-desktop.sh" <<'EOF'
desktop_start() { return 1; }
EOF
  GLIMORA_BUILD_DIR="$tree/$tested" bounded "scripts/test to build $tested" \
    "$tree/scripts/test" -R quick >"$tree/out" 2>&1 || true
  [ "$(cat "$tree/built-by" 2>/dev/null)" = "$builder" ] ||
    fail "$case_name: it was built by '$(cat "$tree/built-by" 2>/dev/null)': $(cat "$tree/out")"
done <<'ROWS'
build build
build-sanitize build-sanitize
elsewhere build
ROWS

# --- scripts/run: the program and the virtual strip end with the script ---------------------
# The program is told with SIGTERM (it saves and darkens its strips), whatever stops the script.
begin_case "scripts/run stopped with SIGTERM"
run_tree="$work/run"
make_tree "$run_tree" run
printf '#!/usr/bin/env bash\nexit 0\n' >"$run_tree/scripts/build"
chmod +x "$run_tree/scripts/build"
mkdir -p "$run_tree/build/bin"
cat >"$run_tree/build/bin/ledsim" <<EOF
#!/usr/bin/env bash
echo /dev/pts/fake
echo \$\$ >"$run_tree/ledsim"
exec sleep 300
EOF
cat >"$run_tree/build/bin/Glimora" <<EOF
#!/usr/bin/env bash
trap 'echo "\$GLIMORA_SERIAL_PORTS" >"$run_tree/told"; kill \$sleeper; exit 0' TERM
echo \$\$ >"$run_tree/glimora"
sleep 300 &
sleeper=\$!
wait
EOF
chmod +x "$run_tree/build/bin/ledsim" "$run_tree/build/bin/Glimora"
GLIMORA_BUILD_DIR="$run_tree/build" "$run_tree/scripts/run" >"$run_tree/out" 2>&1 &
runner=$!
wait_until "scripts/run to start the stand-in program" test -s "$run_tree/glimora" ||
  fail "$case_name: the program never started: $(cat "$run_tree/out")"
kill -TERM "$runner"
reap "$runner" "scripts/run to end once stopped" || true
[ "$(cat "$run_tree/told" 2>/dev/null)" = /dev/pts/fake ] ||
  fail "scripts/run did not stop the program it started on the virtual strip: $(cat "$run_tree/out")"
for started in ledsim glimora; do
  pid=$(cat "$run_tree/$started" 2>/dev/null || true)
  if [ -n "$pid" ] && running "$pid"; then
    fail "scripts/run left its $started running"
    kill "$pid" 2>/dev/null || true
  fi
done

# --- scripts/run installs what running needs, never the tests' packages ----------------------
# Where the tests' packages are not there, the tree is configured without the tests, which could
# not find their libraries; where they are, as scripts/test configures it. Each row: what
# `install-deps --tests --check` answers, then the arguments scripts/build must be given.
while IFS='|' read -r tests_there build_arguments; do
  begin_case "scripts/run where the tests' packages are there: $tests_there"
  tree="$work/run-installs-$tests_there"
  make_tree "$tree" run
  cat >"$tree/scripts/install-deps" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$tree/install-deps-calls"
[ "\$*" != "--tests --check" ] || [ "$tests_there" = yes ]
EOF
  printf '#!/usr/bin/env bash\necho "$*" >"%s/build-arguments"\n' "$tree" >"$tree/scripts/build"
  mkdir -p "$tree/build/bin"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/build/bin/ledsim"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/build/bin/Glimora"
  chmod +x "$tree/scripts/install-deps" "$tree/scripts/build" "$tree/build/bin/ledsim" \
    "$tree/build/bin/Glimora"
  status=0
  GLIMORA_BUILD_DIR="$tree/build" bounded "scripts/run to end with its program" \
    "$tree/scripts/run" >"$tree/out" 2>&1 || status=$?
  ((status == 0)) || fail "$case_name: ended with $status: $(cat "$tree/out")"
  # Installing (the call without --check) asks for no more than running needs.
  [ "$(grep -v -- --check "$tree/install-deps-calls")" = "" ] ||
    fail "$case_name: install-deps was called as: $(cat "$tree/install-deps-calls")"
  grep -qx "" "$tree/install-deps-calls" ||
    fail "$case_name: nothing was installed: $(cat "$tree/install-deps-calls")"
  [ "$(cat "$tree/build-arguments" 2>/dev/null)" = "$build_arguments" ] ||
    fail "$case_name: built with '$(cat "$tree/build-arguments" 2>/dev/null)'"
done <<'ROWS'
yes|
no|-DGLIMORA_BUILD_TESTS=OFF -DGLIMORA_BUILD_BENCH=OFF
ROWS

# --- scripts/fuzz fails when a target was not built or fuzzed nothing ------------------------
fuzz_case() {
  local name=$1 expect=$2 tree="$work/fuzz-$1"
  shift 2
  begin_case "scripts/fuzz, $name"
  make_tree "$tree" fuzz
  printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/build-fuzz"
  chmod +x "$tree/scripts/build-fuzz"
  mkdir -p "$tree/fuzz/corpus/fuzz_a" "$tree/fuzz/corpus/fuzz_b" "$tree/build-fuzz/fuzz"
  local target says
  for target in "$@"; do
    says=${target#*=}
    cat >"$tree/build-fuzz/fuzz/${target%%=*}" <<EOF
#!/usr/bin/env bash
echo "$says"
EOF
    chmod +x "$tree/build-fuzz/fuzz/${target%%=*}"
  done
  local status=0
  GLIMORA_FUZZ_BUILD_DIR="$tree/build-fuzz" bounded "scripts/fuzz to fuzz for 1 s" \
    "$tree/scripts/fuzz" 1 >"$tree/out" 2>&1 || status=$?
  if [ "$expect" = pass ] && ((status != 0)); then
    fail "fuzz $name: failed: $(cat "$tree/out")"
  elif [ "$expect" = fail ] && ((status == 0)); then
    fail "fuzz $name: passed: $(cat "$tree/out")"
  fi
}
fuzz_case every-target-fuzzed pass "fuzz_a=Done 10 runs in 1 second(s)" \
  "fuzz_b=Done 7 runs in 1 second(s)"
fuzz_case a-target-missing fail "fuzz_a=Done 10 runs in 1 second(s)"
fuzz_case no-target fail
fuzz_case a-target-ran-nothing fail "fuzz_a=Done 10 runs in 1 second(s)" "fuzz_b=INFO: nothing"

# --- scripts/build configures a tree again when its compiler or options differ ---------------
# A small project stands in for the tree: it says which compiler it would be built with (the one
# its cache names, or else the one CMake finds in CXX) and with which options. It needs no
# compiler itself, so a configuration takes a fraction of a second. Its switches are written as a
# project may write them: wrapped over lines, beside comments, one commented out.
if command -v ninja >/dev/null; then
  build_tree="$work/build"
  make_tree "$build_tree" build build-sanitize build-fuzz
  cat >"$build_tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(ScriptsTest NONE)
option(GLIMORA_BUILD_FUZZ "" OFF)
OPTION(GLIMORA_SANITIZE
       "a switch (wrapped)" OFF) # option(GLIMORA_NOT_A_SWITCH "" ON)
#[[ option(GLIMORA_GONE "" ON) ]]
option(GLIMORA_BUILD_TESTS "" # the tests (and their programs)
       ON)
set(GLIMORA_SERVICE_URL "" CACHE STRING "")
if(GLIMORA_REFUSE)
  message(FATAL_ERROR "this configuration is refused")
endif()
if(CMAKE_CXX_COMPILER)
  get_filename_component(compiler "${CMAKE_CXX_COMPILER}" NAME)
else()
  set(compiler "$ENV{CXX}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/configured "${compiler} fuzz=${GLIMORA_BUILD_FUZZ}\n")
file(WRITE ${CMAKE_BINARY_DIR}/switches "sanitize=${GLIMORA_SANITIZE} tests=${GLIMORA_BUILD_TESTS}\n")
add_custom_target(GlimoraFuzzers)
EOF
  configured() { cat "$1/configured" 2>/dev/null || echo "not configured"; }
  # A hand configuration, as a user (or an older script) would make it.
  configure_by_hand() {
    bounded "cmake to configure $1 by hand" cmake -S "$build_tree" -B "$@" >"$build_tree/out" 2>&1 ||
      fail "$case_name: configuring $1 by hand failed: $(cat "$build_tree/out")"
  }
  # Runs a script of the copied tree within the bound, its output in $build_tree/out.
  run_build_script() {
    bounded "scripts/$1" "$build_tree/scripts/$1" "${@:2}" >"$build_tree/out" 2>&1
  }

  begin_case "build-sanitize on a tree an older script configured with clang and the fuzz targets"
  configure_by_hand "$build_tree/build-sanitize" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DGLIMORA_BUILD_FUZZ=ON
  run_build_script build-sanitize || fail "build-sanitize failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-sanitize")" = "g++ fuzz=OFF" ] ||
    fail "an older sanitizer tree was not configured again: $(configured "$build_tree/build-sanitize")"

  # An exported compiler chooses the main tree's, never the fuzz tree's or the sanitizer tree's.
  begin_case "an exported compiler chooses the main tree's only"
  CXX=g++ CC=gcc run_build_script build-fuzz || fail "build-fuzz failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-fuzz")" = "clang++ fuzz=ON" ] ||
    fail "with CXX=g++ the fuzz tree is $(configured "$build_tree/build-fuzz")"
  CXX=clang++ CC=clang run_build_script build-sanitize ||
    fail "build-sanitize failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-sanitize")" = "g++ fuzz=OFF" ] ||
    fail "with CXX=clang++ the sanitizer tree is $(configured "$build_tree/build-sanitize")"
  CXX=g++ CC=gcc run_build_script build || fail "build failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build")" = "g++ fuzz=OFF" ] ||
    fail "with CXX=g++ the main tree is $(configured "$build_tree/build")"

  # The same request again configures nothing; another compiler configures it again.
  begin_case "the same request configures nothing again, another compiler does"
  rm -f "$build_tree/build/configured"
  CXX=g++ CC=gcc run_build_script build || fail "build failed: $(cat "$build_tree/out")"
  [ ! -f "$build_tree/build/configured" ] || fail "an unchanged tree was configured again"
  run_build_script build || fail "build failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build")" = "clang++ fuzz=OFF" ] ||
    fail "the main tree kept g++ after CXX was unset: $(configured "$build_tree/build")"

  # What the user set for a tree outlives configuring it again: a service named by hand at
  # configure time, as the README says (with CMake's own generator and compiler), and a value
  # given to an earlier scripts/build. Each row: the compiler exported (none: clang), the
  # options given, then what the cache must hold after the script ran.
  kept_tree="$build_tree/build-kept"
  begin_case "values set for a tree are kept: configured by hand"
  configure_by_hand "$kept_tree" -DCMAKE_CXX_COMPILER=g++ \
    -DGLIMORA_SERVICE_URL=https://example.invalid
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$kept_tree/CMakeCache.txt"; }
  while read -r cxx given compiler service prefix; do
    local_args=()
    [ "$given" = - ] || local_args=("$given")
    row="CXX=$cxx $given"
    begin_case "values set for a tree are kept: $row"
    status=0
    if [ "$cxx" = - ]; then
      GLIMORA_BUILD_DIR="$kept_tree" run_build_script build "${local_args[@]}" || status=$?
    else
      CXX=$cxx GLIMORA_BUILD_DIR="$kept_tree" run_build_script build "${local_args[@]}" ||
        status=$?
    fi
    ((status == 0)) || fail "$row: build failed: $(cat "$build_tree/out")"
    [ "$(configured "$kept_tree")" = "$compiler fuzz=OFF" ] ||
      fail "$row: the tree is $(configured "$kept_tree"), not $compiler"
    [ "$(cache_value GLIMORA_SERVICE_URL)" = "$service" ] ||
      fail "$row: the service is '$(cache_value GLIMORA_SERVICE_URL)', not $service:" \
        "$(cat "$build_tree/out")"
    [ "$(cache_value CMAKE_INSTALL_PREFIX)" = "$prefix" ] ||
      fail "$row: the install prefix is '$(cache_value CMAKE_INSTALL_PREFIX)', not $prefix"
  done <<'ROWS'
- - clang++ https://example.invalid /usr/local
g++ -DCMAKE_INSTALL_PREFIX=/opt/glimora-test g++ https://example.invalid /opt/glimora-test
- - clang++ https://example.invalid /opt/glimora-test
- -DGLIMORA_SERVICE_URL=https://other.invalid clang++ https://other.invalid /opt/glimora-test
g++ - g++ https://other.invalid /opt/glimora-test
ROWS
  grep -q 'keeping .*GLIMORA_SERVICE_URL' "$build_tree/out" ||
    fail "configuring again did not say what it kept: $(cat "$build_tree/out")"

  # The build switches hold for the run that gives them, never for the next one, and whatever is
  # told to be forgotten stays forgotten; both spellings of -D and -U are one option. Each row:
  # what is done to the tree (a scripts/build with these arguments, or a hand configuration with
  # `cmake`), then the switches, the service and the install prefix the cache must hold after it.
  # A switch the script did not read as one (the wrapped GLIMORA_SANITIZE and GLIMORA_BUILD_TESTS)
  # would be kept like a value set by hand.
  forget_tree="$build_tree/build-forget"
  begin_case "switches hold for one run: configured by hand"
  configure_by_hand "$forget_tree" -DCMAKE_CXX_COMPILER=clang++ \
    -DGLIMORA_SERVICE_URL=https://hand.invalid
  forget_value() { sed -n "s/^$1:[A-Z]*=//p" "$forget_tree/CMakeCache.txt"; }
  while IFS='|' read -r how arguments switches service prefix; do
    read -ra args <<<"$arguments"
    row="$how ${arguments:-(nothing)}"
    begin_case "switches hold for one run: $row"
    status=0
    case $how in
      build) GLIMORA_BUILD_DIR="$forget_tree" run_build_script build "${args[@]}" || status=$? ;;
      build-g++)
        CXX=g++ CC=gcc GLIMORA_BUILD_DIR="$forget_tree" run_build_script build "${args[@]}" ||
          status=$? ;;
      cmake)
        bounded "cmake to configure the tree by hand" cmake -S "$build_tree" -B "$forget_tree" \
          "${args[@]}" >"$build_tree/out" 2>&1 || status=$? ;;
    esac
    ((status == 0)) || fail "$row: failed: $(cat "$build_tree/out")"
    [ "$(cat "$forget_tree/switches" 2>/dev/null)" = "$switches" ] ||
      fail "$row: the tree is built with $(cat "$forget_tree/switches"), not $switches"
    [ "$(forget_value GLIMORA_SERVICE_URL)" = "$service" ] ||
      fail "$row: the service is '$(forget_value GLIMORA_SERVICE_URL)', not '$service'"
    [ "$(forget_value CMAKE_INSTALL_PREFIX)" = "$prefix" ] ||
      fail "$row: the install prefix is '$(forget_value CMAKE_INSTALL_PREFIX)', not $prefix"
  done <<'ROWS'
build|-DGLIMORA_SANITIZE=ON|sanitize=ON tests=ON|https://hand.invalid|/usr/local
build||sanitize=OFF tests=ON|https://hand.invalid|/usr/local
build|-D GLIMORA_BUILD_TESTS=OFF|sanitize=OFF tests=OFF|https://hand.invalid|/usr/local
build||sanitize=OFF tests=ON|https://hand.invalid|/usr/local
cmake|-DGLIMORA_BUILD_TESTS=OFF -DGLIMORA_SANITIZE=ON|sanitize=ON tests=OFF|https://hand.invalid|/usr/local
build||sanitize=OFF tests=ON|https://hand.invalid|/usr/local
build|-D CMAKE_INSTALL_PREFIX=/opt/glimora-two|sanitize=OFF tests=ON|https://hand.invalid|/opt/glimora-two
build||sanitize=OFF tests=ON|https://hand.invalid|/opt/glimora-two
build-g++||sanitize=OFF tests=ON|https://hand.invalid|/opt/glimora-two
build|-U CMAKE_INSTALL_PREFIX|sanitize=OFF tests=ON|https://hand.invalid|/usr/local
build||sanitize=OFF tests=ON|https://hand.invalid|/usr/local
build|-DCMAKE_INSTALL_PREFIX=/opt/glimora-one|sanitize=OFF tests=ON|https://hand.invalid|/opt/glimora-one
build|-UCMAKE_INSTALL*|sanitize=OFF tests=ON|https://hand.invalid|/usr/local
build|-UGLIMORA_SERVICE_URL|sanitize=OFF tests=ON||/usr/local
build||sanitize=OFF tests=ON||/usr/local
ROWS
  begin_case "a -D with nothing after it"
  status=0
  GLIMORA_BUILD_DIR="$forget_tree" run_build_script build -D || status=$?
  ((status != 0)) || fail "a -D with nothing after it was taken: $(cat "$build_tree/out")"

  # A configuration CMake refuses leaves the tree as it was: what was kept stays kept for the
  # next run, and nothing of the refused run is kept. Each row: the arguments, whether the run
  # succeeds (a refused run must leave the cache, the build files and the record of the
  # configuration as they were), then the service, FOO_USER and GLIMORA_REFUSE the cache holds.
  refused_tree="$build_tree/build-refused"
  refused_value() { sed -n "s/^$1:[A-Z]*=//p" "$refused_tree/CMakeCache.txt" 2>/dev/null; }
  tree_state() {
    local file
    for file in CMakeCache.txt build.ninja glimora-configuration glimora-given-options; do
      echo "$file"
      cat "$1/$file" 2>/dev/null || echo "(none)"
    done | md5sum
  }
  while IFS='|' read -r arguments outcome service user refuse; do
    read -ra args <<<"$arguments"
    row="build ${arguments:-(nothing)}"
    begin_case "a refused configuration keeps the tree: $row"
    before=$(tree_state "$refused_tree")
    status=0
    GLIMORA_BUILD_DIR="$refused_tree" run_build_script build "${args[@]}" || status=$?
    if [ "$outcome" = refused ]; then
      ((status != 0 && status != 124)) || fail "$row: ended with $status: $(cat "$build_tree/out")"
      [ "$(tree_state "$refused_tree")" = "$before" ] ||
        fail "$row: the refused configuration changed the tree: $(cat "$build_tree/out")"
      grep -q 'is left as it was' "$build_tree/out" ||
        fail "$row: did not say the tree is left as it was: $(cat "$build_tree/out")"
    else
      ((status == 0)) || fail "$row: failed: $(cat "$build_tree/out")"
    fi
    [ -d "$refused_tree/glimora-previous-configuration" ] &&
      fail "$row: the configuration set aside was left in the tree"
    [ "$(refused_value GLIMORA_SERVICE_URL)" = "$service" ] ||
      fail "$row: the service is '$(refused_value GLIMORA_SERVICE_URL)', not '$service'"
    [ "$(refused_value FOO_USER)" = "$user" ] ||
      fail "$row: FOO_USER is '$(refused_value FOO_USER)', not '$user'"
    [ "$(refused_value GLIMORA_REFUSE)" = "$refuse" ] ||
      fail "$row: GLIMORA_REFUSE is '$(refused_value GLIMORA_REFUSE)', not '$refuse'"
  done <<'ROWS'
-DGLIMORA_REFUSE=ON|refused|||
-D GLIMORA_SERVICE_URL=http://127.0.0.1:9 -D FOO_USER=bar|built|http://127.0.0.1:9|bar|
-D GLIMORA_BUILD_TESTS OFF|refused|http://127.0.0.1:9|bar|
-DGLIMORA_REFUSE=ON -DGLIMORA_SERVICE_URL=https://refused.invalid|refused|http://127.0.0.1:9|bar|
|built|http://127.0.0.1:9|bar|
-DGLIMORA_BUILD_TESTS=OFF|built|http://127.0.0.1:9|bar|
|built|http://127.0.0.1:9|bar|
ROWS

  # A tree configured for other sources is someone else's: CMake refuses to configure it, and a
  # clean cache must not get round that.
  begin_case "a tree of other sources is left as it was"
  other="$work/other"
  make_tree "$other"
  cp "$build_tree/CMakeLists.txt" "$other/CMakeLists.txt"
  configure_by_hand "$other/build" -DGLIMORA_SERVICE_URL=https://other-sources.invalid
  sed -i "s#^CMAKE_HOME_DIRECTORY:INTERNAL=.*#CMAKE_HOME_DIRECTORY:INTERNAL=$other#" \
    "$other/build/CMakeCache.txt"
  before=$(tree_state "$other/build")
  status=0
  GLIMORA_BUILD_DIR="$other/build" run_build_script build || status=$?
  ((status != 0 && status != 124)) || fail "$case_name: ended with $status: $(cat "$build_tree/out")"
  grep -qF "is the build tree of $other" "$build_tree/out" ||
    fail "$case_name: did not say whose tree it is: $(cat "$build_tree/out")"
  [ "$(tree_state "$other/build")" = "$before" ] || fail "$case_name: the tree was changed"

  # A switch the script cannot read would be kept from run to run like a value set by hand: the
  # script refuses to guess and leaves the tree as it was, whether it sees that itself (a name or
  # a default that is not written out) or CMake's trace shows an option() it did not read. Each
  # row: the line added to the project, then what the script must say.
  while IFS='|' read -r line says; do
    begin_case "an unreadable switch is refused: $line"
    unreadable="$work/unreadable"
    rm -rf "$unreadable"
    make_tree "$unreadable" build
    cp "$build_tree/CMakeLists.txt" "$unreadable/CMakeLists.txt"
    bounded "scripts/build to configure the tree before" "$unreadable/scripts/build" \
      -DGLIMORA_SERVICE_URL=https://before.invalid >"$build_tree/out" 2>&1 ||
      fail "$line: the tree could not be configured before: $(cat "$build_tree/out")"
    echo "$line" >>"$unreadable/CMakeLists.txt"
    before=$(tree_state "$unreadable/build")
    status=0
    bounded "scripts/build" "$unreadable/scripts/build" -DGLIMORA_SANITIZE=ON \
      >"$build_tree/out" 2>&1 || status=$?
    ((status != 0 && status != 124)) || fail "$line: ended with $status: $(cat "$build_tree/out")"
    grep -qF -- "$says" "$build_tree/out" ||
      fail "$line: did not say '$says': $(cat "$build_tree/out")"
    [ "$(tree_state "$unreadable/build")" = "$before" ] ||
      fail "$line: the refused configuration changed the tree"
  done <<'ROWS'
option(GLIMORA_FROM_A_VARIABLE "" ${SOMETHING})|cannot read a build switch of
option(${SOME_NAME} "" ON)|cannot read a build switch of
option(GLIMORA_NO_HELP)|cannot read a build switch of
cmake_language(CALL option GLIMORA_CALLED "" ON)|CMake ran option() for GLIMORA_CALLED
ROWS
else
  fail "ninja is needed to check scripts/build"
fi

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "scripts stop what they start and fail when they did no work"
