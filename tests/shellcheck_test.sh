#!/usr/bin/env bash
# Every shell script of the tree is clean under shellcheck -S warning: those
# in tools/, bench/ and .ci/ and the tests' scripts, found by their #! line so
# that a new one is checked too. Without shellcheck it is skipped (status 77,
# the reason on the last line), and fails under CI=true.
#
#   tests/shellcheck_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

if ! command -v shellcheck >/dev/null; then
  echo "shellcheck is not installed (tools/setup installs it)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

scripts=()
while IFS= read -r -d '' f; do
  # Only the first line is read: tests/ holds large and binary files.
  first=""
  IFS= read -r first <"$f" || true
  [[ $first =~ ^\#!.*[/\ ](ba)?sh([[:space:]]|$) ]] && scripts+=("$f")
done < <(find tools bench .ci tests -type f -print0 | sort -z)
# Finding none would pass vacuously.
[ ${#scripts[@]} -gt 0 ] || { echo "no shell script found in $PWD"; exit 1; }

shellcheck -S warning "${scripts[@]}"
echo "${#scripts[@]} shell scripts are clean under shellcheck -S warning: ${scripts[*]}"
