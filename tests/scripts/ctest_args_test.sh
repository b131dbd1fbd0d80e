#!/usr/bin/env bash
# scripts/ctest-args: the paths that ctest's options take are made the caller's, every other
# argument passes as it is. ctest_args_test.sh SCRIPTS_DIR
set -euo pipefail
source "$1/ctest-args"
caller=/home/user/work
failures=0
# expect "ARGS" "WANTED": each a list of words joined by |.
expect() {
  local -a given
  IFS='|' read -r -a given <<<"$1"
  ctest_args "${given[@]}"
  local got
  got=$(IFS='|'; echo "${ctest_args[*]}")
  if [[ $got != "$2" ]]; then
    echo "ctest_args $1: got '$got', wanted '$2'" >&2
    failures=$((failures + 1))
  fi
}
expect "-R|fault|--output-junit|tests.xml" "-R|fault|--output-junit|/home/user/work/tests.xml"
expect "--output-junit=out/t.xml" "--output-junit=/home/user/work/out/t.xml"
expect "-O|log.txt|--output-log|/abs/log" "-O|/home/user/work/log.txt|--output-log|/abs/log"
expect "--tests-from-file=list.txt|-j8" "--tests-from-file=/home/user/work/list.txt|-j8"
expect "--exclude-from-file|x/list.txt" "--exclude-from-file|/home/user/work/x/list.txt"
expect "-R|tests.xml|-E|x" "-R|tests.xml|-E|x"
expect "--label-regex=a-file|b" "--label-regex=a-file|b"
expect "" ""
((failures == 0)) || exit 1
echo "ctest_args: every case as wanted"
