#!/bin/sh
# The Slurm recipe of doc/batch.md, as written, on a one-node Slurm cluster
# that this test starts from Debian's packages and stops again: munged with a
# key of its own, slurmctld and slurmd from a generated slurm.conf (the
# node's name is the host's, its address the loopback one, which needs no
# name service, ports free at the start, proctrack/linuxproc),
# all as root, each stopped by its process number. The array's results are
# checked against the command's own output for each page and against the
# reference with the numbers that --auto printed into Slurm's output files,
# then the same submission again must redo nothing. Every wait is bounded. Exits 77 (skipped) where it cannot run
# (not root, Slurm or munge missing) unless DORVIK_REQUIRE_SLURM=1, as .ci/run
# sets.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
auto=1

unavailable() {
  echo "cannot run: $*"
  [ "${DORVIK_REQUIRE_SLURM:-0}" = 1 ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || unavailable "the cluster's daemons run as root, and this is not root"
for program in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$program" >/dev/null 2>&1 ||
    unavailable "no $program (scripts/install-dependencies.sh --all installs Slurm and munge)"
done

# A TCP port that nothing listens on here, from /proc/net/tcp and tcp6.
free_port() {
  for _ in $(seq 50); do
    port=$(( $(od -An -N2 -tu2 /dev/urandom) % 20000 + 30000 ))
    hex=$(printf '%04X' "$port")
    if ! awk 'NR > 1 { print $2 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null |
      grep -q ":$hex\$"; then
      echo "$port"
      return
    fi
  done
  echo 0
}
# wait_for SECONDS COMMAND...: until COMMAND succeeds, at most that long by
# the clock, however long each try of COMMAND takes.
wait_for() {
  deadline=$(( $(date +%s) + $1 ))
  shift
  while [ "$(date +%s)" -lt "$deadline" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

cluster=$work/cluster
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/munge"
chmod 700 "$cluster/munge"
dd if=/dev/urandom of="$cluster/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$cluster/munge/munge.key"
socket=$cluster/munge/munge.socket
munged --force --key-file="$cluster/munge/munge.key" --socket="$socket" \
  --pid-file="$cluster/munge/munged.pid" --log-file="$cluster/munge/munged.log" \
  --seed-file="$cluster/munge/munged.seed" ||
  unavailable "munged would not start: $(tail -n 3 "$cluster/munge/munged.log" 2>/dev/null)"
wait_for 10 test -s "$cluster/munge/munged.pid" || fail "munged wrote no process number"
cleanups="kill \$(cat '$cluster/munge/munged.pid' 2>/dev/null) 2>/dev/null; $cleanups"

node=$(hostname -s)
cpus=$(nproc)
SLURM_CONF=$cluster/slurm.conf
export SLURM_CONF
cat >"$SLURM_CONF" <<END
ClusterName=dorvik-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
MaxArraySize=1001
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
END

# No cgroup plugin is detected where /sys/fs/cgroup holds no file system (a
# chroot, a minimal container): named outright, cgroup/v1 is never used with
# proctrack/linuxproc and task/none, and slurmd starts.
printf 'CgroupPlugin=cgroup/v1\nIgnoreSystemd=yes\n' >"$cluster/cgroup.conf"

slurmctld -D -i >"$cluster/slurmctld.out" 2>&1 &
slurmctld_pid=$!
cleanups="kill $slurmctld_pid 2>/dev/null; wait $slurmctld_pid 2>/dev/null; $cleanups"
slurmd -D >"$cluster/slurmd.out" 2>&1 &
slurmd_pid=$!
cleanups="kill $slurmd_pid 2>/dev/null; wait $slurmd_pid 2>/dev/null; $cleanups"
node_idle() {
  [ "$(timeout 5 sinfo -h -n "$node" -o '%t' 2>/dev/null)" = idle ]
}
wait_for 60 node_idle || {
  fail "the node is not idle after 60 s: $(timeout 5 sinfo 2>&1 | tail -n 2)
$(tail -n 5 "$cluster/slurmctld.log" "$cluster/slurmd.log" 2>/dev/null)"
  finish
}

# The recipe, in a folder that holds scans, batch-task.sh beside it.
archive=$work/archive
mkdir "$archive" && cd "$archive" || exit 1
make_pages scans
cp "$SOURCE_DIR/scripts/batch-task.sh" .
jobs_done() {
  squeue_out=$(timeout 5 squeue -h 2>/dev/null) && [ -z "$squeue_out" ]
}
submit_and_wait() {  # what
  submission=$(recipe slurm)
  [ -n "$submission" ] || fail "the documents have no slurm recipe"
  timeout 60 sh -e -c "$submission" >"$work/submitted" 2>&1 || fail "$1: sbatch failed: $(cat "$work/submitted")"
  wait_for 120 jobs_done || fail "$1: the array has not finished after 120 s: $(timeout 5 squeue 2>&1)"
}

submit_and_wait "first submission"
expect_results scans out
expect_printed_numbers scans out slurm-*.out
for page in "$damaged" "$truncated"; do
  grep -qF "scans/$page" slurm-*.out || fail "no Slurm output names the failed page $page"
done

kept=$(results_state out "")
rm -f slurm-*.out
submit_and_wait "second submission"
expect_equal "second submission, results left alone" "$(results_state out "")" "$kept"
expect_results scans out

finish
