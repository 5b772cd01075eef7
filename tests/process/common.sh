# Shared by the process tests: a work folder removed at exit with the processes started, a failure that
# shows the logs, the dev service on an ephemeral port, and the page address the program prints.
# Sourced after `set -euo pipefail`; sets `work`, `service_pid`, `app_pid`, `port`, `base`, `token`.

work=$(mktemp -d -t "vellorand-${0##*/}-XXXXXX")
service_pid=""
app_pid=""
cleanup() {
  [[ -n $app_pid ]] && kill -9 "$app_pid" 2>/dev/null
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "not ok - $*"
  tail -n 40 "$work"/*.log 2>/dev/null || true
  exit 1
}

# start_dev_service <service> [options]: its port in `port`.
start_dev_service() {
  "$@" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  port=""
  for ((give_up = SECONDS + 60; SECONDS < give_up; )); do
    port=$(head -n 1 "$work/service.out" 2>/dev/null || true)
    [[ $port =~ ^[0-9]+$ ]] && break
    sleep 0.05
  done
  [[ $port =~ ^[0-9]+$ ]] || fail "the dev service did not start"
}

# wait_for_page <log>: the bridge's origin in `base` and its token in `token`, once the program started
# as `app_pid` printed the main window's address.
wait_for_page() {
  local url=""
  for ((give_up = SECONDS + 60; SECONDS < give_up; )); do
    url=$(sed -n 's/^main: //p' "$1" 2>/dev/null | head -n 1)
    [[ -n $url ]] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended during start-up"
    sleep 0.05
  done
  [[ -n $url ]] || fail "no page address"
  base=${url%%/\?*}
  token=${url##*#token=}
}

# invoke <command> <args JSON>: one call of a page command through the bridge, as the main window makes it.
invoke() {
  curl -s --max-time 120 -X POST "$base/ipc/invoke" -H "Origin: $base" -H "X-Vellorand-Token: $token" \
    -H 'Content-Type: application/json' --data "{\"cmd\":\"$1\",\"window\":\"main\",\"args\":$2}"
}
