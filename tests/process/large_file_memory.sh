#!/usr/bin/env bash
# A large picked file goes to the service as it is read from disk: the program's peak resident size
# grows by far less than the file while it is transcribed. The file is sparse, so it costs no disk.
#   large_file_memory.sh <vellorand> <vellorand-dev-service>
set -euo pipefail
app=${1:?usage: large_file_memory.sh <vellorand> <vellorand-dev-service>}
service=${2:?usage: large_file_memory.sh <vellorand> <vellorand-dev-service>}
here=$(cd "$(dirname "$0")/.." && pwd)

readonly file_mib=192
readonly allowed_growth_mib=64  # reading the file whole, then copying it into the body, took twice its size

source "$here/process/common.sh"
start_dev_service "$service"

truncate -s "${file_mib}M" "$work/large.bin"

ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 \
VELLORAND_BACKEND_URL="http://127.0.0.1:$port" VELLORAND_API_KEY=process-key VELLORAND_LOG_LEVEL=info \
  "$app" --vellorand-profile-root "$work/profile" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_page "$work/app.log"

kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$app_pid/status"; }
before=$(kib VmRSS)
reply=$(invoke backend_transcribe_file "{\"filePath\":\"$work/large.bin\"}")
peak=$(kib VmHWM)
[[ $reply == *"($((file_mib * 1024 * 1024)) bytes)"* ]] || fail "the service did not get the whole file: $reply"
growth_mib=$(((peak - before) / 1024))
((growth_mib < allowed_growth_mib)) ||
  fail "peak resident size grew by $growth_mib MiB for a $file_mib MiB file (allowed: $allowed_growth_mib)"
echo "ok - a $file_mib MiB file was sent whole; peak resident size grew by $growth_mib MiB"
