#!/bin/sh
# Lists the tests that a ctest run skipped, one a line with its reason, from
# the JUnit report that `ctest --output-junit` wrote: a GoogleTest case's
# reason is the message after its "Skipped" line, a script's the last line
# it printed.
# Usage: scripts/list-skipped-tests.sh REPORT.xml
set -eu
[ $# -eq 1 ] || { echo "Usage: $0 REPORT.xml" >&2; exit 2; }
[ -r "$1" ] || { echo "$0: no test report at $1" >&2; exit 1; }

awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function attribute(line, key,    rest) {
    rest = substr(line, index(line, key "=\"") + length(key) + 2)
    return unescape(substr(rest, 1, index(rest, "\"") - 1))
  }
  function finish() {
    if (name == "" || !skipped) return
    reason = gtest_reason != "" ? gtest_reason : last_line
    if (reason == "") reason = "no reason printed (" message ")"
    lines[++count] = "  " name ": " reason
  }
  /<testcase / { finish(); name = attribute($0, "name"); skipped = 0; in_output = 0
                 gtest_reason = ""; last_line = ""; after_skipped = 0; message = "" }
  /<skipped/ { skipped = 1; message = attribute($0, "message") }
  {
    line = $0
    if (sub(/.*<system-out>/, "", line)) in_output = 1
    if (!in_output) next
    if (sub(/<\/system-out>.*/, "", line)) in_output = 0
    line = unescape(line)
    if (after_skipped && gtest_reason == "" && line != "") gtest_reason = line
    if (line ~ /: Skipped$/) after_skipped = 1
    if (line ~ /[^ \t]/) last_line = line
  }
  END {
    finish()
    if (count == 0) { print "No test was skipped."; exit }
    print count " test" (count == 1 ? " was" : "s were") " skipped:"
    for (i = 1; i <= count; i++) print lines[i]
  }
' "$1"
