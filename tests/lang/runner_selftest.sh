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
expect 1 "without .out the transcript is read as annotated: no annotation matches"

# The annotated form, against a stand-in console: banner, then a prompt
# per line and "got:<line>" (or nothing for "quiet", no line end for "raw").
cat >"$tmp/console" <<'FAKE'
#!/usr/bin/env bash
printf "OVRA 1.0.0\nType 'q' or 'quit' to exit the shell and '?' to get help\n"
while printf '>>>' && IFS= read -r line; do
  case $line in
    q) exit 0 ;;
    quiet) ;;
    raw) printf 'raw' ;;
    two) printf 'one\ntwo\n' ;;
    *) printf 'got:%s\n' "$line" ;;
  esac
done
FAKE
chmod +x "$tmp/console"

annotated() {  # annotated <want runner status> <description> <want in log>
  local want=$1 desc=$2 grep_for=${3:-} got
  OVRA_TRANSCRIPT_TIMEOUT=2 bash "$runner" "$tmp/console" "$tmp/g/t.ovra" >"$tmp/log" 2>&1
  got=$?
  if [[ $got -ne $want ]] || { [[ -n $grep_for ]] && ! grep -qF -- "$grep_for" "$tmp/log"; }; then
    echo "selftest: $desc: runner status $got, want $want${grep_for:+, log with: $grep_for}"
    cat "$tmp/log"
    failures=$((failures + 1))
  fi
}

rm -f "$tmp"/g/t.*
printf 'a  # expect: got:a\nquiet\nraw  # expect without line end: raw\ntwo  # expect: one\n# expect: two\nq\n' >"$tmp/g/t.ovra"
annotated 0 "annotated transcript"
printf 'a  # expect: got:a\nquiet\nraw  # expect without line end: raw\ntwo  # expect: one\n# expect: three\nq\n' >"$tmp/g/t.ovra"
annotated 1 "annotated: second output line differs" "line 4: output of \`two\`"
printf 'a\nb  # expect: got:b\nq\n' >"$tmp/g/t.ovra"
annotated 1 "annotated: unexpected output of an unannotated line" "line 1: output of \`a\`"
printf 'a  # expect: got:a\nquiet  # expect: got:quiet\nq\n' >"$tmp/g/t.ovra"
annotated 1 "annotated: expected output missing" "line 2: output of \`quiet\`"
printf '# expect: x\nq\n' >"$tmp/g/t.ovra"
annotated 1 "annotated: annotation before any line" "line 1: an annotation"

if [[ $failures -ne 0 ]]; then
  echo "selftest: $failures failure(s)"
  exit 1
fi
echo "selftest: all runner checks passed"
