#!/bin/sh
# The README's GNU parallel recipe over ssh, as written, against an ssh server
# that the test starts on 127.0.0.1 with a throwaway host key and login key,
# known to parallel as two machines: the exit status counts the damaged page,
# its line comes back tagged, every other result (a name with a space among
# them) comes back and is the reference, nothing is left on the machines, and
# a rerun with --resume-failed redoes only the failed page.
# Exits 77 (skipped) when no ssh server can be started here, unless
# DORVIK_REQUIRE_SSHD=1 (as in .ci/run) makes that a failure.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"

unavailable() {
  echo "cannot run: $*"
  [ "${DORVIK_REQUIRE_SSHD:-0}" = 1 ] && exit 1
  exit 77
}
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || unavailable "no $sshd (openssh-server)"
for tool in ssh ssh-keygen rsync parallel; do
  command -v "$tool" >/dev/null || unavailable "no $tool"
done

ssh_dir="$work/ssh"
mkdir -m 700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key" || exit 1
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/login_key" || exit 1
cp "$ssh_dir/login_key.pub" "$ssh_dir/authorized_keys"
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd  # the server's privilege separation folder

# A free port: the server is started on random ports until one listens.
sshd_pid=""
for attempt in 1 2 3 4 5; do
  port=$(awk -v seed="$$$attempt" 'BEGIN { srand(seed); print 20000 + int(rand() * 40000) }')
  cat >"$ssh_dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $ssh_dir/host_key
AuthorizedKeysFile $ssh_dir/authorized_keys
PidFile $ssh_dir/sshd.pid
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
EOF
  cat >"$ssh_dir/config" <<EOF
Host node-a node-b
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $ssh_dir/login_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh_dir/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  LogLevel ERROR
EOF
  "$sshd" -D -e -f "$ssh_dir/sshd_config" 2>>"$ssh_dir/sshd.log" &
  sshd_pid=$!
  cleanups="kill $sshd_pid 2>/dev/null; wait $sshd_pid 2>/dev/null"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$sshd_pid" 2>/dev/null || break
    ssh -F "$ssh_dir/config" node-a true 2>/dev/null </dev/null && break 2
    sleep 0.5
  done
  kill "$sshd_pid" 2>/dev/null
  wait "$sshd_pid" 2>/dev/null
  sshd_pid=""
  cleanups=""
done
[ -n "$sshd_pid" ] || unavailable "the ssh server did not start or let the test log in: $(tail -n 3 "$ssh_dir/sshd.log")"
PARALLEL_SSH="ssh -F $ssh_dir/config"
export PARALLEL_SSH
remote_home=$(ssh -F "$ssh_dir/config" node-a 'echo "$HOME"' </dev/null)

archive="$work/my archive"
make_pages "$archive/scans"
cd "$archive" || exit 1
printf '%s\n' 2/node-a 2/node-b >nodes.txt
tab=$(printf '\t')
damaged_output=$(damaged_page_output "scans/$damaged" "$damaged" | sed "s|^|$damaged$tab|")

recipe=$(recipe ssh)
[ -n "$recipe" ] || fail "README.md has no ssh recipe"
output=$(sh -c "$recipe" 2>"$work/errors")
expect_equal "status" "$?" 1
expect_equal "output" "$output" "$damaged_output"
expect_results scans out
# Nothing of this run is left on the machines.
leftovers=$(find "$remote_home/.parallel/tmp" -path '*/box1/page00*' 2>/dev/null)
expect_equal "left on the machines" "$leftovers" ""

# Mended, the damaged page alone runs again; the other results stay as they were.
cp "$work/whole.png" "scans/$damaged"
kept=$(ls -i "out/box 3/page 1.png.tif")
log_lines=$(wc -l <batch.log)
output=$(sh -c "$(printf '%s\n' "$recipe" | sed -e 1d -e 's/parallel /parallel --resume-failed /')" \
  2>"$work/errors")
expect_equal "resumed status" "$?" 0
expect_equal "resumed output" "$output" ""
expect_equal "resumed errors" "$(cat "$work/errors")" ""
expect_equal "kept result" "$(ls -i "out/box 3/page 1.png.tif")" "$kept"
expect_equal "jobs run again" "$(tail -n +$((log_lines + 1)) batch.log | cut -f 7,9)" \
  "0${tab}dorvik -j 1 -o $damaged.tif -- $damaged 31 -0.2 0 255"
"$CHECK_BINARIZED" "scans/$damaged" "out/$damaged.tif" 31 -0.2 0 255 2>/dev/null ||
  fail "the mended page's result differs from the reference"

finish
