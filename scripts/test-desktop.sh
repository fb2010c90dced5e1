# shellcheck shell=bash
# Each desktop part runs in a subshell with the environment of its own desktop:
# shellcheck disable=SC2030,SC2031
# The test desktop: a private X display with a window manager and a tray host, a session bus
# and a sound server with a null sink, all under one temporary home. Source this file, set a
# trap that calls desktop_stop (the caller's own EXIT trap: one trap for the whole script, so a
# failure here still ends the caller the caller's way), then call desktop_start. It fails when
# the desktop is not complete, after stopping what it started.

desktop_pids=()
desktop_root=""

desktop_start() {
  desktop_root=$(mktemp -d /tmp/glimora-desktop.XXXXXX)
  export HOME="$desktop_root/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$desktop_root/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  # Xvfb picks a free display number and writes it to the descriptor we give it. The window
  # manager and the tray start only once that display answers: on a loaded machine, with other
  # servers coming and going beside it, they could otherwise find no display and the suite would
  # run on a desktop without them. A server that went away or never answers is replaced.
  # -noreset: when the check's client leaves, a server that resets drops every client still in
  # its connection set-up, and the window manager and the tray, started just then, are refused.
  local fifo="$desktop_root/displayfd"
  mkfifo "$fifo"
  local display attempt xvfb i
  for attempt in 1 2 3 4 5; do
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR 3>"$fifo" \
      >"$desktop_root/xvfb.log" 2>&1 &
    xvfb=$!
    display=""
    read -r -t 30 display <"$fifo" || true
    if [ -n "$display" ]; then
      for i in $(seq 1 300); do
        kill -0 "$xvfb" 2>/dev/null || break
        DISPLAY=":$display" xprop -root >/dev/null 2>&1 && break
        sleep 0.1
      done
      if kill -0 "$xvfb" 2>/dev/null && DISPLAY=":$display" xprop -root >/dev/null 2>&1; then
        break
      fi
    fi
    echo "test desktop: Xvfb (attempt $attempt) gave no display of its own, starting another" >&2
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
  done
  [ -n "$xvfb" ] || { echo "test desktop: Xvfb did not start" >&2; return 1; }
  desktop_pids+=("$xvfb")
  export DISPLAY=":$display"

  eval "$(dbus-launch --sh-syntax)"
  desktop_pids+=("$DBUS_SESSION_BUS_PID")

  openbox --sm-disable >"$desktop_root/openbox.log" 2>&1 &
  desktop_pids+=($!)
  trayer --edge bottom --align right --widthtype request --height 24 \
    >"$desktop_root/trayer.log" 2>&1 &
  desktop_pids+=($!)

  # No shared memory with the clients: with memfd blocks the server can lose track of a block
  # under load and abort on an assertion, taking every test's sound away.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
    --log-target=stderr \
    -L "module-native-protocol-unix" \
    -L "module-null-sink sink_name=glimora_null sink_properties=device.description=GlimoraNull" \
    -L "module-always-sink" >"$desktop_root/pulseaudio.log" 2>&1 &
  desktop_pids+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

  # Generous: on a loaded machine the window manager can take many seconds to come up.
  for i in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
      break
    fi
    sleep 0.1
  done
  local missing=()
  # Whether the server itself is gone or only its clients could not reach it.
  kill -0 "$xvfb" 2>/dev/null || missing+=("X server (Xvfb on :$display has ended)")
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || missing+=("window manager")
  [ -S "$XDG_RUNTIME_DIR/pulse/native" ] || missing+=("sound server")
  if ((${#missing[@]} > 0)); then
    local list
    printf -v list '%s; ' "${missing[@]}"
    echo "test desktop: no ${list%; } after 60 s (logs in $desktop_root)" >&2
    tail -n 20 "$desktop_root"/*.log >&2 || true
    desktop_stop
    return 1
  fi
  echo "test desktop: DISPLAY=$DISPLAY HOME=$HOME"
}

# Stops the desktop parts whose pids the array named $1 holds, the last started first (clients
# before their servers, the bus last), and removes the folder named by $2. A part that has not
# ended within 10 s is killed: mutter, left without its bus and PipeWire, can spin on a core
# instead of ending. A part started detached is no child of this shell to wait for, so its end
# is read from /proc (an ended child not yet waited for counts as ended).
stop_desktop_parts() {
  local -n parts=$1 folder=$2
  local pid i alive
  for ((i = ${#parts[@]} - 1; i >= 0; i--)); do
    kill "${parts[$i]}" 2>/dev/null || true
  done
  for i in $(seq 1 100); do
    alive=0
    for pid in "${parts[@]}"; do
      if [ -e "/proc/$pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; then
        alive=1
      fi
    done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${parts[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  parts=()
  if [ -n "$folder" ]; then
    rm -rf "$folder"
    folder=""
  fi
}

desktop_stop() {
  stop_desktop_parts desktop_pids desktop_root
}

# ---------------------------------------------------------------------------------------------
# PipeWire and its session manager WirePlumber, for the screen-cast portal of a Wayland desktop.
# pipewire_start DESKTOP FOLDER RUNTIME COMMAND... starts both through COMMAND (env with the
# desktop's variables), logging into FOLDER; their pids join the array DESKTOP_pids, and
# DESKTOP_wireplumber and DESKTOP_wireplumber_starts follow WirePlumber. WirePlumber gives up at
# once when PipeWire does not answer yet ("Failed to connect to PipeWire"), as on a loaded machine
# it may not: it starts once PipeWire's socket is there, and again should it end all the same.
# shellcheck disable=SC2178 # references to the desktop's array and variables
pipewire_start() {
  local -n pw_parts=${1}_pids pw_wireplumber=${1}_wireplumber pw_starts=${1}_wireplumber_starts
  local folder=$2 runtime=$3 i
  shift 3
  "$@" pipewire >"$folder/pipewire.log" 2>&1 &
  pw_parts+=($!)
  for i in $(seq 1 600); do
    [ -S "$runtime/pipewire-0" ] && break
    sleep 0.1
  done
  "$@" wireplumber >>"$folder/wireplumber.log" 2>&1 &
  pw_wireplumber=$!
  pw_starts=1
  pw_parts+=($!)
}

# pipewire_session_manager_up DESKTOP FOLDER COMMAND...: true once WirePlumber has joined
# PipeWire, the session manager without which no screen-cast stream is ever linked to its
# consumer. A WirePlumber that ended is started again (five starts in all); the ended one leaves
# the array, as its number may belong to another process by the stop.
# shellcheck disable=SC2178 # references to the desktop's array and variables
pipewire_session_manager_up() {
  local -n pw_parts=${1}_pids pw_wireplumber=${1}_wireplumber pw_starts=${1}_wireplumber_starts
  local folder=$2 kept=() pid
  shift 2
  "$@" pw-cli ls Client 2>/dev/null | grep -q 'WirePlumber \[export\]' && return 0
  if ((pw_starts < 5)) && ! kill -0 "$pw_wireplumber" 2>/dev/null; then
    for pid in "${pw_parts[@]}"; do
      [ "$pid" = "$pw_wireplumber" ] || kept+=("$pid")
    done
    "$@" wireplumber >>"$folder/wireplumber.log" 2>&1 &
    pw_wireplumber=$!
    pw_starts=$((pw_starts + 1))
    pw_parts=("${kept[@]}" "$pw_wireplumber")
  fi
  return 1
}

# ---------------------------------------------------------------------------------------------
# A headless KDE Plasma desktop on Wayland: KWin on a virtual screen with its Xwayland, the
# desktop portal with KDE's back end (global shortcuts; KWin holds kglobalaccel itself), on a
# session bus and in a runtime folder of their own. Call kde_desktop_start (a caller's EXIT trap
# calls kde_desktop_stop); it exports WAYLAND_DISPLAY (a full path), DISPLAY and XAUTHORITY (the
# Xwayland server), DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP and KDE_DESKTOP_ROOT, and fails,
# after stopping what it started, when the desktop is not complete. KDE_DESKTOP_SIZE chooses the
# screen (1920x1080).

kde_pids=()
kde_root=""
# WirePlumber's process and starts, kept by pipewire_start and pipewire_session_manager_up.
# shellcheck disable=SC2034
kde_wireplumber="" kde_wireplumber_starts=0

kde_desktop_start() {
  kde_root=$(mktemp -d /tmp/glimora-kde.XXXXXX)
  export KDE_DESKTOP_ROOT="$kde_root"
  local home="$kde_root/home" runtime="$kde_root/runtime"
  mkdir -p "$home/.config" "$runtime"
  chmod 700 "$runtime"
  local size=${KDE_DESKTOP_SIZE:-1920x1080}

  # The desktop's own bus: its portal and shortcuts are seen by no one else, and nothing of the
  # caller's bus answers in their place.
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile) ||
    { echo "test desktop (KDE): no session bus" >&2; kde_desktop_stop; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS
  kde_pids+=("$(sed -n 2p <<<"$bus")")

  # The screen is shared through PipeWire: KWin hands its picture to the portal's back end as a
  # stream. Both come up before KWin, which connects to PipeWire as it starts.
  local run=(env "HOME=$home" "XDG_CONFIG_HOME=$home/.config" "XDG_RUNTIME_DIR=$runtime")
  pipewire_start kde "$kde_root" "$runtime" "${run[@]}"

  # Debian's kwin_wayland carries a file capability (to raise its own limits) that some
  # containers refuse to execute; a copy without it runs everywhere.
  cp /usr/bin/kwin_wayland "$kde_root/kwin_wayland"
  # KWin starts its Xwayland on a display it chooses and tells the programs it starts; the one
  # program here writes that down for the caller, and then stays, as KWin's own child, until the
  # desktop stops: it writes down its number, as nothing ends it when KWin does.
  cat >"$kde_root/tell-display" <<TELL
#!/bin/sh
echo \$\$ >"$kde_root/told.pid"
printf '%s\n%s\n' "\$DISPLAY" "\$XAUTHORITY" >"$kde_root/display.tmp"
mv "$kde_root/display.tmp" "$kde_root/display"
exec sleep infinity
TELL
  chmod +x "$kde_root/tell-display"
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime"
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    exec "$kde_root/kwin_wayland" --virtual --width "${size%x*}" --height "${size#*x}" \
      --no-lockscreen --xwayland --socket glimora-kde "$kde_root/tell-display"
  ) >"$kde_root/kwin.log" 2>&1 &
  kde_pids+=($!)

  local i
  for i in $(seq 1 600); do
    [ -S "$runtime/glimora-kde" ] && [ -s "$kde_root/display" ] && break
    kill -0 "${kde_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -S "$runtime/glimora-kde" ] || ! [ -s "$kde_root/display" ]; then
    echo "test desktop (KDE): KWin gave no Wayland socket or no Xwayland display after 60 s" >&2
    tail -n 20 "$kde_root/kwin.log" >&2 || true
    kde_desktop_stop
    return 1
  fi
  export WAYLAND_DISPLAY="$runtime/glimora-kde"
  DISPLAY=$(sed -n 1p "$kde_root/display")
  XAUTHORITY=$(sed -n 2p "$kde_root/display")
  export DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP=KDE

  # The portal and its KDE back end, started here rather than by the bus, so that they have
  # this desktop's environment. The back end draws its dialogs through Wayland (qtwayland5).
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime"
    export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=wayland
    exec /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  ) >"$kde_root/portal-kde.log" 2>&1 &
  kde_pids+=($!)
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime"
    exec /usr/libexec/xdg-desktop-portal
  ) >"$kde_root/portal.log" 2>&1 &
  kde_pids+=($!)

  local missing=() session_manager=0
  for i in $(seq 1 600); do
    missing=()
    for name in org.kde.kglobalaccel org.freedesktop.impl.portal.desktop.kde \
      org.freedesktop.portal.Desktop; do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q "boolean true" ||
        missing+=("$name")
    done
    if ((session_manager == 0)) && pipewire_session_manager_up kde "$kde_root" "${run[@]}"; then
      session_manager=1
    fi
    ((session_manager == 1)) || missing+=("WirePlumber")
    ((${#missing[@]} == 0)) && break
    sleep 0.1
  done
  if ((${#missing[@]} > 0)); then
    echo "test desktop (KDE): no ${missing[*]} on the bus after 60 s (logs in $kde_root)" >&2
    tail -n 20 "$kde_root"/*.log >&2 || true
    kde_desktop_stop
    return 1
  fi
  echo "test desktop (KDE): WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY"
}

kde_desktop_stop() {
  # KWin's announcing child: once KWin has ended it is nobody's, and it would sleep on for good.
  local told
  told=$(cat "$kde_root/told.pid" 2>/dev/null) || true
  [ -z "$told" ] || kde_pids+=("$told")
  stop_desktop_parts kde_pids kde_root
}

# ---------------------------------------------------------------------------------------------
# A GNOME desktop on Wayland without a screen: mutter headless with one virtual monitor (and
# Xwayland for X clients), PipeWire with WirePlumber, the desktop portal with its GNOME back end,
# all on a session bus and in a runtime folder of their own. Arguments: the monitors' sizes.
# Independent of the X desktop above: it exports nothing into the caller's environment but writes
# the variables its clients need to gnome_env (a file of NAME=VALUE lines), so that a test can run
# its programs on it. Call
# gnome_desktop_stop (in the caller's EXIT trap as well); it stops everything started here.
gnome_pids=()
gnome_root=""
gnome_env=""
# WirePlumber's process and starts, kept by pipewire_start and pipewire_session_manager_up.
# shellcheck disable=SC2034
gnome_wireplumber="" gnome_wireplumber_starts=0

gnome_desktop_start() {
  # One virtual monitor per size given, side by side; one of 1920x1080 without.
  local sizes=("${@:-1920x1080}") size monitors=()
  for size in "${sizes[@]}"; do
    monitors+=(--virtual-monitor "$size")
  done
  gnome_root=$(mktemp -d /tmp/glimora-gnome.XXXXXX)
  gnome_env="$gnome_root/env"
  local home="$gnome_root/home" runtime="$gnome_root/runtime"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$runtime"
  chmod 700 "$runtime"
  # Xwayland puts its socket there and refuses a folder others cannot write to.
  if [ ! -d /tmp/.X11-unix ]; then
    mkdir -p /tmp/.X11-unix
  fi
  if [ "$(stat -c %a /tmp/.X11-unix)" != 1777 ] && [ -O /tmp/.X11-unix ]; then
    chmod 1777 /tmp/.X11-unix
  fi
  local env=(
    "HOME=$home" "XDG_CONFIG_HOME=$home/.config" "XDG_DATA_HOME=$home/.local/share"
    "XDG_CACHE_HOME=$home/.cache" "XDG_RUNTIME_DIR=$runtime" "XDG_CURRENT_DESKTOP=GNOME"
    "XDG_SESSION_TYPE=wayland" "GSETTINGS_BACKEND=memory" "NO_AT_BRIDGE=1"
  )
  # Each part runs in the environment built here, not the caller's (whose DISPLAY, bus and sound
  # server belong to the X desktop).
  local run=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS
    -u PULSE_SERVER "${env[@]}")

  local fifo="$gnome_root/bus.fifo" bus=""
  mkfifo "$fifo"
  "${run[@]}" dbus-daemon --session --nofork --print-address=3 3>"$fifo" \
    >"$gnome_root/dbus.log" 2>&1 &
  gnome_pids+=($!)
  read -r -t 30 bus <"$fifo" || true
  if [ -z "$bus" ]; then
    echo "gnome desktop: the session bus did not start" >&2
    gnome_desktop_stop
    return 1
  fi
  run+=("DBUS_SESSION_BUS_ADDRESS=$bus")

  pipewire_start gnome "$gnome_root" "$runtime" "${run[@]}"
  local i
  "${run[@]}" mutter --headless --wayland "${monitors[@]}" >"$gnome_root/mutter.log" 2>&1 &
  gnome_pids+=($!)
  local mutter=$! display="" wayland=""
  # Generous: on a loaded machine mutter and Xwayland take many seconds to come up.
  for i in $(seq 1 600); do
    display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$gnome_root/mutter.log" | head -n 1)
    wayland=$(sed -n "s/.*Using Wayland display name '\([^']*\)'.*/\1/p" "$gnome_root/mutter.log" | head -n 1)
    if [ -n "$display" ] && [ -n "$wayland" ] && [ -S "$runtime/pipewire-0" ]; then
      break
    fi
    kill -0 "$mutter" 2>/dev/null || break
    sleep 0.1
  done
  local xauthority
  xauthority=$(find "$runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' 2>/dev/null | head -n 1)
  run+=("WAYLAND_DISPLAY=$wayland" "DISPLAY=$display" "XAUTHORITY=$xauthority")
  if [ -n "$display" ] && [ -n "$wayland" ]; then
    # The portal's GNOME back end shows the share dialog on mutter; the portal asks it. Only
    # that back end: the portal would otherwise wake every other one installed for its settings,
    # and wait for those that cannot start here.
    mkdir -p "$gnome_root/portals"
    ln -s /usr/share/xdg-desktop-portal/portals/gnome.portal "$gnome_root/portals/"
    run+=("XDG_DESKTOP_PORTAL_DIR=$gnome_root/portals")
    "${run[@]}" /usr/libexec/xdg-desktop-portal-gnome >"$gnome_root/portal-gnome.log" 2>&1 &
    gnome_pids+=($!)
    "${run[@]}" /usr/libexec/xdg-desktop-portal -r >"$gnome_root/portal.log" 2>&1 &
    gnome_pids+=($!)
  fi
  # The session manager must be there too, as it is on a user's desktop long before any program
  # starts: without it no screen-cast stream is ever linked to its consumer.
  local ready=0 session_manager=0
  for i in $(seq 1 600); do
    kill -0 "$mutter" 2>/dev/null || break
    if ((session_manager == 0)) &&
      pipewire_session_manager_up gnome "$gnome_root" "${run[@]}"; then
      session_manager=1
    fi
    if [ -n "$display" ] && ((session_manager == 1)) &&
      DBUS_SESSION_BUS_ADDRESS=$bus gdbus call --session \
        -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
        -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version \
        >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if ((ready == 0)); then
    local missing=()
    kill -0 "$mutter" 2>/dev/null || missing+=("mutter (it has ended)")
    [ -n "$display" ] || missing+=("Xwayland")
    [ -S "$runtime/pipewire-0" ] || missing+=("PipeWire")
    ((session_manager == 1)) || missing+=("WirePlumber")
    missing+=("the ScreenCast portal")
    local list
    printf -v list '%s; ' "${missing[@]}"
    echo "gnome desktop: no ${list%; } after 60 s (logs in $gnome_root)" >&2
    tail -n 20 "$gnome_root"/*.log >&2 || true
    gnome_desktop_stop
    return 1
  fi
  # The portal's own folder is no concern of its clients.
  printf '%s\n' "${run[@]:11}" | grep -v '^XDG_DESKTOP_PORTAL_DIR=' >"$gnome_env"
  echo "gnome desktop: WAYLAND_DISPLAY=$wayland DISPLAY=$display bus $bus"
}

gnome_desktop_stop() {
  stop_desktop_parts gnome_pids gnome_root
}
