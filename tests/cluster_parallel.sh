#!/usr/bin/env bash
# examples/cluster/parallel-convert, for real: on this machine, and through
# an sshd of the test's own on 127.0.0.1 (its own host key, authorised key,
# port and folder, stopped at the end whatever happens), as if it were
# another machine. Each converts a folder exactly as rawrgb does, reports a
# bad file by its status, and after a run killed halfway converts only what
# is missing on the rerun.
#
# usage: cluster_parallel.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
recipe=$source/examples/cluster/parallel-convert
for tool in parallel rsync ssh ssh-keygen /usr/sbin/sshd; do
  command -v $tool >/dev/null ||
    { echo "FAIL: $tool is missing: apt-get install parallel rsync openssh-client openssh-server" >&2; exit 1; }
done
work=$(mktemp -d)
sshd_pid=
cleanup() {
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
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
echo "parallel-convert: a folder converted here and through ssh, a bad file reported, a killed run completed by the rerun"
