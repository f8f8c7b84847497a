#!/bin/sh
# The README's GNU parallel recipe over ssh, as written, against an ssh server
# that the test starts on 127.0.0.1 with a throwaway host key and login key,
# known to parallel as two machines: the exit status counts the two failing
# pages (a damaged PNG, and a JPEG cut short that --strict refuses), their
# lines come back tagged and the log has them failed, every other result (a
# name with a space, a multi-page TIFF and a colour JPEG among them) comes
# back and is the command's own for that page, nothing is left on the machines, and a rerun after some results
# are gone and the damaged page is mended sends only the pages without a
# result and leaves the other results alone.
# Exits 77 (skipped) when no ssh server can be started here, unless
# DORVIK_REQUIRE_SSHD=1 (as in .ci/run) makes that a failure.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
auto=1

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

# parallel as the recipe finds it, noting its process number.
real_parallel=$(command -v parallel)
printf '#!/bin/sh\necho $$ >"%s"\nexec "%s" "$@"\n' "$work/parallel.pid" "$real_parallel" >"$work/bin/parallel"
chmod +x "$work/bin/parallel"

archive="$work/my archive"
make_pages "$archive/scans"
cd "$archive" || exit 1
printf '%s\n' 2/node-a 2/node-b >nodes.txt
tab=$(printf '\t')

recipe=$(recipe ssh)
[ -n "$recipe" ] || fail "README.md has no ssh recipe"
output=$(sh -c "$recipe" 2>"$work/errors")
expect_equal "status" "$?" 2
# The pages run at once, so their lines may come in any order.
expect_equal "output" "$(sorted "$output")" "$(sorted "$(failures_output scans "" tag)")"
expect_results scans out
expect_equal "failed pages in the log" \
  "$(awk -F '\t' 'NR > 1 && $7 != 0 { print $9 }' batch.log | LC_ALL=C sort)" \
  "$(printf 'dorvik -j 1 --auto --all-pages --strict -o %s.tif -- %s\n' \
    "$damaged" "$damaged" "$truncated" "$truncated" | LC_ALL=C sort)"
grep -q '100%' "$work/errors" || fail "parallel showed no progress reaching 100 % on standard error"
# Nothing of this run is left on the machines: parallel names each page's
# folder there HOST-PID-SEQUENCE, after its own process (other runs of this
# test may share the folder).
leftovers=$(find "$remote_home/.parallel/tmp" -name "*-$(cat "$work/parallel.pid")-*" 2>/dev/null)
expect_equal "left on the machines" "$leftovers" ""

# Run again after some results are gone (as a run stopped halfway leaves the
# folder) and the damaged page is mended: only the pages without a result
# go out, and the other results stay as they were.
removed="box 3/page 1.png.tif
box2/book.tif.tif"
kept=$(results_state out "$removed")
printf '%s\n' "$removed" | while IFS= read -r result; do rm "out/$result"; done
cp "$work/whole.png" "scans/$damaged"
output=$(sh -c "$recipe" 2>"$work/errors")
expect_equal "rerun status" "$?" 1
expect_equal "rerun output" "$output" "$(failure_output "scans/$truncated" "$truncated" | sed "s|^|$truncated$tab|")"
expect_equal "rerun, pages sent" "$(sorted "$(tr '\0' '\n' <pages)")" "$(sorted "box 3/page 1.png
$damaged
$truncated
box2/book.tif")"
expect_equal "rerun, results left alone" "$(results_state out "$removed
$damaged.tif")" "$kept"
good_pages=$(printf '%s\n%s\n' "$good_pages" "$damaged")
expect_results scans out

finish
