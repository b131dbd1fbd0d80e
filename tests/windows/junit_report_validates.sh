#!/bin/sh
# Runs the Windows handoff_checks.exe under Wine with the JUnit report and checks that report
# against the schema with the build machine's xmllint, which the Windows tests cannot wait for.
#   junit_report_validates.sh WINE CHECKS_EXE SCHEMA
set -eu
wine=$1 checks=$2 schema=$3
report=$(mktemp "${TMPDIR:-/tmp}/junit.XXXXXX")
trap 'rm -f "$report"' EXIT
status=0
"$wine" "$checks" --format junit --color never >"$report" || status=$?
if [ "$status" -ne 0 ]; then
  echo "handoff_checks.exe exited $status; its report follows" >&2
  cat "$report" >&2
  exit 1
fi
xmllint --noout --schema "$schema" "$report"
