#!/usr/bin/env bash
# The tree's scripts stop what they start and fail when they did not do their work. Each case
# runs a real script in a copy of scripts/ beside stand-ins for the steps it calls (install,
# build, the suite, the desktop), so that it takes seconds instead of a whole run.
#     scripts-clean-edges.sh <source tree>
set -euo pipefail
source_root=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/glimora-scripts-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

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

# Nothing may outlive the script. A zombie is already dead, only not yet reaped by whoever
# adopted it.
running() { ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'; }

# --- scripts/test-under-load stops its CPU hog however the runs end -------------------------
# The stand-in suite records the hog it runs beside (every stress-ng process that descends from
# test-under-load, its parent), then passes, fails or waits to be stopped, as the case asks.
under_load_case() {
  local name=$1 suite_does=$2 tree="$work/load-$1"
  make_tree "$tree" test-under-load
  cat >"$tree/scripts/test" <<EOF
#!/usr/bin/env bash
for pid in \$(pgrep stress-ng); do
  p=\$pid
  while [ "\$p" -gt 1 ] && [ "\$p" != "\$PPID" ]; do
    p=\$(awk '{ print \$4 }' /proc/\$p/stat 2>/dev/null || echo 1)
  done
  [ "\$p" != "\$PPID" ] || echo "\$pid" >>"$tree/hog"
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
    local i
    for i in $(seq 1 300); do
      [ -f "$tree/waiting" ] && break
      sleep 0.1
    done
    [ -f "$tree/waiting" ] || fail "$name: the suite never started"
    kill -TERM "$runner"
    wait "$runner" || status=$?
    local sleeper
    sleeper=$(cat "$tree/sleeper" 2>/dev/null || true)
    if [ -n "$sleeper" ] && running "$sleeper"; then
      fail "$name: the suite's own process $sleeper outlived the stopped run"
      kill "$sleeper" 2>/dev/null || true
    fi
  else
    GLIMORA_HOG_WORKERS=1 "$tree/scripts/test-under-load" 1 -R quick >"$tree/out" 2>&1 ||
      status=$?
  fi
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

# --- scripts/test: a desktop that does not start is a failed step, and everything stops -----
desktop_tree="$work/desktop"
make_tree "$desktop_tree" test
printf '#!/usr/bin/env bash\nexit 0\n' >"$desktop_tree/scripts/build"
chmod +x "$desktop_tree/scripts/build"
cat >"$desktop_tree/scripts/test-desktop.sh" <<EOF
desktop_start() { echo "no display" >&2; return 1; }
desktop_stop() { touch "$desktop_tree/stopped"; }
EOF
status=0
GLIMORA_BUILD_DIR="$desktop_tree/build" "$desktop_tree/scripts/test" -R quick \
  >"$desktop_tree/out" 2>&1 || status=$?
((status != 0)) || fail "scripts/test passed with no desktop"
grep -q 'FAILED at step "start the test desktop"' "$desktop_tree/out" ||
  fail "scripts/test did not say which step failed: $(cat "$desktop_tree/out")"
[ -f "$desktop_tree/stopped" ] || fail "scripts/test did not stop the desktop it began"

# --- scripts/run: the program and the virtual strip end with the script ---------------------
# The program is told with SIGTERM (it saves and darkens its strips), whatever stops the script.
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
for i in $(seq 1 300); do
  [ -s "$run_tree/glimora" ] && break
  sleep 0.1
done
kill -TERM "$runner"
wait "$runner" || true
[ "$(cat "$run_tree/told" 2>/dev/null)" = /dev/pts/fake ] ||
  fail "scripts/run did not stop the program it started on the virtual strip: $(cat "$run_tree/out")"
for started in ledsim glimora; do
  pid=$(cat "$run_tree/$started" 2>/dev/null || true)
  if [ -n "$pid" ] && running "$pid"; then
    fail "scripts/run left its $started running"
    kill "$pid" 2>/dev/null || true
  fi
done

# --- scripts/fuzz fails when a target was not built or fuzzed nothing ------------------------
fuzz_case() {
  local name=$1 expect=$2 tree="$work/fuzz-$1"
  shift 2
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
  GLIMORA_FUZZ_BUILD_DIR="$tree/build-fuzz" "$tree/scripts/fuzz" 1 >"$tree/out" 2>&1 ||
    status=$?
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
# A small project stands in for the tree: it says which compiler built it and with which options.
if command -v clang++ >/dev/null && command -v g++ >/dev/null && command -v ninja >/dev/null; then
  build_tree="$work/build"
  make_tree "$build_tree" build build-sanitize build-fuzz
  cat >"$build_tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(ScriptsTest CXX)
option(GLIMORA_BUILD_FUZZ "" OFF)
option(GLIMORA_SANITIZE "" OFF)
option(GLIMORA_BUILD_TESTS "" ON)
set(GLIMORA_SERVICE_URL "" CACHE STRING "")
file(WRITE ${CMAKE_BINARY_DIR}/configured "${CMAKE_CXX_COMPILER_ID} fuzz=${GLIMORA_BUILD_FUZZ}\n")
file(WRITE ${CMAKE_BINARY_DIR}/switches "sanitize=${GLIMORA_SANITIZE} tests=${GLIMORA_BUILD_TESTS}\n")
add_custom_target(GlimoraFuzzers)
EOF
  configured() { cat "$1/configured" 2>/dev/null || echo "not configured"; }
  unset CC CXX
  # Neither ccache nor a cache of another run may hide a configuration.
  export CCACHE_DISABLE=1

  # A sanitizer tree configured by an older script: clang, with the fuzz targets in it.
  cmake -S "$build_tree" -B "$build_tree/build-sanitize" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DGLIMORA_BUILD_FUZZ=ON >/dev/null
  "$build_tree/scripts/build-sanitize" >"$build_tree/out" 2>&1 ||
    fail "build-sanitize failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-sanitize")" = "GNU fuzz=OFF" ] ||
    fail "an older sanitizer tree was not configured again: $(configured "$build_tree/build-sanitize")"

  # An exported compiler chooses the main tree's, never the fuzz tree's or the sanitizer tree's.
  CXX=g++ CC=gcc "$build_tree/scripts/build-fuzz" >"$build_tree/out" 2>&1 ||
    fail "build-fuzz failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-fuzz")" = "Clang fuzz=ON" ] ||
    fail "with CXX=g++ the fuzz tree is $(configured "$build_tree/build-fuzz")"
  CXX=clang++ CC=clang "$build_tree/scripts/build-sanitize" >"$build_tree/out" 2>&1 ||
    fail "build-sanitize failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build-sanitize")" = "GNU fuzz=OFF" ] ||
    fail "with CXX=clang++ the sanitizer tree is $(configured "$build_tree/build-sanitize")"
  CXX=g++ CC=gcc "$build_tree/scripts/build" >"$build_tree/out" 2>&1 ||
    fail "build failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build")" = "GNU fuzz=OFF" ] ||
    fail "with CXX=g++ the main tree is $(configured "$build_tree/build")"

  # The same request again configures nothing; another compiler configures it again.
  rm -f "$build_tree/build/configured"
  CXX=g++ CC=gcc "$build_tree/scripts/build" >"$build_tree/out" 2>&1 ||
    fail "build failed: $(cat "$build_tree/out")"
  [ ! -f "$build_tree/build/configured" ] || fail "an unchanged tree was configured again"
  "$build_tree/scripts/build" >"$build_tree/out" 2>&1 || fail "build failed: $(cat "$build_tree/out")"
  [ "$(configured "$build_tree/build")" = "Clang fuzz=OFF" ] ||
    fail "the main tree kept g++ after CXX was unset: $(configured "$build_tree/build")"

  # What the user set for a tree outlives configuring it again: a service named by hand at
  # configure time, as the README says (with CMake's own generator and compiler), and a value
  # given to an earlier scripts/build. Each row: the compiler exported (none: clang), the
  # options given, then what the cache must hold after the script ran.
  kept_tree="$build_tree/build-kept"
  cmake -S "$build_tree" -B "$kept_tree" -DCMAKE_CXX_COMPILER=g++ \
    -DGLIMORA_SERVICE_URL=https://example.invalid >/dev/null
  cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$kept_tree/CMakeCache.txt"; }
  while read -r cxx given compiler service prefix; do
    local_args=()
    [ "$given" = - ] || local_args=("$given")
    status=0
    if [ "$cxx" = - ]; then
      GLIMORA_BUILD_DIR="$kept_tree" "$build_tree/scripts/build" "${local_args[@]}" \
        >"$build_tree/out" 2>&1 || status=$?
    else
      CXX=$cxx GLIMORA_BUILD_DIR="$kept_tree" "$build_tree/scripts/build" "${local_args[@]}" \
        >"$build_tree/out" 2>&1 || status=$?
    fi
    row="CXX=$cxx $given"
    ((status == 0)) || fail "$row: build failed: $(cat "$build_tree/out")"
    [ "$(configured "$kept_tree")" = "$compiler fuzz=OFF" ] ||
      fail "$row: the tree is $(configured "$kept_tree"), not $compiler"
    [ "$(cache_value GLIMORA_SERVICE_URL)" = "$service" ] ||
      fail "$row: the service is '$(cache_value GLIMORA_SERVICE_URL)', not $service:" \
        "$(cat "$build_tree/out")"
    [ "$(cache_value CMAKE_INSTALL_PREFIX)" = "$prefix" ] ||
      fail "$row: the install prefix is '$(cache_value CMAKE_INSTALL_PREFIX)', not $prefix"
  done <<'ROWS'
- - Clang https://example.invalid /usr/local
g++ -DCMAKE_INSTALL_PREFIX=/opt/glimora-test GNU https://example.invalid /opt/glimora-test
- - Clang https://example.invalid /opt/glimora-test
- -DGLIMORA_SERVICE_URL=https://other.invalid Clang https://other.invalid /opt/glimora-test
g++ - GNU https://other.invalid /opt/glimora-test
ROWS
  grep -q 'keeping .*GLIMORA_SERVICE_URL' "$build_tree/out" ||
    fail "configuring again did not say what it kept: $(cat "$build_tree/out")"

  # The build switches hold for the run that gives them, never for the next one, and whatever is
  # told to be forgotten stays forgotten; both spellings of -D and -U are one option. Each row:
  # what is done to the tree (a scripts/build with these arguments, or a hand configuration with
  # `cmake`), then the switches, the service and the install prefix the cache must hold after it.
  forget_tree="$build_tree/build-forget"
  cmake -S "$build_tree" -B "$forget_tree" -DCMAKE_CXX_COMPILER=clang++ \
    -DGLIMORA_SERVICE_URL=https://hand.invalid >/dev/null
  forget_value() { sed -n "s/^$1:[A-Z]*=//p" "$forget_tree/CMakeCache.txt"; }
  while IFS='|' read -r how arguments switches service prefix; do
    read -ra args <<<"$arguments"
    status=0
    case $how in
      build)
        GLIMORA_BUILD_DIR="$forget_tree" "$build_tree/scripts/build" "${args[@]}" \
          >"$build_tree/out" 2>&1 || status=$? ;;
      build-g++)
        CXX=g++ CC=gcc GLIMORA_BUILD_DIR="$forget_tree" "$build_tree/scripts/build" "${args[@]}" \
          >"$build_tree/out" 2>&1 || status=$? ;;
      cmake) cmake -S "$build_tree" -B "$forget_tree" "${args[@]}" >"$build_tree/out" 2>&1 || status=$? ;;
    esac
    row="$how ${arguments:-(nothing)}"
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
  status=0
  GLIMORA_BUILD_DIR="$forget_tree" "$build_tree/scripts/build" -D >"$build_tree/out" 2>&1 ||
    status=$?
  ((status != 0)) || fail "a -D with nothing after it was taken: $(cat "$build_tree/out")"
else
  fail "clang++, g++ and ninja are needed to check scripts/build"
fi

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "scripts stop what they start and fail when they did no work"
