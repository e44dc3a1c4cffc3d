#!/usr/bin/env bash
# Checks that run_transcript.sh passes a matching transcript and fails every
# kind of mismatch, using small stand-in programs for the binary.
#   runner_selftest.sh <run_transcript.sh>
set -u
runner=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# A stand-in binary: prints its arguments, working directory and TERM,
# echoes standard input, writes "warn" on standard error; the first
# argument "hang" makes it sleep, "exit3" makes it exit with status 3.
cat >"$tmp/fake" <<'FAKE'
#!/usr/bin/env bash
if [[ ${1:-} == hang ]]; then sleep 30; fi
printf 'args=%s cwd=%s\n' "$*" "$PWD"
printf 'term=%s\n' "$(printenv TERM || echo unset)"
cat
echo warn >&2
if [[ ${1:-} == exit3 ]]; then exit 3; fi
exit 0
FAKE
chmod +x "$tmp/fake"
mkdir "$tmp/g"

expect() {  # expect <want runner status> <description>
  local want=$1 desc=$2 got
  OVRA_TRANSCRIPT_TIMEOUT=2 bash "$runner" "$tmp/fake" "$tmp/g/t.ovra" >"$tmp/log" 2>&1
  got=$?
  if [[ $got -ne $want ]]; then
    echo "selftest: $desc: runner status $got, want $want"
    cat "$tmp/log"
    failures=$((failures + 1))
  fi
}

reset_case() {
  rm -f "$tmp"/g/t.*
  printf 'line1\nline2\n' >"$tmp/g/t.ovra"
  printf 'args=console cwd=%s\nterm=unset\nline1\nline2\n' "$tmp/g" >"$tmp/g/t.out"
}

reset_case
TERM=xterm expect 0 "matching output"

reset_case
printf 'args=console cwd={dir}\nterm=unset\nline1\nline2\n' >"$tmp/g/t.out"
expect 0 "{dir} in expected output"

reset_case
printf 'args=console cwd=%s\nterm=unset\nline1\nline2' "$tmp/g" >"$tmp/g/t.out"
expect 1 "missing final line end"

reset_case
printf 'args=console cwd=%s\nterm=unset\nline1\nLINE2\n' "$tmp/g" >"$tmp/g/t.out"
expect 1 "different output"

reset_case
printf 'warn\n' >"$tmp/g/t.err"
expect 0 "matching stderr"
printf 'other\n' >"$tmp/g/t.err"
expect 1 "different stderr"

reset_case
printf 'run {dir}/x.ovra\n' >"$tmp/g/t.args"
printf 'args=run %s/x.ovra cwd=%s\nterm=unset\nline1\nline2\n' "$tmp/g" "$tmp/g" >"$tmp/g/t.out"
expect 0 "args with {dir}"

reset_case
printf 'exit3\n' >"$tmp/g/t.args"
printf 'args=exit3 cwd=%s\nterm=unset\nline1\nline2\n' "$tmp/g" >"$tmp/g/t.out"
expect 1 "unexpected exit status"
printf '3\n' >"$tmp/g/t.status"
expect 0 "expected exit status"

reset_case
printf 'hang\n' >"$tmp/g/t.args"
expect 1 "hanging binary times out"

reset_case
rm "$tmp/g/t.out"
expect 1 "missing expected output"

if [[ $failures -ne 0 ]]; then
  echo "selftest: $failures failure(s)"
  exit 1
fi
echo "selftest: all runner checks passed"
