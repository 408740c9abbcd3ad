#!/usr/bin/env bash
# The systemd unit's confinement against what the miner really does. Lays
# out the unit's folders under a scratch root, starts the local pool (HTTPS
# pool API, assignment service and solver download) and runs the miner as
# the unit starts it (its command, working folder, environment and umask,
# as an unprivileged user without capabilities or new privileges) under
# `strace -ff`, in assignment mode with the metrics listener on. Once the
# listener has answered a scrape and the miner has finished a few solver
# runs, SIGTERM must end it with status 0. Then every call of the miner and
# its children is held against the unit's settings (trace_findings.awk); the
# test fails naming each one the unit would refuse. Needs root (exit 77,
# skipped, without).
#
# Options:
#   --unit FILE          the unit, then its drop-ins in order (repeatable)
#   --miner PATH         the built miner
#   --trampoline PATH    the built exec trampoline, which the miner starts
#                        its children through
#   --libexec-dir DIR    where the package installs the trampoline,
#                        relative to the prefix of the unit's program
#   --localpool PATH     the built korvane-localpool
#   --pool-solver SPEC   the pool's --solver option (NAME=PATH or PATH)
#   --miner-option OPT   added to the unit's command (repeatable)
#   --env NAME=VALUE     added to the miner's environment, as
#                        /etc/default/korvane-miner would (repeatable)
#   --refuse-namespaces PATH
#                        a program that runs its arguments with new
#                        namespaces refused (EPERM), as RestrictNamespaces=yes
#                        does; the miner is started through it when the
#                        unit sets that
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/service/unit_settings.sh
source "$here/unit_settings.sh"

runs_wanted=3
limit_seconds=60
# Timings short enough for a run well under a minute: a solver run lasts at
# most 1.5 s before the miner ends it and starts the next.
timings='{"checkin_interval":100,"status_interval":100,"dashboard_interval":60000,
  "assignment_check_interval":60000,"assignment_recovery_interval":100,
  "assignment_request_timeout":5000,"retry_initial_delay":50,"work_timeout":1500,
  "drain_limit":1000}'
# glibc's malloc reads this to decide whether it may give memory back and
# does without it.
tolerated_proc=/proc/sys/vm/overcommit_memory
# A process that gave up its rights in the solver's namespaces tries to
# become root to see that it cannot: any error says so.
failing_probes=setuid

say() { echo "traced-run: $*"; }
fail() {
  echo "traced-run: FAIL: $*" >&2
  exit 1
}

units=() miner="" trampoline="" libexec_dir="" localpool="" pool_solver="" miner_options=() extra_env=()
refuse_namespaces=""
while [ $# -gt 0 ]; do
  case "$1" in
    --unit) units+=("$(realpath "$2")") ;;
    --miner) miner=$2 ;;
    --trampoline) trampoline=$2 ;;
    --libexec-dir) libexec_dir=$2 ;;
    --localpool) localpool=$2 ;;
    --pool-solver) pool_solver=$2 ;;
    --miner-option) miner_options+=("$2") ;;
    --env) extra_env+=("$2") ;;
    --refuse-namespaces) refuse_namespaces=$2 ;;
    *) fail "unknown argument $1" ;;
  esac
  shift 2
done
[ ${#units[@]} -gt 0 ] && [ -x "$miner" ] && [ -x "$trampoline" ] && [ -n "$libexec_dir" ] &&
  [ -x "$localpool" ] && [ -n "$pool_solver" ] ||
  fail "usage: $0 --unit FILE... --miner PATH --trampoline PATH --libexec-dir DIR --localpool PATH --pool-solver SPEC"

# The miner makes itself non-dumpable, and the kernel lets only a tracer
# with CAP_SYS_PTRACE read the arguments of such a process's calls.
if [ "$(id -u)" -ne 0 ]; then
  say "SKIP: needs root, to trace a non-dumpable process"
  exit 77
fi

scratch=$(mktemp -d)
chmod 0755 "$scratch"
root=$scratch/root
pids=()
cleanup() {
  local pid left
  for pid in "${pids[@]}"; do
    { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  # A tracer that ends leaves its tracees running: the miner and its solvers,
  # all run from the scratch root, are ended before their files go.
  while left=$(pgrep -f "^$root/"); do
    # shellcheck disable=SC2086  # one process ID a line
    kill -KILL $left 2>/dev/null || true
    sleep 0.1
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- The unit's view of the file system, under the scratch root ----------
working_dir=$(unit_value WorkingDirectory "${units[@]}")
read -r -a command <<<"$(unit_value ExecStart "${units[@]}")"
mapped=()
for word in "${command[@]}"; do
  case "$word" in
    /*) mapped+=("$root$word") ;;
    *) mapped+=("$word") ;;
  esac
done
install -D -m 0755 "$miner" "${mapped[0]}"
install -D -m 0755 "$trampoline" "$(dirname "$(dirname "${mapped[0]}")")/$libexec_dir/${trampoline##*/}"
# The unit's namespace rule is a filter on the miner's calls: the miner meets
# it as it would under the unit, and the trace shows how it copes.
if [ "$(unit_value RestrictNamespaces "${units[@]}")" = yes ]; then
  [ -x "$refuse_namespaces" ] || fail "the unit refuses namespaces: --refuse-namespaces is needed"
  mapped=("$refuse_namespaces" "${mapped[@]}")
fi

# The package makes the service user's home its working folder.
environment=(PATH=/usr/bin:/bin "HOME=$root$working_dir")
miner_folder=""
while IFS= read -r assignment; do
  name=${assignment%%=*} value=${assignment#*=}
  value=${value//%H/traced-host}
  case "$value" in /*) value=$root$value ;; esac
  [ "$name" = MINERFOLDER ] && miner_folder=$value
  environment+=("$name=$value")
done < <(unit_assignments Environment "${units[@]}")
[ -n "$miner_folder" ] || fail "the unit sets no MINERFOLDER"
environment+=("${extra_env[@]}")

writable=()
while IFS= read -r folder; do
  writable+=("$root$folder")
done < <(unit_list ReadWritePaths "${units[@]}")
log_dir=$root$(unit_value ExecStart "${units[@]}" | sed -n 's/.*--log-path \([^ ]*\).*/\1/p')
# The folders the package makes for the service user.
service_folders=("$root$working_dir" "$miner_folder" "$log_dir")
mkdir -p "${service_folders[@]}" "$scratch/trace"

# --- The local pool ----------------------------------------------------------
ready=$scratch/pool/ready.json
"$localpool" --state-dir "$scratch/pool" --miner-dir "$miner_folder" --solver "$pool_solver" \
  --timings-ms "$timings" --log-file "$scratch/pool.log" --ready-file "$ready" \
  2>"$scratch/pool.stderr" &
pool_pid=$!
pids+=("$pool_pid")
waited=0
until [ -f "$ready" ]; do
  kill -0 "$pool_pid" 2>/dev/null || fail "the local pool did not start: $(cat "$scratch/pool.stderr")"
  [ $waited -lt $((limit_seconds * 10)) ] || fail "the local pool was not ready within ${limit_seconds}s"
  sleep 0.1
  waited=$((waited + 1))
done
# The service user reads the pool's certificate authority (ca_file).
chmod 0755 "$scratch/pool"
settings=$miner_folder/deployment.json
sed -i '1s/^{/{"metrics_listen":"127.0.0.1:0",/' "$settings"

# --- The miner, traced, as the service runs it -------------------------------
# strace runs as root (see above) and starts the miner as an unprivileged
# user, so the miner has no capabilities at all, and no new privileges, as
# under the unit.
chown -R nobody:nogroup "${service_folders[@]}"
log=$log_dir/miner.log

(
  cd "$root$working_dir"
  umask "$(unit_value UMask "${units[@]}")"
  exec setpriv --no-new-privs env -i "${environment[@]}" \
    strace -u nobody -ff -qq -y -s 0 -o "$scratch/trace/call" "${mapped[@]}" "${miner_options[@]}" \
    >"$scratch/miner.stdout" 2>"$scratch/miner.stderr"
) &
strace_pid=$!
pids+=("$strace_pid")

# Polls until the log has a record matching $1 (a grep -E pattern) $2 times.
await_records() {
  local pattern=$1 wanted=$2 waited=0 count
  while count=$(grep -cE "$pattern" "$log" 2>/dev/null) || true; [ "${count:-0}" -lt "$wanted" ]; do
    kill -0 "$strace_pid" 2>/dev/null ||
      fail "the miner ended early; standard error: $(cat "$scratch/miner.stderr")"
    [ $waited -lt $((limit_seconds * 10)) ] ||
      fail "no $wanted records matching $pattern within ${limit_seconds}s; the log: $(cut -c1-200 "$log")"
    sleep 0.1
    waited=$((waited + 1))
  done
}

await_records '"msg":"Serving metrics at ' 1
port=$(sed -n 's/.*"msg":"Serving metrics at [^"]*","port":\([0-9]*\).*/\1/p' "$log" | head -1)
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" >&3
timeout "$limit_seconds" grep -q '^korvane_build_info' <&3 ||
  fail "the metrics listener did not answer with the miner's metrics"
exec 3<&-
say "metrics served on 127.0.0.1:$port"

await_records '"msg":"(Worker solver execution failed for work ID|🎉 SOLUTION FOUND)' "$runs_wanted"
miner_pid=$(pgrep -P "$strace_pid" -x miner)
kill -TERM "$miner_pid"
status=0
wait "$strace_pid" || status=$?
[ "$status" -eq 0 ] || fail "the miner ended with status $status after SIGTERM: $(cat "$scratch/miner.stderr")"
say "$runs_wanted solver runs finished; SIGTERM: status 0"

# --- The trace against the unit --------------------------------------------
traces=("$scratch"/trace/call.*)
# Children are run through a descriptor of their program, which strace -y names.
solver_starts=$(cat "${traces[@]}" | grep -c "^execveat([0-9]*<$miner_folder/solvers/") || true
[ "$solver_starts" -ge "$runs_wanted" ] || fail "the trace shows $solver_starts solver starts"
grep -q '^accept4\?(' "${traces[@]}" || fail "the trace shows no accepted metrics connection"

unit_allowed_syscalls "${units[@]}" >"$scratch/allowed"
findings=$(awk -f "$here/trace_findings.awk" \
  -v allowed_file="$scratch/allowed" \
  -v families="$(unit_list RestrictAddressFamilies "${units[@]}" | tr '\n' ' ')" \
  -v writable="${writable[*]}" -v scratch="$scratch" -v cwd="$root$working_dir" \
  -v deny_wx="$(unit_flag MemoryDenyWriteExecute "${units[@]}")" \
  -v namespaces="$(unit_value RestrictNamespaces "${units[@]}")" \
  -v denied_errno="$(unit_value SystemCallErrorNumber "${units[@]}")" \
  -v failing_probes="$failing_probes" \
  -v pid_only_proc="$([ "$(unit_value ProcSubset "${units[@]}")" = pid ] && echo yes || echo no)" \
  -v tolerated_proc="$tolerated_proc" \
  -v private_devices="$(unit_flag PrivateDevices "${units[@]}")" \
  -v protect_home="$(unit_flag ProtectHome "${units[@]}")" \
  "${traces[@]}")

calls=$(cat "${traces[@]}" | grep -v '^syscall_0x.*<detached \.\.\.>$' |
  sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' | sort -u | tr '\n' ' ')
families=$(cat "${traces[@]}" | sed -n 's/^socket\(pair\)\?(\(AF_[A-Z0-9]*\).*/\2/p' | sort -u | tr '\n' ' ')
say "${#traces[@]} processes and threads traced, $solver_starts solver starts"
say "calls made: $calls"
say "socket families: $families"
if [ -n "$findings" ]; then
  echo "traced-run: calls the unit would refuse (setting, what, first seen):" >&2
  echo "$findings" | sed -e "s|$scratch/trace/||" -e "s|$root/|/|g" >&2
  fail "the unit does not fit what the miner does"
fi
say "ok: every call fits ${units[*]##*/}"
