#!/usr/bin/env bash
# Microphones plugged in and pulled out while the program runs, with a PulseAudio daemon of the test's own
# (scripts/lib/test-pulse.sh). PortAudio reaches PulseAudio here through ALSA's PulseAudio plug-in, one ALSA
# device per source, and ALSA lists those devices whether their source exists or not: a microphone is
# plugged in as a source and the ALSA device naming it, and pulled out as both. The page's list names a
# microphone plugged in after the start; a dictation records what is played into it; once it is pulled
# out, a recording falls back to the default input with the warning instead of failing.
# Exits 77 (skipped) only where PulseAudio is not installed.
#   microphone_changes.sh <vellorand> <vellorand-dev-service>
set -euo pipefail
app=${1:?usage: microphone_changes.sh <vellorand> <vellorand-dev-service>}
service=${2:?usage: microphone_changes.sh <vellorand> <vellorand-dev-service>}
here=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "skip - pulseaudio and pactl are not installed (scripts/install-deps installs them)"
  exit 77
fi
source "$here/process/common.sh"
source "$here/../scripts/lib/test-pulse.sh"
trap 'stop_pulse; cleanup' EXIT
start_pulse

# The system's microphones as ALSA names them: the default (PulseAudio's default source) and one device
# per source given. Written anew in place, so that ALSA sees the change when it reads its configuration.
microphones() {
  {
    echo 'pcm.!default { type pulse }'
    echo 'ctl.!default { type pulse }'
    for source in "$@"; do echo "pcm.$source { type pulse device \"$source\" }"; done
  } >"$work/mics.conf.new"
  mv "$work/mics.conf.new" "$work/mics.conf"
}
microphones "$pulse_source"
export ALSA_CONFIG_PATH=$here/support/alsa-test.conf:$work/mics.conf

# One second of a loud tone, to play into a sink.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * i / 16000))) for i in range(16000)))
PY

start_dev_service "$service" --port 0
# ALSA's PulseAudio plug-in leaks inside its module once unloaded (see tests/support/alsa-test.conf).
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 VELLORAND_BACKEND_URL="http://127.0.0.1:$port"
export VELLORAND_API_KEY=process-key
"$app" --vellorand-profile-root "$work/profile" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_page "$work/app.log"

listed() { invoke list_audio_input_devices '{}'; }
# start_capture: a recording started by the page's command, or the test fails with its reply.
start_capture() {
  local reply
  reply=$(invoke start_audio_capture '{"sampleRate":16000,"channels":1}')
  python3 -c 'import json,sys; assert json.loads(sys.argv[1]) == {"ok": None}' "$reply" 2>/dev/null ||
    fail "$1: $reply"
}
[[ $(listed) == *"\"$pulse_source\""* ]] || fail "the started-with microphone is not listed: $(listed)"
[[ $(listed) != *'"desk_mic"'* ]] || fail "a microphone is listed before it is plugged in: $(listed)"

# Plugged in while the program runs: listed, and a dictation from it records what is played into it.
desk_sink=$(pactl load-module module-null-sink sink_name=desk_sink)
desk_mic=$(pactl load-module module-virtual-source source_name=desk_mic master=desk_sink.monitor)
microphones "$pulse_source" desk_mic
[[ $(listed) == *'"desk_mic"'* ]] || fail "the microphone plugged in is not listed: $(listed)"
invoke set_audio_input_device '{"device":"desk_mic"}' >/dev/null
start_capture "the recording from the microphone plugged in did not start"
paplay --device=desk_sink "$work/tone.wav"
invoke stop_audio_capture '{}' >"$work/plugged.json"
python3 - "$work/plugged.json" <<'PY' || fail "the recording from the microphone plugged in: $(head -c 400 "$work/plugged.json")"
import json, sys
result = json.load(open(sys.argv[1]))["ok"]
assert result["device_name"] == "desk_mic", result["device_name"]
assert result["level"] is not None and result["level"]["peak_dbfs"] > -20, result["level"]
PY

# Pulled out: no longer listed, and the next recording takes the default input with the warning.
pactl unload-module "$desk_mic"
pactl unload-module "$desk_sink"
microphones "$pulse_source"
[[ $(listed) != *'"desk_mic"'* ]] || fail "the microphone pulled out is still listed: $(listed)"
start_capture "the recording after the microphone was pulled out did not start"
invoke stop_audio_capture '{}' >"$work/pulled.json"
python3 - "$work/pulled.json" <<'PY' || fail "the recording after the microphone was pulled out: $(head -c 400 "$work/pulled.json")"
import json, sys
assert json.load(open(sys.argv[1]))["ok"]["device_name"] == "default"
PY
grep -q "Audio device 'desk_mic' not found; using default input." "$work/app.log" ||
  fail "no warning that the stored microphone is gone"
echo "ok - microphones plugged in and pulled out while the program runs"
