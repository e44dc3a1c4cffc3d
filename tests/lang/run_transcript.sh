#!/usr/bin/env bash
# Runs one language transcript against the ovra binary and compares the
# results byte for byte.
#
#   run_transcript.sh <ovra binary> <dir>/<name>.ovra
#
# A transcript comes in one of two forms.
#
# Annotated (no <name>.out beside it): the console lines, each followed by
# the output it must produce, written as comments:
#     1 + 1  # expect: 2
#     oops(  # expect error: Parse error in console input: Unexpected end
#     dumpenv()  # expect: first line of the output
#     # expect: second line of the output
#     "@syms x"  # expect without line end: syms:[x]
# "expect:" and "expect error:" both stand for the text and a line end
# ("error" only tells the reader what kind of output it is); "expect
# without line end:" for the text alone. A line that holds only an
# annotation adds to the output of the console line above it. Annotations
# are removed before the lines reach the console. The expected standard
# output is the banner, then for every console line the prompt and that
# line's output; a difference is reported with the number of the line whose
# output differs.
#
# Exact (<name>.out present): <name>.ovra is fed as it is and <name>.out is
# the exact expected standard output. Used where the output does not follow
# the console's line-by-line shape (usage texts, the end of input, `run`).
#
# Either form may have:
# <name>.args optional: one line of command-line words used instead of
#             "console"; the word {dir} stands for the test file's directory.
# <name>.status optional: expected exit status (default 0).
# <name>.err  optional: expected standard error (otherwise not checked).
# The binary runs with the test file's directory as working directory, TERM
# unset (plain line mode) and with "ovra" as its program name, so usage
# texts do not depend on where the build lives. {dir} in expected output is
# replaced by that directory too (the -dir option's default is the working
# directory).
# OVRA_TEST_SCRATCH names an empty directory, removed afterwards, where a
# program may create files.
# Needs only bash and coreutils (timeout, diff, cmp, mktemp).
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

# The annotated form: split the file into the console input and the expected
# output, remembering where each line's output starts (bytes) and which line
# of the file it belongs to.
banner=$'OVRA 1.0.0\nType \'q\' or \'quit\' to exit the shell and \'?\' to get help\n'
seg_start=()
seg_line=()
seg_text=()
input=$case_file
if [[ ! -f $base.out ]]; then
  export LC_ALL=C
  input=$tmp/input
  want=$banner
  : >"$input"
  n=0
  annot='# expect( error| without line end)?:( (.*))?$'
  while IFS= read -r line || [[ -n $line ]]; do
    n=$((n + 1))
    if [[ $line =~ ^[[:space:]]*$annot ]]; then
      if [[ ${#seg_start[@]} -eq 0 ]]; then
        echo "FAIL: line $n: an annotation before the first console line"
        exit 1
      fi
      kind=${BASH_REMATCH[1]} text=${BASH_REMATCH[3]}
    elif [[ $line =~ ^(.*[^[:space:]])[[:space:]]+$annot ]]; then
      code=${BASH_REMATCH[1]} kind=${BASH_REMATCH[2]} text=${BASH_REMATCH[4]}
      printf '%s\n' "$code" >>"$input"
      want+=">>>"
      seg_start+=(${#want}) seg_line+=("$n") seg_text+=("$code")
    else
      printf '%s\n' "$line" >>"$input"
      want+=">>>"
      seg_start+=(${#want}) seg_line+=("$n") seg_text+=("$line")
      continue
    fi
    want+=$text
    [[ $kind == " without line end" ]] || want+=$'\n'
  done <"$case_file"
  printf '%s' "$want" >"$tmp/annotated.out"
  want_out_file=$tmp/annotated.out
else
  want_out_file=$base.out
fi

(
  cd "$dir" || exit 97
  exec env -u TERM timeout -k 2 "$limit" bash -c 'exec -a ovra "$0" "$@"' "$bin" "${args[@]}"
) <"$input" >"$tmp/out" 2>"$tmp/err"
status=$?

fail=0
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "FAIL: timed out after ${limit}s (status $status)"
  fail=1
elif [[ $status -ne $want_status ]]; then
  echo "FAIL: exit status $status, want $want_status"
  fail=1
fi

expand "$want_out_file" "$tmp/want_out"
if ! diff -a -u --label expected --label actual "$tmp/want_out" "$tmp/out" >"$tmp/diff_out"; then
  if [[ ${#seg_start[@]} -gt 0 ]]; then
    # The first differing byte names the console line whose output differs.
    # cmp names the first differing byte (1-based), or the length of the
    # shorter output when one is a prefix of the other.
    report=$(cmp "$tmp/want_out" "$tmp/out" 2>&1)
    at=$(sed -n 's/.*\(byte\|char\) \([0-9]*\).*/\2/p' <<<"$report")
    at=${at:-1}
    [[ $report == *EOF* ]] || at=$((at - 1))
    i=-1
    for k in "${!seg_start[@]}"; do
      [[ ${seg_start[$k]} -le $at ]] && i=$k
    done
    if [[ $i -ge 0 ]]; then
      echo "FAIL: line ${seg_line[$i]}: output of \`${seg_text[$i]}\` differs ($case_file):"
    else
      echo "FAIL: the banner differs ($case_file):"
    fi
  else
    echo "FAIL: standard output differs ($base.out):"
  fi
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
