#!/bin/sh
# One row of `handoff_checks --self-test`, judged by the self-test's own json report as well as by
# its exit status (the row's one event ok, its summary one passed and none failed), then the JUnit
# report of the row's run against the schema, as the build machine's xmllint applies it.
# row_with_schema.sh XMLLINT SCHEMA COMMAND...   (COMMAND: the run of that one row)
set -eu
xmllint=$1 schema=$2
shift 2
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
HANDOFF_SELF_TEST_REPORTS=$reports "$@" --format json >"$reports/self-test.json" ||
  { cat "$reports/self-test.json"; exit 1; }
jq -e -s '[.[] | select(.type == "test" and .event == "ok")] | length == 1' \
  "$reports/self-test.json" >/dev/null &&
  jq -e -s '.[-1] | .type == "suite" and .event == "ok" and .passed == 1 and .failed == 0' \
    "$reports/self-test.json" >/dev/null ||
  { cat "$reports/self-test.json"; echo "the self-test's report does not say the row held" >&2; exit 1; }
rm "$reports/self-test.json"
# The run leaves ROW.xml for its one row; without it xmllint fails on the pattern itself.
set -- "$reports"/*.xml
"$xmllint" --noout --schema "$schema" "$@"
