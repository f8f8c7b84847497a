#!/bin/sh
# scripts/list-skipped-tests.sh over a report of the shape ctest writes: a
# skipped GoogleTest case, a skipped script, one that printed nothing, and
# tests that ran, whose output names no reason.
# shellcheck source=tests/scripts/recipe_fixture.sh
. "$(dirname "$0")/recipe_fixture.sh"
script="$SOURCE_DIR/scripts/list-skipped-tests.sh"

cat >"$work/report.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="dorvik" tests="5" failures="1" disabled="0" skipped="3" hostname="" time="1">
	<testcase name="Suite.Passes" classname="Suite.Passes" time="0.1" status="run">
		<system-out>/x/a_test.cc:9: Skipped
not a skip: this test ran
</system-out>
	</testcase>
	<testcase name="Locale.Comma" classname="Locale.Comma" time="0.01" status="notrun">
		<skipped message="Skip regular expression found in output. Regex=[\[  SKIPPED \]]"/>
		<system-out>[ RUN      ] Locale.Comma
/x/argument_conversion_test.cc:135: Skipped
no locale with a &quot;decimal comma&quot; &amp; no &lt;de_DE&gt;
[  SKIPPED ] Locale.Comma (0 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
	</testcase>
	<testcase name="scripts.ssh" classname="scripts.ssh" time="2" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>starting sshd
cannot run: no ssh server can be started here

</system-out>
	</testcase>
	<testcase name="scripts.silent" classname="scripts.silent" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
	<testcase name="scripts.fails" classname="scripts.fails" time="0" status="fail">
		<failure message="Failed"/>
		<system-out>FAILED: something</system-out>
	</testcase>
</testsuite>
XML
expect_equal "three skipped" "$(sh "$script" "$work/report.xml")" "3 tests were skipped:
  Locale.Comma: no locale with a \"decimal comma\" & no <de_DE>
  scripts.ssh: cannot run: no ssh server can be started here
  scripts.silent: no reason printed (SKIP_RETURN_CODE=77)"

grep -v -e 'notrun' -e '<skipped' "$work/report.xml" >"$work/none.xml"
expect_equal "none skipped" "$(sh "$script" "$work/none.xml")" "No test was skipped."

sh "$script" "$work/missing.xml" 2>/dev/null
expect_equal "no report, status" "$?" 1

finish
