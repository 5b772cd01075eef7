#!/usr/bin/env bash
# A dictation whose upload is still waiting for the service when the program ends is in the history as
# a failed one, with its audio: written at a graceful quit (SIGTERM), adopted at the next start after
# a kill -9. Neither run leaves two rows for it.
#   interrupted_upload.sh <vellorand> <vellorand-dev-service>
set -euo pipefail
app=${1:?usage: interrupted_upload.sh <vellorand> <vellorand-dev-service>}
service=${2:?usage: interrupted_upload.sh <vellorand> <vellorand-dev-service>}
here=$(cd "$(dirname "$0")/.." && pwd)

source "$here/process/common.sh"
start_dev_service "$service" --hold-transcriptions
node "$here/e2e/dev-wav.mjs" "$work/dev.wav"

held_uploads() { grep -c '^held POST /transcriptions$' "$work/service.out" || true; }

# Runs the program on `root`: a self-test dictation in the background, or only its set-up.
start_app() {
  local root=$1 mode=$2
  local -a extra=()
  [[ $mode == setup ]] && extra=(--vellorand-exit-after-setup)
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 \
  VELLORAND_BACKEND_URL="http://127.0.0.1:$port" VELLORAND_API_KEY=process-key VELLORAND_DEV=1 \
  VELLORAND_DEV_AUDIO_WAV="$work/dev.wav" VELLORAND_VOICE_PROFILE_ID=1 \
  VELLORAND_SELF_TEST=$([[ $mode == dictate ]] && echo 1 || echo 0) VELLORAND_SELF_TEST_MODE=voice \
  VELLORAND_SELF_TEST_OUT="$root/out.txt" \
    "$app" --vellorand-profile-root "$root" "${extra[@]}" >>"$work/app-$(basename "$root").log" 2>&1 &
  app_pid=$!
}

rows() { sqlite3 "$1/data/history.db" "SELECT transcription_status || '|' || transcription_error || '|' || \
  coalesce((SELECT file_path FROM AudioRecordings a WHERE a.id = t.audio_recording_id), '') FROM Transcriptions t"; }

# The single row is the failed dictation, with an audio file that exists.
expect_interrupted_row() {
  local root=$1 what=$2 out
  out=$(rows "$root")
  [[ $(wc -l <<<"$out") == 1 ]] || fail "$what: expected one row, got: $out"
  IFS='|' read -r status error audio <<<"$out"
  [[ $status == failed ]] || fail "$what: status '$status'"
  [[ $error == *"upload was interrupted"* ]] || fail "$what: error '$error'"
  [[ -s $audio && $audio == "$root"/* ]] || fail "$what: audio '$audio' missing"
}

for signal in TERM KILL; do
  root="$work/profile-$signal"
  before=$(held_uploads)
  start_app "$root" dictate
  for ((give_up = SECONDS + 60; SECONDS < give_up; )); do
    (($(held_uploads) > before)) && break
    kill -0 "$app_pid" 2>/dev/null || fail "SIG$signal: the program ended before its upload"
    sleep 0.05
  done
  (($(held_uploads) > before)) || fail "SIG$signal: no upload reached the service"
  kill -"$signal" "$app_pid"
  status=0
  { wait "$app_pid"; } 2>/dev/null || status=$?
  app_pid=""
  if [[ $signal == TERM ]]; then
    [[ $status == 0 ]] || fail "SIGTERM: exit code $status"
    expect_interrupted_row "$root" "after SIGTERM"
  else
    [[ -z $(rows "$root") ]] || fail "kill -9 left a row: the test does not show the adoption"
  fi
  start_app "$root" setup
  status=0
  { wait "$app_pid"; } 2>/dev/null || status=$?
  app_pid=""
  [[ $status == 0 ]] || fail "SIG$signal: the restart ended with $status"
  expect_interrupted_row "$root" "restart after SIG$signal"
  echo "ok - SIG$signal during the upload: one failed row with its audio"
done
