#!/bin/sh
# One row of `handoff_checks --self-test`, then the JUnit report of the row's run against the
# schema, as the build machine's xmllint applies it.
# row_with_schema.sh XMLLINT SCHEMA COMMAND...   (COMMAND: the run of that one row)
set -eu
xmllint=$1 schema=$2
shift 2
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
HANDOFF_SELF_TEST_REPORTS=$reports "$@"
# The run leaves ROW.xml for its one row; without it xmllint fails on the pattern itself.
set -- "$reports"/*.xml
"$xmllint" --noout --schema "$schema" "$@"
