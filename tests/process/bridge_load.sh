#!/usr/bin/env bash
# The bridge's command path keeps answering under load (event streams, dribbling strangers, calls stalled
# on the service): bridge_load.mjs against the program and a dev service that holds GET /health.
#   bridge_load.sh <vellorand> <vellorand-dev-service>
set -euo pipefail
app=${1:?usage: bridge_load.sh <vellorand> <vellorand-dev-service>}
service=${2:?usage: bridge_load.sh <vellorand> <vellorand-dev-service>}
here=$(cd "$(dirname "$0")/.." && pwd)

source "$here/process/common.sh"
start_dev_service "$service" --port 0 --hold-health

ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 \
VELLORAND_BACKEND_URL="http://127.0.0.1:$port" VELLORAND_API_KEY=process-key VELLORAND_LOG_LEVEL=info \
  "$app" --vellorand-profile-root "$work/profile" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_page "$work/app.log"
node "$here/process/bridge_load.mjs" "$base" "$token" || fail "the bridge stopped answering"
