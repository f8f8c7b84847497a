#!/bin/sh
# The README's Kubernetes Indexed Job, as written: its manifest saved as
# job.yaml and its submission run against a kubectl that reads the Job as
# Kubernetes would and runs its pods one after the other in the folder the
# volume holds, each with its JOB_COMPLETION_INDEX, noting each pod's exit
# status. The task script's own behaviour under an index is the batch task
# test's. Exits 77 (skipped) without python3 and its yaml module.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
auto=1

python3 -c 'import yaml' 2>/dev/null || {
  echo "cannot run: no python3 with its yaml module (python3-yaml)"
  exit 77
}

# kubectl apply -f -: refuses what an Indexed Job of these pods could not be,
# then runs pod after pod in the current folder as the one volume mount.
cat >"$work/bin/kubectl" <<'EOF_KUBECTL'
#!/usr/bin/env python3
import os, subprocess, sys, yaml
if sys.argv[1:] != ["apply", "-f", "-"]:
    sys.exit("kubectl stand-in: only 'apply -f -' is known")
job = yaml.safe_load(sys.stdin)
wanted = job["spec"]  # Kubernetes names the desired state of an object so
problems = []
def need(condition, what):
    if not condition:
        problems.append(what)
need(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "not a batch/v1 Job")
need(wanted.get("completionMode") == "Indexed", "not an Indexed Job")
need(isinstance(wanted.get("completions"), int) and wanted["completions"] > 0, "no whole completions")
pod = wanted["template"]["spec"]
need(pod.get("restartPolicy") == "Never", "restartPolicy is not Never (a podFailurePolicy needs it)")
containers = pod["containers"]
need(len(containers) == 1, "not one container")
container = containers[0]
mounts = {m["mountPath"]: m["name"] for m in container.get("volumeMounts", [])}
volumes = {v["name"]: v for v in pod.get("volumes", [])}
work_dir = container.get("workingDir")
need(work_dir in mounts and mounts[work_dir] in volumes, "workingDir is not a mounted volume")
command = container.get("command", []) + container.get("args", [])
need(all(isinstance(word, str) for word in command), "a word of the command is not a string")
for rule in wanted.get("podFailurePolicy", {}).get("rules", []):
    codes = rule.get("onExitCodes")
    if codes is not None:
        need(codes.get("containerName", container["name"]) == container["name"],
             "a rule names another container")
if problems:
    sys.exit("kubectl stand-in: " + "; ".join(problems))
environment = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
for index in range(wanted["completions"]):
    environment["JOB_COMPLETION_INDEX"] = str(index)
    with open("pods.out", "a") as log:
        status = subprocess.run(command, env=environment, stdout=log).returncode
    with open("statuses", "a") as statuses:
        statuses.write(f"{index} {status}\n")
print("job.batch/" + job["metadata"]["name"] + " created")
EOF_KUBECTL
chmod +x "$work/bin/kubectl"

archive="$work/archive"
make_pages "$archive/scans"
cd "$archive" || exit 1
cp "$SOURCE_DIR/scripts/batch-task.sh" .
recipe kubernetes-job >job.yaml
[ -s job.yaml ] || fail "README.md has no Job manifest"
submission=$(recipe kubernetes)
count=$(printf '%s\n' "$pages" | wc -l)

# As written, 1000 lines a pod: one pod, which fails for the failing pages
# after doing every other page.
output=$(sh -c "$submission" 2>"$work/errors")
expect_equal "submission status" "$?" 0
expect_equal "submission output" "$output" "job.batch/dorvik created"
expect_equal "pod statuses" "$(cat statuses)" "0 1"
expect_equal "pods' output" "$(sorted "$(cat pods.out)")" "$(sorted "$(failures_output scans "$archive/scans/")")"
expect_results scans out
expect_printed_numbers scans out "$work/errors"

# One line a pod, as many pods as lines: index I takes line I + 1, and pods
# run again after the results are gone and the damaged page is mended make
# only those results.
rm -rf out statuses pods.out
submission=$(printf '%s\n' "$submission" | sed 's/^lines=1000$/lines=1/')
sh -c "$submission" >/dev/null 2>"$work/errors"
# The manifest holds the pages in find's order.
expect_equal "one line a pod, statuses" "$(cat statuses)" \
  "$(sed -n 's|^scans/||p' manifest | while IFS= read -r page; do
    case $page in "$damaged" | "$truncated") echo 1 ;; *) echo 0 ;; esac
  done | awk '{ print NR - 1, $0 }')"
expect_equal "one line a pod, pods" "$(wc -l <statuses)" "$count"
expect_results scans out
removed="box2/book.tif.tif"
kept=$(results_state out "$removed")
rm "out/$removed"
cp "$work/whole.png" "scans/$damaged"
rm statuses
sh -c "$submission" >/dev/null 2>"$work/errors"
expect_equal "rerun, failing pods" "$(awk '$2 != 0' statuses | wc -l)" 1
expect_equal "rerun, results left alone" "$(results_state out "$removed
$damaged.tif")" "$kept"
good_pages=$(printf '%s\n%s\n' "$good_pages" "$damaged")
expect_results scans out

finish
