#!/usr/bin/env bash
# A private, headless PulseAudio sound server for tests: no hardware, no session, never touches
# another daemon (its own runtime directory and socket, no autospawn, nothing in $HOME).
#
#   headless-pulse.sh start DIR [OWNER_PID]
#                                 start a server whose files all live under DIR (created if
#                                 needed) and print its settings as shell lines:
#                                   export PULSE_SERVER=unix:DIR/pa/native
#                                   export PULSE_RUNTIME_PATH=DIR/pa
#                                   export PULSE_STATE_PATH=DIR/state
#                                   export PULSE_COOKIE=DIR/cookie
#                                   export HEADLESS_PULSE_MIC_FIFO=DIR/pa/mic.fifo
#                                 Use them with: eval "$(headless-pulse.sh start "$dir")"
#                                 With OWNER_PID, a watchdog stops the server once that process
#                                 has gone, so a test that crashes or is killed leaves nothing.
#   headless-pulse.sh stop DIR    stop that server (only it; safe to repeat). DIR is left for the
#                                 caller to remove.
#
# The server has:
#   - a null sink `spk` (48000 Hz stereo) as the default sink: what is played there ("the
#     speakers") comes back on its monitor `spk.monitor`;
#   - a pipe source `mic` (s16le, 16000 Hz, mono) as the default source: raw samples written to
#     $HEADLESS_PULSE_MIC_FIFO are what "the microphone" records, e.g.
#       sox -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 3 sine 440 > "$HEADLESS_PULSE_MIC_FIFO"
#       paplay --latency-msec=20 speech.wav      # plays to spk
# Works as root (PulseAudio warns and runs). Logs go to DIR/pulse.log.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[[ $# -eq 2 || ($# -eq 3 && $1 == start) ]] || usage
cmd=$1
owner=${3:-}
if [[ $cmd == stop && ! -d $2 ]]; then exit 0; fi
mkdir -p "$2"
dir=$(cd "$2" && pwd)
runtime=$dir/pa

settings() {
  export PULSE_SERVER=unix:$runtime/native
  export PULSE_RUNTIME_PATH=$runtime
  export PULSE_STATE_PATH=$dir/state
  export PULSE_COOKIE=$dir/cookie
  export HEADLESS_PULSE_MIC_FIFO=$runtime/mic.fifo
}

server_pid() {
  local pid
  [[ -f $runtime/pid ]] || return 1
  pid=$(tr -dc '0-9' <"$runtime/pid")
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

case $cmd in
start)
  settings
  if server_pid >/dev/null; then
    echo "headless-pulse: a server already runs in $dir" >&2
    exit 1
  fi
  mkdir -p "$runtime" "$PULSE_STATE_PATH"
  chmod 700 "$runtime"
  # module-pipe-source makes the FIFO itself and refuses an existing one.
  rm -f "$runtime/native" "$runtime/pid" "$HEADLESS_PULSE_MIC_FIFO"
  # No client.conf of the machine may make the server or pactl autospawn another daemon.
  export PULSE_CLIENTCONFIG=$dir/client.conf
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  HOME=$dir pulseaudio --daemonize=yes -n --system=false --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=yes --high-priority=no --realtime=no --log-target="file:$dir/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
    --load="module-null-sink sink_name=spk rate=48000 channels=2" \
    --load="module-pipe-source source_name=mic file=$HEADLESS_PULSE_MIC_FIFO format=s16le rate=16000 channels=1" \
    2>>"$dir/pulse.log" || {
    echo "headless-pulse: the server did not start; see $dir/pulse.log" >&2
    tail -n 20 "$dir/pulse.log" >&2 || true
    exit 1
  }
  ready=0
  for _ in $(seq 1 300); do
    if pactl info >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if ((!ready)); then
    echo "headless-pulse: the server did not answer within 30 s; see $dir/pulse.log" >&2
    exit 1
  fi
  pactl set-default-sink spk
  pactl set-default-source mic
  if [[ -n $owner ]]; then
    # Detached and silent, so that a caller reading this script's output is not held open.
    # shellcheck disable=SC2016 # expanded by the inner shell
    setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; "$2" stop "$3"' _ \
      "$owner" "$0" "$dir" </dev/null >/dev/null 2>&1 &
  fi
  cat <<EOT
export PULSE_SERVER=$PULSE_SERVER
export PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH
export PULSE_STATE_PATH=$PULSE_STATE_PATH
export PULSE_COOKIE=$PULSE_COOKIE
export HEADLESS_PULSE_MIC_FIFO=$HEADLESS_PULSE_MIC_FIFO
EOT
  ;;
stop)
  pid=$(server_pid) || exit 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || exit 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  ;;
*)
  usage
  ;;
esac
