#!/bin/sh
# One row of `handoff_checks --self-test`, then the JUnit report of the row's run against the
# schema, as the build machine's xmllint applies it.
# row_with_schema.sh XMLLINT SCHEMA PROGRAM ROW
set -eu
xmllint=$1 schema=$2 program=$3 row=$4
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
HANDOFF_SELF_TEST_REPORTS=$reports "$program" --self-test --exact "$row"
"$xmllint" --noout --schema "$schema" "$reports/$row.xml"
