#!/usr/bin/env bash
# Runs one language transcript against the ovra binary and compares the
# results byte for byte.
#
#   run_transcript.sh <ovra binary> <dir>/<name>.ovra
#
# <name>.ovra is fed on standard input, TERM unset (plain line mode).
# <name>.out  expected standard output (required).
# <name>.args optional: one line of command-line words used instead of
#             "console"; the word {dir} stands for the test file's directory.
# <name>.status optional: expected exit status (default 0).
# <name>.err  optional: expected standard error (otherwise not checked).
# The binary runs with the test file's directory as working directory and
# with "ovra" as its program name, so usage texts do not depend on where the
# build lives. {dir} in .out and .err is replaced by that directory too (the
# -dir option's default is the working directory).
# OVRA_TEST_SCRATCH names an empty directory, removed afterwards, where a
# program may create files.
# Needs only bash and coreutils (timeout, diff, mktemp).
set -u

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <ovra binary> <test.ovra>" >&2
  exit 2
fi
bin=$1
case_file=$2
limit=${OVRA_TRANSCRIPT_TIMEOUT:-10}

if [[ ! -x $bin ]]; then
  echo "FAIL: binary not found or not executable: $bin" >&2
  exit 1
fi
if [[ ! -f $case_file ]]; then
  echo "FAIL: transcript not found: $case_file" >&2
  exit 1
fi
dir=$(cd "$(dirname "$case_file")" && pwd)
base=$dir/$(basename "$case_file" .ovra)
if [[ ! -f $base.out ]]; then
  echo "FAIL: expected output missing: $base.out" >&2
  exit 1
fi

args=(console)
if [[ -f $base.args ]]; then
  words=()
  read -r -a words <"$base.args" || true
  args=()
  for w in "${words[@]}"; do
    args+=("${w//\{dir\}/$dir}")
  done
fi

want_status=0
if [[ -f $base.status ]]; then
  read -r want_status <"$base.status" || true
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/scratch"
export OVRA_TEST_SCRATCH=$tmp/scratch

# Expected files with {dir} filled in, byte for byte (read -d '' keeps
# trailing line ends that $(...) would drop).
expand() {
  local content=
  IFS= read -r -d '' content <"$1" || true
  printf '%s' "${content//\{dir\}/$dir}" >"$2"
}

(
  cd "$dir" || exit 97
  exec env -u TERM timeout -k 2 "$limit" bash -c 'exec -a ovra "$0" "$@"' "$bin" "${args[@]}"
) <"$case_file" >"$tmp/out" 2>"$tmp/err"
status=$?

fail=0
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "FAIL: timed out after ${limit}s (status $status)"
  fail=1
elif [[ $status -ne $want_status ]]; then
  echo "FAIL: exit status $status, want $want_status"
  fail=1
fi

expand "$base.out" "$tmp/want_out"
if ! diff -a -u --label expected --label actual "$tmp/want_out" "$tmp/out" >"$tmp/diff_out"; then
  echo "FAIL: standard output differs ($base.out):"
  cat "$tmp/diff_out"
  fail=1
fi

if [[ -f $base.err ]]; then
  expand "$base.err" "$tmp/want_err"
  if ! diff -a -u --label expected --label actual "$tmp/want_err" "$tmp/err" >"$tmp/diff_err"; then
    echo "FAIL: standard error differs ($base.err):"
    cat "$tmp/diff_err"
    fail=1
  fi
fi

if [[ $fail -ne 0 && -s $tmp/err && ! -f $base.err ]]; then
  echo "--- standard error:"
  head -c 4000 "$tmp/err"
fi
exit $fail
