# Sourced by the tests that record through PulseAudio (scripts/test-win32, tests/process/): a daemon of the
# test's own (`pulseaudio -n` with its modules named: its socket, state and runtime files in a folder of
# the run, no configuration file read, nothing system-wide), with a null sink and a virtual source fed by
# the sink's monitor as the default microphone; what is played into the sink is what a program records
# from the source. start_pulse exports PULSE_SERVER, PULSE_CLIENTCONFIG and PULSE_RUNTIME_PATH for the
# processes started after it, and ends the caller with the daemon's log when the daemon did not come up;
# stop_pulse ends it and removes its folder.
pulse_pid="" pulse_dir=""
pulse_sink=vellorand_sink pulse_source=vellorand_mic

start_pulse() {
  local tool
  for tool in pulseaudio pactl paplay; do
    command -v $tool >/dev/null ||
      { echo "$0: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
  done
  pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/vellorand-pulse.XXXXXX")
  printf 'autospawn = no\ncookie-file = %s/cookie\n' "$pulse_dir" >"$pulse_dir/client.conf"
  # -n: the modules given here only. As root it warns that it is meant for a user; it runs all the same.
  HOME=$pulse_dir XDG_CONFIG_HOME=$pulse_dir PULSE_RUNTIME_PATH=$pulse_dir PULSE_STATE_PATH=$pulse_dir \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --realtime=no \
    --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1" \
    -L "module-null-sink sink_name=$pulse_sink" \
    -L "module-virtual-source source_name=$pulse_source master=$pulse_sink.monitor" \
    >"$pulse_dir/log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER=unix:$pulse_dir/native PULSE_CLIENTCONFIG=$pulse_dir/client.conf \
    PULSE_RUNTIME_PATH=$pulse_dir
  for ((give_up = SECONDS + 60; SECONDS < give_up; )); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! pactl set-default-source $pulse_source 2>/dev/null || ! pactl set-default-sink $pulse_sink; then
    echo "$0: the PulseAudio daemon did not start with its null sink and virtual source:" >&2
    cat "$pulse_dir/log" >&2
    exit 1
  fi
}

stop_pulse() {
  if [[ -n $pulse_pid ]]; then
    kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true
  fi
  [[ -n $pulse_dir ]] && rm -rf "$pulse_dir"
  pulse_pid="" pulse_dir=""
  unset PULSE_SERVER PULSE_CLIENTCONFIG PULSE_RUNTIME_PATH
}
