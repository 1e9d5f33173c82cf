#!/usr/bin/env bash
# The recipes of examples/cluster/, for real. parallel-convert on this
# machine, and through an sshd of the test's own on 127.0.0.1 as if it were
# another machine; slurm-convert on a one-node Slurm of the test's own
# (munged, slurmctld, slurmd). Each service has its own keys, ports and
# folder, and all are stopped at the end, whatever happens. Each recipe, one
# rawrgb-export a chunk, converts a folder exactly as rawrgb does, lists a
# bad file in failed.tsv by its path and status, passes export options
# through, takes names that hold any byte, and leaves nothing behind; a
# rerun redoes exactly what is not done (a truncated image, a removed
# report), and after a run killed halfway converts what is missing.
#
# The recipes come in parts, each run alone with services, ports and a
# folder of its own, so that the parts run at once: here (GNU parallel on
# this machine), ssh (through the sshd), slurm (on the Slurm).
#
# usage: cluster.sh BUILD_DIR SOURCE_DIR here|ssh|slurm
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: cluster.sh BUILD_DIR SOURCE_DIR here|ssh|slurm" >&2; exit 2; }
build=$1 source=$2 part=$3
case $part in here | ssh | slurm) ;; *) echo "cluster.sh: no part $part: here, ssh or slurm" >&2; exit 2 ;; esac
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
  [ -z "${SLURM_CONF:-}" ] || timeout 10 scancel --name=rawrgb-convert 2>/dev/null || true
  # Every daemon that was started, also when the part failed before its
  # Slurm was up.
  for daemon in slurmd slurmctld munge/munged; do
    [ -f "$work/slurm/$daemon.pid" ] || continue
    pid=$(cat "$work/slurm/$daemon.pid")
    kill "$pid" 2>/dev/null || true
    # Until it is gone: slurmctld saves its state as it stops.
    for _ in $(seq 100); do running "$pid" || break; sleep 0.1; done
  done
  rm -rf "$work" || true
  exit $status
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a recipe on a folder with a bad file: its status must be 1.
fails_one() {
  local status=0
  "$@" || status=$?
  [ $status -eq 1 ] || fail "$*: status $status with a bad file"
}
# The recipes' tool, through a wrapper that counts its runs (the check of
# the options before a run reads /dev/null, and is not counted).
cat >"$work/rawrgb-export" <<TOOL
#!/bin/sh
case "\$*" in *--files-from\ /dev/null*) ;; *) echo run >>"$work/runs" ;; esac
exec "$build/rawrgb-export" "\$@"
TOOL
chmod +x "$work/rawrgb-export"
export RAWRGB_EXPORT=$work/rawrgb-export
# And one that holds each run for a minute before it would start, while
# the tests stop or kill what runs it (it says it is held by a file, held).
cat >"$work/held-export" <<TOOL
#!/bin/sh
case "\$*" in *--files-from\ /dev/null*) ;; *) : >"$work/held"; sleep 60; exit 1 ;; esac
exec "$build/rawrgb-export" "\$@"
TOOL
chmod +x "$work/held-export"
cd "$work"

# The inputs: three readouts, one of them twice, and one too short.
mkdir in
"$build/rawrgb-chart" in/chart.raw
"$build/rawrgb-chart" --noise in/noise.raw
cp in/chart.raw in/again.raw
head -c 1000 in/chart.raw >in/short.raw
for name in chart noise; do
  "$build/rawrgb" "in/$name.raw" "$name.rgb" >"$name.txt"
done
cp in/chart.raw chart.before
# Odd names, each a readout, in a folder whose name ends with a newline,
# converted with export options: a TIFF through another demosaic than the
# default one, which would give other bytes. One more, too short, whose name
# holds a tab, a backslash and a newline, all escaped in failed.tsv.
odd_names=(-dash --help 'a b' "q'uote" '$(touch x)' $'new\nline')
odd_in=$'in odd\n'
mkdir "$odd_in"
for name in "${odd_names[@]}"; do ln in/chart.raw "$odd_in/$name.raw"; done
# And one called .RAW, an input as rawrgb-export takes it.
ln in/chart.raw "$odd_in/UPPER.RAW"
head -c 1000 in/chart.raw >"$odd_in"/$'bad\t\\\n.raw'
odd_options=(--format tiff --demosaic directional)
"$build/rawrgb-export" "${odd_options[@]}" in/chart.raw chart.tiff
"$build/rawrgb-export" --format tiff in/chart.raw bilinear.tiff
! cmp -s chart.tiff bilinear.tiff || fail "--demosaic directional gives the default image: the options' check can't tell"

# Every output complete and exact, every report the converter's, the bad
# file listed by its path with -6 and a message and nothing else, nothing
# more in the folder (no temporaries, no working folder), the inputs as
# they were.
check() {
  local out=$1
  for pair in chart:chart noise:noise again:chart; do
    cmp -s "$out/${pair%%:*}.rgb" "${pair#*:}.rgb" || fail "$out/${pair%%:*}.rgb is not the converter's image"
    cmp -s "$out/${pair%%:*}.txt" "${pair#*:}.txt" || fail "$out/${pair%%:*}.txt is not the converter's report"
  done
  [ "$(cut -f 1,2 "$out/failed.tsv")" = "$work/in/short.raw"$'\t-6' ] || fail "$out/failed.tsv: $(cat "$out/failed.tsv")"
  [ "$(awk -F '\t' 'NF == 3 && $3 != ""' "$out/failed.tsv" | wc -l)" -eq 1 ] || fail "$out/failed.tsv has no message: $(cat "$out/failed.tsv")"
  [ ! -e "$out/short.rgb" ] || fail "a failed file left $out/short.rgb"
  [ "$(find "$out" -mindepth 1 -printf x | wc -c)" -eq 7 ] || fail "$out holds more: $(ls -A "$out")"
  cmp -s in/chart.raw chart.before || fail "an input was written"
}

# A rerun redoes exactly what is not done, by the outputs' structure (the
# truncated image is newer than its input): the files of chart stay the
# very files they were.
reruns() {
  local out=$1
  shift
  local kept
  kept=$(stat -c %i "$out/chart.rgb" "$out/chart.txt")
  truncate -s 1000 "$out/noise.rgb"
  rm "$out/again.txt"
  fails_one "$@"
  [ "$(stat -c %i "$out/chart.rgb" "$out/chart.txt")" = "$kept" ] || fail "$*: a rerun redid chart, which was done"
  check "$out"
  # An input put back with an old modification time (as cp -p, mv or
  # rsync -a put an older readout) is newer by its change time: redone.
  local again
  again=$(stat -c %i "$out/again.rgb")
  cp in/chart.raw in/.again && touch -d 2000-01-01 in/.again && mv in/.again in/again.raw
  fails_one "$@"
  [ "$(stat -c %i "$out/again.rgb")" != "$again" ] || fail "$*: a rerun kept again.rgb, whose input was put back"
  [ "$(stat -c %i "$out/chart.rgb" "$out/chart.txt")" = "$kept" ] || fail "$*: a rerun redid chart, which was done"
  check "$out"
}

# The odd names: each converted exactly as rawrgb-export converts it with
# those options, the bad one listed, nothing more in the folder (no report
# either, for a TIFF), nothing run.
odd_check() {
  local out=$1 name
  for name in "${odd_names[@]}"; do
    cmp -s "$out/$name.tiff" chart.tiff || fail "$out: $(printf %q "$name").raw is not converted exactly, options and all"
  done
  cmp -s "$out/UPPER.tiff" chart.tiff || fail "$out: UPPER.RAW is not converted exactly, options and all"
  [ "$(cut -f 1,2 "$out/failed.tsv")" = "$work/in odd"'\n/bad\t\\\n'$'.raw\t-6' ] || fail "$out/failed.tsv: $(cat "$out/failed.tsv")"
  [ "$(find "$out" -mindepth 1 -printf x | wc -c)" -eq $((${#odd_names[@]} + 2)) ] || fail "$out holds more: $(ls -A "$out")"
  [ -z "$(find "$work" -name x)" ] || fail "a file name was run as a command"
}

# Each recipe: a folder with a bad file (one rawrgb-export a chunk), the
# reruns, the odd names with export options, and arguments that
# rawrgb-export refuses. CONVERT IN OUT [EXPORT_OPTIONS] runs it.
cases() {
  local convert=$1 out=out-$1
  : >runs
  fails_one "$convert" in "$out"
  check "$out"
  [ "$(wc -l <runs)" -eq 2 ] || fail "$convert: $(wc -l <runs) rawrgb-export runs for two chunks"
  reruns "$out" "$convert" in "$out"
  rm -r "$out"
  local odd_out="$out odd"$'\n'
  fails_one "$convert" "$odd_in" "$odd_out" "${odd_options[@]}"
  odd_check "$odd_out"
  rm -r "$odd_out"
  local status=0
  "$convert" in "$out" --format nope 2>/dev/null || status=$?
  [ $status -eq 2 ] || fail "$convert: an unknown format gave status $status"
  [ -z "$(ls -A "$out" 2>/dev/null)" ] || fail "$convert: arguments refused, and yet $out holds $(ls -A "$out")"
  rm -rf "$out"
  # Two inputs of one output name: refused before anything is converted.
  mkdir clash
  ln in/chart.raw clash/x.raw
  ln in/chart.raw clash/x.RAW
  status=0
  "$convert" clash "$out" 2>clash.err || status=$?
  [ $status -eq 2 ] && grep -q "would both be written as" clash.err ||
    fail "$convert: x.raw and x.RAW gave status $status: $(cat clash.err)"
  [ -z "$(ls -A "$out" 2>/dev/null)" ] || fail "$convert: x.raw and x.RAW refused, and yet $out holds $(ls -A "$out")"
  rm -rf "$out" clash clash.err
}

# Kills a run started with setsid, and every process of its session: GNU
# parallel gives each job a process group of its own, which outlives a kill
# of the run's group alone. The run's group first, so that it starts no more.
killed() {
  kill -KILL -- -"$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for _ in $(seq 100); do
    pkill -KILL -s "$1" 2>/dev/null || break
    sleep 0.05
  done
  ! pgrep -s "$1" >/dev/null || fail "the killed run's processes go on: $(pgrep -a -s "$1")"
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
  killed "$pid"
  for made in "$out"/*.rgb; do
    [ -e "$made" ] || continue
    [ "$(stat -c %s "$made")" -eq 49838976 ] || fail "a killed run left $made incomplete"
  done
}

part_here() {
  echo "--- on this machine"
  # Two chunks of the four files.
  here() {
    local in=$1 out=$2
    shift 2
    [ $# -eq 0 ] || set -- -- "$@"
    RAWRGB_CHUNKS=2 "$recipe" "$in" "$out" "$@"
  }
  cases here
  interrupted out-killed "$recipe" in out-killed
  "$recipe" in out-killed || true
  check out-killed
  rm -r out-killed
  # Stopped by SIGTERM while its chunks run (their tool is held for a minute
  # before it would start): status 143, and its working folder gone.
  RAWRGB_EXPORT=$work/held-export "$recipe" in out-stopped &
  run=$!
  for _ in $(seq 600); do [ ! -e held ] || break; sleep 0.05; done
  [ -e held ] || fail "the held tool never ran"
  kill -TERM $run
  status=0
  wait $run || status=$?
  [ $status -eq 143 ] || fail "a run stopped by SIGTERM gave status $status"
  [ "$(ls -A out-stopped)" = failed.tsv ] || fail "a stopped run left $(ls -A out-stopped)"
  rm -r out-stopped
  # Only the run killed, its job going on (the tool held): the job holds
  # OUT_DIR, and a rerun meanwhile touches nothing there (the job's folder
  # stays) and ends with 1; once the job is gone, a rerun converts all.
  rm -f held
  RAWRGB_EXPORT=$work/held-export setsid "$recipe" in out-orphan >/dev/null 2>&1 &
  run=$!
  for _ in $(seq 600); do [ ! -e held ] || break; sleep 0.05; done
  [ -e held ] || fail "the held tool never ran"
  kill -KILL -- -$run
  wait $run 2>/dev/null || true
  pgrep -s $run >/dev/null || fail "the held job did not outlive its run"
  status=0
  "$recipe" in out-orphan 2>rerun.err || status=$?
  [ $status -eq 1 ] && grep -q "another run is converting into" rerun.err ||
    fail "a rerun beside a killed run's job: status $status, $(cat rerun.err)"
  [ -d out-orphan/.parallel-convert/c1 ] && [ -z "$(find out-orphan -name '*.rgb')" ] ||
    fail "a rerun beside a killed run's job changed its folder: $(find out-orphan)"
  killed $run
  "$recipe" in out-orphan || true
  check out-orphan
  rm -r out-orphan rerun.err
}

part_ssh() {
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
# The other machine's home, where its commands start: a folder of the test's.
ForceCommand cd $work/remote && exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
CONFIG
  mkdir remote
  [ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
  /usr/sbin/sshd -f ssh/sshd_config -D -e 2>ssh/sshd.log &
  sshd_pid=$!
  ssh_command="ssh -i $work/ssh/user_key -oUserKnownHostsFile=$work/ssh/known_hosts -oStrictHostKeyChecking=accept-new -oBatchMode=yes -p $port"
  for _ in $(seq 100); do
    $ssh_command "$(id -un)@127.0.0.1" true 2>/dev/null && break
    sleep 0.1
  done
  $ssh_command "$(id -un)@127.0.0.1" true || fail "the test's sshd does not answer: $(cat ssh/sshd.log)"
  # Four job slots, which GNU parallel need not ask the machine for.
  echo "4/$ssh_command $(id -un)@127.0.0.1" >hosts
  over_ssh() {
    local in=$1 out=$2
    shift 2
    [ $# -eq 0 ] || set -- -- "$@"
    RAWRGB_CHUNKS=2 "$recipe" --sshloginfile hosts "$in" "$out" "$@"
  }
  cases over_ssh
  [ -z "$(ls -A remote)" ] || fail "the jobs left $(find remote -mindepth 1) on the other machine"
  interrupted out-ssh-killed "$recipe" --sshloginfile hosts in out-ssh-killed
  "$recipe" --sshloginfile hosts in out-ssh-killed || true
  check out-ssh-killed
  rm -r out-ssh-killed
}

part_slurm() {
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
    # Two tasks, as many as the node runs at once: more files than tasks, so
    # that each task converts a slice.
    export RAWRGB_TASKS=2
    on_slurm() {
      local in=$1 out=$2
      shift 2
      timeout 300 "$slurm_recipe" "$in" "$out" "$@" -- --time=10
    }
    cases on_slurm
    # A cancelled job, once a task has made an output: what it leaves is
    # complete, and the rerun makes the rest.
    timeout 300 "$slurm_recipe" in out-slurm-cancelled >/dev/null 2>&1 &
    run=$!
    for _ in $(seq 600); do
      compgen -G 'out-slurm-cancelled/*.rgb' >/dev/null || compgen -G 'out-slurm-cancelled/.slurm-convert/c*/*.rgb' >/dev/null && break
      sleep 0.05
    done
    timeout 10 scancel --name=rawrgb-convert || true
    wait $run || true
    for made in out-slurm-cancelled/*.rgb; do
      [ -e "$made" ] || continue
      [ "$(stat -c %s "$made")" -eq 49838976 ] || fail "a cancelled task left $made incomplete"
    done
    timeout 300 "$slurm_recipe" in out-slurm-cancelled || true
    check out-slurm-cancelled
    # The recipe killed outright while its job runs (the tool held): the job
    # stays in the queue, and a rerun meanwhile touches nothing and ends with
    # 1, naming it; once it is cancelled, a rerun converts all.
    rm -f held
    RAWRGB_EXPORT=$work/held-export setsid "$slurm_recipe" in out-slurm-killed >/dev/null 2>&1 &
    run=$!
    for _ in $(seq 1200); do [ ! -e held ] || break; sleep 0.05; done
    [ -e held ] || fail "the held tool never ran on the Slurm"
    kill -KILL -- -$run
    wait $run 2>/dev/null || true
    status=0
    timeout 300 "$slurm_recipe" in out-slurm-killed 2>rerun.err || status=$?
    [ $status -eq 1 ] && grep -q "of an earlier run into .* is still in the queue" rerun.err ||
      fail "a rerun beside a killed run's job: status $status, $(cat rerun.err)"
    [ -f out-slurm-killed/.slurm-convert/job ] || fail "a rerun beside a killed run's job changed its folder"
    timeout 10 scancel --name=rawrgb-convert || true
    for _ in $(seq 300); do
      [ -n "$(timeout 10 squeue -h --name=rawrgb-convert 2>/dev/null || true)" ] || break
      sleep 0.2
    done
    timeout 300 "$slurm_recipe" in out-slurm-killed || true
    check out-slurm-killed
  fi
}

"part_$part"
echo "cluster $part: the recipe converted a folder, odd names too, with export options, a bad file listed, reruns redoing exactly what was not done"
