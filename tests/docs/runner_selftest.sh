#!/usr/bin/env bash
# The examples runner must fail on guides whose examples are wrong or
# unchecked, and pass a correct one.
#   runner_selftest.sh <run_examples.py> <ovra binary>
set -u
runner=$1
ovra=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
checks=0
fence='```'

# case <name> <want status> <want text> <guide text>
case_() {
  checks=$((checks + 1))
  printf '%s' "$4" >"$tmp/$1.md"
  out=$(python3 "$runner" "$ovra" "$tmp/$1.md" 2>&1)
  status=$?
  if [[ $status -ne $2 || $out != *"$3"* ]]; then
    echo "FAIL: $1: status $status (want $2), output:"
    echo "$out"
    fails=$((fails + 1))
  fi
}

case_ good 0 "3 passed, 0 failed" "
${fence}ovra file=m/lib.ovra
v := 2
${fence}

${fence}ovra
import \"m/lib.ovra\" as lib
log(\"v={{lib.v}}\")
${fence}

${fence}output
v=2
${fence}

${fence}console
>>> 1 + 1
2
${fence}

${fence}ovra
x := 1
${fence}
${fence}output
${fence}
"
case_ wrong_output 1 "output differs" "
${fence}ovra
log(\"a\")
${fence}
${fence}output
b
${fence}
"
case_ wrong_console 1 "console output differs" "
${fence}console
>>> 2 * 2
5
${fence}
"
case_ no_output_block 1 "program without output block" "
${fence}ovra
log(\"a\")
${fence}
"
case_ orphan_output 1 "output block without a program" "
${fence}output
a
${fence}
"
case_ failing_program 1 "exit status 1" "
${fence}ovra
raise(\"Oops\", \"x\")
${fence}
${fence}output
${fence}
"
case_ orphan_module 1 "module block" "
${fence}ovra file=a.ovra
x := 1
${fence}
"
case_ nothing_run 1 "0 passed, 0 failed" "
${fence}sh
echo not run
${fence}
"
echo "$((checks - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]
