#!/usr/bin/env bash
# A quit while SpeechMike presses are still queued: the listener and the tasks it started must not reach
# the shell once it is gone. Each run queues presses of a mapped button through the page's command,
# quits at once with SIGTERM, and must end with status 0 and no sanitizer report.
#   quit_with_presses.sh <vellorand> <vellorand-dev-service> [runs]
set -euo pipefail
app=${1:?usage: quit_with_presses.sh <vellorand> <vellorand-dev-service> [runs]}
service=${2:?usage: quit_with_presses.sh <vellorand> <vellorand-dev-service> [runs]}
runs=${3:-8}
here=$(cd "$(dirname "$0")/.." && pwd)

source "$here/process/common.sh"
start_dev_service "$service"
node "$here/e2e/dev-wav.mjs" "$work/dev.wav"

for run in $(seq 1 "$runs"); do
  log="$work/app-$run.log"
  # Leaks are ctest's business in-process; here every other sanitizer report ends the run with an error.
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0:halt_on_error=1 \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-}:halt_on_error=1:print_stacktrace=1 \
  VELLORAND_BACKEND_URL="http://127.0.0.1:$port" VELLORAND_API_KEY=process-key VELLORAND_MOCK_HARDWARE=1 \
  VELLORAND_DEV_AUDIO_WAV="$work/dev.wav" VELLORAND_LOG_LEVEL=info \
    "$app" --vellorand-profile-root "$work/profile-$run" >"$log" 2>&1 &
  app_pid=$!
  wait_for_page "$log"
  reply=$(invoke configure_speechmike_actions '{"mapping":{"REC":"profile:1"}}')
  [[ $reply != *'"err"'* ]] || fail "run $run: configure_speechmike_actions: $reply"
  for _ in $(seq 1 12); do invoke mock_speechmike_press '{"mask":256}' >/dev/null; done
  kill -TERM "$app_pid"
  status=0
  { wait "$app_pid"; } 2>/dev/null || status=$?
  app_pid=""
  ! grep -qE 'AddressSanitizer|runtime error|LeakSanitizer' "$log" || fail "run $run: sanitizer report"
  [[ $status == 0 ]] || fail "run $run: exit status $status"
done
echo "ok - $runs quits with SpeechMike presses queued, no sanitizer report"
