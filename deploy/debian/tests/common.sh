# What the as-installed tests share: the package and the local pool put in
# place, settings written as an operator writes them, the miner watched
# through systemd, its log, its listener and the pool. Sourced by each test.
set -euo pipefail

programs=${KORVANE_TEST_PROGRAMS:-}
debs=${KORVANE_TEST_DEBS:-}
miner_folder=/var/lib/korvane/miner
miner_log=/var/log/korvane/miner.log
defaults_file=/etc/default/korvane-miner
gpu_drop_in=/etc/systemd/system/korvane-miner.service.d/gpu.conf
# The tests' programs live under /usr, where a sandboxed solver may run them.
test_bin=/usr/local/lib/korvane-tests
pool_state=/var/lib/korvane-localpool
pool_ready=$pool_state/ready.json
listen=127.0.0.1:9464
status_token_file=$pool_state/status-token
# The solver's home, which its sandbox lets it write: where the tests' solvers
# leave their marks and reports.
solver_home=$miner_folder/solver-home

say() { echo "$(date +%T) $*"; }

# What a person looking into a failure needs first.
diagnose() {
  echo "--- systemctl status korvane-miner"
  systemctl status --no-pager --lines=0 korvane-miner 2>&1 || true
  echo "--- journalctl -u korvane-miner (last 20)"
  journalctl -u korvane-miner --no-pager -n 20 -o cat 2>&1 || true
  echo "--- $miner_log (last 30)"
  tail -n 30 "$miner_log" 2>/dev/null || true
}

# The logs beside the test's output, for a failure's post-mortem.
keep_logs() {
  [ -n "${AUTOPKGTEST_ARTIFACTS:-}" ] || return 0
  cp "$miner_log" "$AUTOPKGTEST_ARTIFACTS/" 2>/dev/null || true
  cp "$pool_state/pool.log" "$AUTOPKGTEST_ARTIFACTS/localpool.log" 2>/dev/null || true
  journalctl -u korvane-miner --no-pager -o short-precise >"$AUTOPKGTEST_ARTIFACTS/journal.txt" 2>&1 || true
}

fail() {
  echo "FAIL: $*" >&2
  diagnose >&2
  keep_logs
  exit 1
}

# Runs COMMAND... twice a second until it succeeds; fails after SECONDS.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "waited ${seconds} s for $what"
    sleep 0.5
  done
}

need_programs() {
  [ -n "$programs" ] && [ -d "$programs" ] && [ -n "$debs" ] && [ -d "$debs" ] ||
    fail "KORVANE_TEST_PROGRAMS and KORVANE_TEST_DEBS must name the tests' programs and packages (scripts/test-vm sets them)"
  install -d "$test_bin"
  install -m 0755 "$programs"/* "$test_bin/"
  if [ -n "${KORVANE_TEST_VECTORS_DIR:-}" ]; then
    install -m 0644 "$KORVANE_TEST_VECTORS_DIR/vectors.json" "$test_bin/vectors.json"
  fi
}

# The package as built (not the newer one the upgrade test installs).
first_package() {
  local deb
  for deb in "$debs"/korvane-miner_*_amd64.deb; do
    case "$deb" in *+upgrade_*) ;; *) echo "$deb"; return ;; esac
  done
  fail "no package in $debs"
}

install_package() {
  if dpkg-query -W -f='${Status}' korvane-miner 2>/dev/null | grep -q 'install ok installed'; then
    return
  fi
  local output started=$SECONDS
  output=$(apt-get install -y "$(first_package)" 2>&1) || { echo "$output"; fail "apt install"; }
  echo "$output" | grep -i 'warning' | grep -vi 'apt does not have a stable CLI' && fail "installing warned"
  say "installed $(dpkg-query -W -f='${Package} ${Version}' korvane-miner) in $((SECONDS - started)) s"
}

pool_field() { jq -r ".$1" "$pool_ready"; }

pool_control() {
  local action=$1 body=${2:-}
  local options=(-sf -X POST -H "Authorization: Bearer $(pool_field control_token)")
  [ -z "$body" ] || options+=(-H 'Content-Type: application/json' --data "$body")
  curl "${options[@]}" "$(pool_field control_url)/control/$action" >/dev/null
}

pool_state_now() {
  curl -sf -H "Authorization: Bearer $(pool_field control_token)" "$(pool_field control_url)/control/state"
}

credited_shares() { pool_state_now | jq '.verdicts.share_credited // 0'; }

# Starts the local pool on the machine's loopback as a service of its own,
# serving the solver files given as --solver NAME=PATH options and writing
# the miner's settings into its own folder; waits until it is ready.
start_pool() {
  systemctl stop korvane-localpool 2>/dev/null || true
  rm -rf "$pool_state"
  install -d -m 0755 "$pool_state" "$pool_state/miner"
  systemd-run --quiet --collect --unit=korvane-localpool \
    "$test_bin/korvane-localpool" --state-dir "$pool_state" --miner-dir "$pool_state/miner" \
    --ready-file "$pool_ready" --log-file "$pool_state/pool.log" "$@"
  wait_until 120 "the local pool to be ready" test -s "$pool_ready"
  od -An -tx1 -N32 /dev/urandom | tr -d " \n" >"$status_token_file"
  say "local pool ready: $(pool_field pool_url)"
}

status_token() { cat "$status_token_file"; }

# deployment.json put in place as the README says (0600, the service's
# user), from what the pool wrote: its CA beside it, the listener with a
# token, timings for a test, and whatever jq FILTER adds.
put_settings() {
  local filter=${1:-.}
  install -m 0644 "$(pool_field ca_file)" "$miner_folder/localpool-ca.pem"
  jq --arg token "$(status_token)" --arg listen "$listen" '
      .ca_file = "localpool-ca.pem" | .metrics_listen = $listen | .status_token = $token
      | .timings_ms = {"checkin_interval": 2000, "status_interval": 5000, "work_timeout": 30000}
      | '"$filter" "$pool_state/miner/deployment.json" >"$AUTOPKGTEST_TMP/deployment.json"
  install -m 0600 -o korvane -g korvane "$AUTOPKGTEST_TMP/deployment.json" "$miner_folder/deployment.json"
}

# /etc/default/korvane-miner with these NAME=value lines beside the tests'.
put_defaults() {
  {
    echo "MINER_NAME=vm-miner"
    echo "THREADS=1"
    printf '%s\n' "$@"
  } >"$defaults_file"
}

unit_property() { systemctl show -p "$1" --value korvane-miner; }
main_pid() { unit_property MainPID; }

# The miner log's records whose message contains TEXT, one JSON object a
# line (a line still being written is skipped).
records_with() {
  [ -f "$miner_log" ] || return 0
  jq -cR --arg text "$1" 'fromjson? | select(.msg | contains($text))' "$miner_log"
}
count_records() { records_with "$1" | wc -l; }
has_record() { [ "$(count_records "$1")" -gt "${2:-0}" ]; }

summary() { curl -sf -H "Authorization: Bearer $(status_token)" "http://$listen/api/summary"; }

is_active() { [ "$(systemctl is-active korvane-miner)" = active ]; }
is_mining() { summary 2>/dev/null | jq -e '.status == "Mining active"' >/dev/null; }
shares_above() { [ "$(credited_shares)" -gt "$1" ]; }

# The processes of the miner's control group, one "PID COMMAND" a line. A
# reader may stop at the line it looks for (grep -q, awk's exit): the list is
# written at once, and a reader gone before its end is no failure.
unit_processes() {
  local group pid lines=()
  group=$(unit_property ControlGroup)
  [ -n "$group" ] && [ -f "/sys/fs/cgroup$group/cgroup.procs" ] || return 0
  while read -r pid; do
    lines+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)")
  done <"/sys/fs/cgroup$group/cgroup.procs"
  [ ${#lines[@]} -eq 0 ] || printf '%s\n' "${lines[@]}" 2>/dev/null || true
}

stop_miner() { systemctl stop korvane-miner 2>/dev/null || true; }

finish() {
  stop_miner
  systemctl stop korvane-localpool 2>/dev/null || true
}
