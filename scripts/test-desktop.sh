# shellcheck shell=bash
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
  local fifo="$desktop_root/displayfd"
  mkfifo "$fifo"
  local display attempt xvfb i
  for attempt in 1 2 3 4 5; do
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR 3>"$fifo" \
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

desktop_stop() {
  local pid
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  desktop_pids=()
  if [ -n "$desktop_root" ]; then
    rm -rf "$desktop_root"
    desktop_root=""
  fi
}
