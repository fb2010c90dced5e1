#!/usr/bin/env bash
# The headless KDE desktop of scripts/test-desktop.sh offers what screen sharing needs (PipeWire
# with its session manager, and the portal's screen cast), and once stopped leaves no process of
# its own behind. A process is the desktop's when its command line or its environment names the
# desktop's folder, as everything started in it does (KWin's children too).
#     kde-desktop.sh <source tree>
# Every wait is bounded (GLIMORA_SCRIPTS_TEST_WAIT seconds, 120 by default) and says what it
# waited for when it runs out.
set -euo pipefail
source_root=$(cd "$1" && pwd)
for program in kwin_wayland pipewire wireplumber pw-cli; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIPPED: $program is not installed (scripts/install-deps --tests installs it)"
    exit 0
  fi
done

# shellcheck source=SCRIPTDIR/script-cases.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-cases.sh"

# The desktop's processes: pid and command line, one a line.
processes_of() {
  local folder=$1 entry
  for entry in /proc/[0-9]*; do
    [[ $entry != "/proc/$$" && $entry != "/proc/$BASHPID" ]] || continue
    if grep -qsF "$folder" "$entry/cmdline" "$entry/environ" 2>/dev/null; then
      echo "${entry#/proc/} $(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null)"
    fi
  done
}
# shellcheck disable=SC2317 # called through wait_until
none_left() { [[ -z $(processes_of "$1") ]]; }

# The desktop is started and stopped by a shell of its own, as a test program does; it writes what
# this test checks into the folder given.
checks=$(mktemp -d /tmp/glimora-kde-desktop-test.XXXXXX)
trap 'rm -rf "$checks"' EXIT
# shellcheck disable=SC2016 # expanded by that shell
timeout -k 10 "$((3 * bound))" bash -c '
  source "$1/scripts/test-desktop.sh"
  trap kde_desktop_stop EXIT
  kde_desktop_start || exit 1
  echo "$KDE_DESKTOP_ROOT" >"$2/root"
  env XDG_RUNTIME_DIR="$KDE_DESKTOP_ROOT/runtime" pw-cli ls Client >"$2/clients" 2>&1 || true
  gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version \
    >"$2/screen-cast" 2>&1 || true
  ps -o pid=,args= --ppid "$(pgrep -f -o "$KDE_DESKTOP_ROOT/kwin_wayland")" >"$2/kwin-children" \
    2>&1 || true
' kde "$source_root" "$checks" >"$checks/out" 2>&1 || fail "the desktop did not start: $(cat "$checks/out")"

root=$(cat "$checks/root" 2>/dev/null || true)
if [[ -n $root ]]; then
  grep -q 'WirePlumber \[export\]' "$checks/clients" ||
    fail "no WirePlumber on the desktop's PipeWire: $(cat "$checks/clients")"
  grep -q '^(<uint32 [0-9]*>,)$' "$checks/screen-cast" ||
    fail "the portal offers no screen cast: $(cat "$checks/screen-cast")"
  if ! wait_until "the desktop's processes to end" none_left "$root"; then
    fail "processes of the stopped desktop are left (KWin's children were:" \
      "$(cat "$checks/kwin-children")): $(processes_of "$root")"
    processes_of "$root" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
  fi
fi

finish
