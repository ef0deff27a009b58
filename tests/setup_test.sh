#!/usr/bin/env bash
# tools/setup against fake package tools: with everything present it calls
# neither sudo nor apt-get, as root or not; what is missing it installs
# quietly, through sudo when not root; without root or sudo it names what is
# missing and the command to run as root.
#
#   setup_test.sh SOURCE_DIR
set -euo pipefail
setup=$1/tools/setup
bash=$(command -v bash)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# The only commands on the PATH: the fakes, and the real ones the script uses.
mkdir "$tmp/bin" "$tmp/bin-sudo"
for c in grep cat mktemp rm env; do ln -s "$(command -v "$c")" "$tmp/bin/$c"; done
fake() {
  local dir=$1 name=$2
  shift 2
  printf '#!%s\n%s\n' "$bash" "$*" >"$tmp/$dir/$name"
  chmod +x "$tmp/$dir/$name"
}
# Installed: every package but those in $MISSING; de_DE.utf8 when $LOCALE=yes.
fake bin dpkg-query 'case " $MISSING " in *" ${@: -1} "*) exit 1 ;; esac; printf "install ok installed"'
fake bin locale 'printf "C\nC.utf8\nPOSIX\n"; [ "$LOCALE" = yes ] && echo de_DE.utf8; exit 0'
fake bin id '[ "$1" = -u ] && echo "$UID_"'
# Those that change the machine record their call; apt-get talks a lot, and
# fails to install when $APT_FAILS is set.
fake bin apt-get 'echo "apt-get $*${DEBIAN_FRONTEND:+ [$DEBIAN_FRONTEND]}" >>"$CALLS"; seq 400 | sed "s/^/Selecting previously unselected package/"
  [ "$1" != install ] || [ -z "$APT_FAILS" ] || { echo "E: Unable to locate package $APT_FAILS" >&2; exit 100; }'
ln -s "$(command -v seq)" "$tmp/bin/seq"
ln -s "$(command -v sed)" "$tmp/bin/sed"
fake bin localedef 'echo "localedef $*" >>"$CALLS"'
# Like the real one, sudo clears the environment.
fake bin-sudo sudo 'echo "sudo $1" >>"$CALLS"; exec env -i PATH="$PATH" CALLS="$CALLS" "$@"'

# check NAME EXPECTED_STATUS EXPECTED_CALLS STDERR_PATTERNS -- VAR=VALUE... [MODE]
# EXPECTED_CALLS is the recorded calls joined by "; ", STDERR_PATTERNS grep -E
# patterns, one a line, that standard error must all match ("": it is empty).
check() {
  local name=$1 want_status=$2 want_calls=$3 want_err=$4
  shift 5
  local env=(PATH="$tmp/bin" MISSING= LOCALE=yes UID_=0 APT_FAILS= CALLS="$tmp/calls")
  while [ $# -gt 0 ] && [[ $1 == *=* ]]; do env+=("$1"); shift; done
  : >"$tmp/calls"
  local status=0
  env -i "${env[@]}" "$bash" "$setup" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  local calls
  calls=$(sed ':a;N;$!ba;s/\n/; /g' "$tmp/calls")
  local bad=()
  [ "$status" = "$want_status" ] || bad+=("status $status, expected $want_status")
  [ "$calls" = "$want_calls" ] || bad+=("calls [$calls], expected [$want_calls]")
  if [ -z "$want_err" ]; then
    [ ! -s "$tmp/err" ] || bad+=("unexpected standard error")
  else
    local pattern
    while IFS= read -r pattern; do
      grep -Eq -- "$pattern" "$tmp/err" || bad+=("standard error does not match /$pattern/")
    done <<<"$want_err"
  fi
  ! grep -q 'Selecting previously' "$tmp/out" || bad+=("the package manager's output was shown")
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name:"
    printf '  %s\n' "${bad[@]}"
    sed 's/^/  out: /' "$tmp/out"
    sed 's/^/  err: /' "$tmp/err"
    failures=$((failures + 1))
  fi
}

install="apt-get update -qq; apt-get install -y -qq"
front="[noninteractive]"
check "all present, root" 0 "" "" --
check "all present, not root, with sudo" 0 "" "" -- UID_=1000 PATH="$tmp/bin-sudo:$tmp/bin"
check "all present, not root, no sudo" 0 "" "" -- UID_=1000
check "all present, build only" 0 "" "" -- UID_=1000 build
check "root installs what is missing" 0 "$install cmake mount shellcheck $front" "" \
  -- MISSING="cmake mount shellcheck"
check "the build needs no test package" 0 "" "" -- MISSING="mount libgtest-dev shellcheck" LOCALE=no build
check "sudo when not root" 0 "sudo apt-get; apt-get update -qq; sudo env; apt-get install -y -qq xvfb $front" "" \
  -- UID_=1000 PATH="$tmp/bin-sudo:$tmp/bin" MISSING=xvfb
check "the locale alone" 0 "localedef -i de_DE -f UTF-8 de_DE.UTF-8" "" -- LOCALE=no
check "no root, no sudo" 1 "" \
  "missing the packages libbenchmark-dev mount and the de_DE.UTF-8 locale.*as root
^    apt-get update && apt-get install -y libbenchmark-dev mount && localedef -i de_DE -f UTF-8 de_DE.UTF-8$" \
  -- UID_=1000 MISSING="libbenchmark-dev mount" LOCALE=no
check "a failed install shows its errors" 1 "$install clang-19 $front" \
  "E: Unable to locate package clang-19
could not install the package clang-19;" -- MISSING=clang-19 APT_FAILS=clang-19

[ "$failures" -eq 0 ] || exit 1
echo "tools/setup calls sudo and apt-get only for what is missing"
