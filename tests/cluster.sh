#!/usr/bin/env bash
# The recipes of examples/cluster/, for real. parallel-convert on this
# machine, and through an sshd of the test's own on 127.0.0.1 as if it were
# another machine; slurm-convert on a one-node Slurm of the test's own
# (munged, slurmctld, slurmd). Each service has its own keys, ports and
# folder, and all are stopped at the end, whatever happens. Each recipe
# converts a folder exactly as rawrgb does, reports a bad file by its
# status, and after a run killed halfway converts only what is missing on the
# rerun.
#
# usage: cluster.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
recipe=$source/examples/cluster/parallel-convert
slurm_recipe=$source/examples/cluster/slurm-convert
for tool in parallel rsync ssh ssh-keygen /usr/sbin/sshd; do
  command -v $tool >/dev/null ||
    { echo "FAIL: $tool is missing: apt-get install parallel rsync openssh-client openssh-server" >&2; exit 1; }
done
work=$(mktemp -d)
sshd_pid=
# Whether a process still runs (a zombie that nobody reaps does not).
running() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
cleanup() {
  local status=$?
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  if [ -n "${SLURM_CONF:-}" ]; then
    timeout 10 scancel --name=rawrgb-convert 2>/dev/null || true
    for daemon in slurmd slurmctld munge/munged; do
      [ -f "$work/slurm/$daemon.pid" ] || continue
      pid=$(cat "$work/slurm/$daemon.pid")
      kill "$pid" 2>/dev/null || true
      # Until it is gone: slurmctld saves its state as it stops.
      for _ in $(seq 100); do running "$pid" || break; sleep 0.1; done
    done
  fi
  rm -rf "$work" || true
  exit $status
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export RAWRGB=$build/rawrgb
cd "$work"

# The inputs: three readouts, one of them twice, and one too short.
mkdir in
"$build/rawrgb-chart" in/chart.raw
"$build/rawrgb-chart" --noise in/noise.raw
cp in/chart.raw in/again.raw
head -c 1000 in/chart.raw >in/short.raw
for name in chart noise; do
  "$RAWRGB" "in/$name.raw" "$name.rgb" >"$name.txt"
done
cp in/chart.raw chart.before

# Every output complete and exact, every report the converter's, the bad
# file reported with -6 and nothing else, the inputs as they were.
check() {
  local out=$1
  for pair in chart:chart noise:noise again:chart; do
    cmp -s "$out/${pair%%:*}.rgb" "${pair#*:}.rgb" || fail "$out/${pair%%:*}.rgb is not the converter's image"
    cmp -s "$out/${pair%%:*}.txt" "${pair#*:}.txt" || fail "$out/${pair%%:*}.txt is not the converter's report"
  done
  [ "$(cat "$out/failed.tsv")" = "$(printf 'short\t-6')" ] || fail "$out/failed.tsv: $(cat "$out/failed.tsv")"
  [ ! -e "$out/short.rgb" ] || fail "a failed file left $out/short.rgb"
  [ -z "$(ls "$out" | grep -v -E '^(chart|noise|again)\.(rgb|txt)$|^failed\.tsv$')" ] || fail "$out holds more: $(ls "$out")"
  cmp -s in/chart.raw chart.before || fail "an input was written"
}

# Kills a run when its first output is complete: what is left must be
# complete outputs only, and the rerun makes the rest.
interrupted() {
  local out=$1
  shift
  setsid "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    ls "$out"/*.rgb >/dev/null 2>&1 && break
    sleep 0.05
  done
  kill -KILL -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for made in "$out"/*.rgb; do
    [ -e "$made" ] || continue
    [ "$(stat -c %s "$made")" -eq 49838976 ] || fail "a killed run left $made incomplete"
  done
}

echo "--- on this machine"
if "$recipe" in out-local; then fail "a run with a bad file exited 0"; fi
check out-local
rm -f out-local/noise.* out-local/again.*
touch -d '2000-01-01' out-local/chart.rgb
"$recipe" in out-local || true
[ "$(stat -c %Y out-local/chart.rgb)" -lt 1000000000 ] || fail "a rerun converted a file that was done"
check out-local
interrupted out-killed "$recipe" in out-killed
"$recipe" in out-killed || true
check out-killed

echo "--- through ssh to 127.0.0.1, as to another machine"
mkdir ssh
ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
ssh-keygen -q -t ed25519 -N '' -f ssh/user_key
cp ssh/user_key.pub ssh/authorized_keys
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >ssh/sshd_config <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
MaxSessions 100
MaxStartups 100
CONFIG
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
/usr/sbin/sshd -f ssh/sshd_config -D -e 2>ssh/sshd.log &
sshd_pid=$!
ssh_command="ssh -i $work/ssh/user_key -oUserKnownHostsFile=$work/ssh/known_hosts -oStrictHostKeyChecking=accept-new -oBatchMode=yes -p $port"
for _ in $(seq 100); do
  $ssh_command "$(id -un)@127.0.0.1" true 2>/dev/null && break
  sleep 0.1
done
$ssh_command "$(id -un)@127.0.0.1" true || fail "the test's sshd does not answer: $(cat ssh/sshd.log)"
echo "$ssh_command $(id -un)@127.0.0.1" >hosts
if "$recipe" --sshloginfile hosts in out-ssh; then fail "a run with a bad file exited 0"; fi
check out-ssh
interrupted out-ssh-killed "$recipe" --sshloginfile hosts in out-ssh-killed
"$recipe" --sshloginfile hosts in out-ssh-killed || true
check out-ssh-killed

echo "--- on a one-node Slurm"
# slurm-wlm and munge come with the README's test command and .ci/run;
# .ci/run also requires this part to run (RAWRGB_REQUIRE_SLURM).
if ! command -v munged >/dev/null || ! command -v slurmctld >/dev/null || ! command -v sbatch >/dev/null; then
  [ -z "${RAWRGB_REQUIRE_SLURM:-}" ] || fail "Slurm is missing: apt-get install slurm-wlm munge"
  echo "(no Slurm here: apt-get install slurm-wlm munge to run this part)"
elif [ "$(id -u)" -ne 0 ]; then
  [ -z "${RAWRGB_REQUIRE_SLURM:-}" ] || fail "the Slurm part runs as root only"
  echo "(slurmd launches a task as its user only when it runs as root: no Slurm here)"
elif ! grep -qs ' /sys/fs/cgroup ' /proc/self/mounts; then
  # As in a bare chroot, whose /sys has no cgroup file system under it.
  [ -z "${RAWRGB_REQUIRE_SLURM:-}" ] || fail "slurmd needs a cgroup file system at /sys/fs/cgroup"
  echo "(slurmd needs a cgroup file system at /sys/fs/cgroup, and there is none: no Slurm here)"
else
  slurm=$work/slurm
  mkdir -p "$slurm/state" "$slurm/spool" "$slurm/munge"
  chmod 700 "$slurm/munge"
  head -c 1024 /dev/urandom >"$slurm/munge/munge.key"
  chmod 400 "$slurm/munge/munge.key"
  munged --force --key-file="$slurm/munge/munge.key" --socket="$slurm/munge/munge.socket" \
    --pid-file="$slurm/munge/munged.pid" --log-file="$slurm/munge/munged.log" --seed-file="$slurm/munge/munged.seed"
  ports=$(/usr/bin/python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
  host=$(hostname -s)
  cat >"$slurm/slurm.conf" <<CONFIG
ClusterName=rawrgbtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports% *}
SlurmdPort=${ports#* }
AuthType=auth/munge
AuthInfo=socket=$slurm/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/slurmctld.log
SlurmdLogFile=$slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=rawrgb Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONFIG
  export SLURM_CONF=$slurm/slurm.conf
  slurmctld -f "$SLURM_CONF"
  slurmd -f "$SLURM_CONF"
  for _ in $(seq 60); do
    [ "$(timeout 5 sinfo -h -o %T 2>/dev/null || true)" = idle ] && break
    sleep 0.5
  done
  [ "$(timeout 5 sinfo -h -o %T 2>/dev/null || true)" = idle ] ||
    fail "the test's Slurm did not come up: $(tail -n 5 "$slurm"/*.log)"
  # More files than tasks: each task converts a slice.
  for k in 1 2 3 4 5; do cp in/chart.raw "in/copy$k.raw"; done
  check_copies() {
    for k in 1 2 3 4 5; do
      cmp -s "$1/copy$k.rgb" chart.rgb || fail "$1/copy$k.rgb is not the converter's image"
      rm -f "$1/copy$k.rgb" "$1/copy$k.txt"
    done
  }
  if RAWRGB_TASKS=3 timeout 300 "$slurm_recipe" in out-slurm -- --time=10; then fail "a run with a bad file exited 0"; fi
  check_copies out-slurm
  check out-slurm
  # A cancelled job: what it leaves is complete, and the rerun makes the rest.
  RAWRGB_TASKS=2 timeout 300 "$slurm_recipe" in out-slurm-cancelled >/dev/null 2>&1 &
  run=$!
  for _ in $(seq 600); do
    ls out-slurm-cancelled/*.rgb >/dev/null 2>&1 && break
    sleep 0.05
  done
  timeout 10 scancel --name=rawrgb-convert || true
  wait $run || true
  for made in out-slurm-cancelled/*.rgb; do
    [ -e "$made" ] || continue
    [ "$(stat -c %s "$made")" -eq 49838976 ] || fail "a cancelled task left $made incomplete"
  done
  timeout 300 "$slurm_recipe" in out-slurm-cancelled || true
  check_copies out-slurm-cancelled
  check out-slurm-cancelled
fi
echo "cluster: a folder converted here, through ssh and on Slurm, a bad file reported, a killed run completed by the rerun"
