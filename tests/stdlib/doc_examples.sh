#!/usr/bin/env bash
# Checks that the library reference tells the truth:
#   - every console example (a block fenced as ovra-console: lines after
#     ">>> " are typed, the lines under them are the expected output) is
#     run through the console, in the examples folder beside the page, and
#     must print exactly what the page shows;
#   - every block announced by "<!-- example: PATH -->" must equal the file
#     PATH beside the page, so the script shown is the script tested;
#   - every shown run "    $ cd docs/examples && ../../build/ovra run ARGS"
#     is made in the examples folder and must print the indented lines
#     under it.
#   doc_examples.sh <ovra binary> <page.md>
# Needs only bash, awk, diff and coreutils.
set -u
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
page=$2
docdir=$(cd "$(dirname "$page")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

awk -v input="$tmp/input" -v want="$tmp/want" '
  /^```ovra-console$/ { inblock = 1; next }
  inblock && /^```$/ { inblock = 0; next }
  inblock && /^>>> / { print substr($0, 5) >> input; printf ">>>" >> want; next }
  inblock { print >> want }
  END { print "q" >> input; printf ">>>" >> want }
' "$page"
if [[ ! -s $tmp/input ]]; then
  echo "FAIL: no console examples found in $page"
  exit 1
fi
(cd "$docdir/examples" && env -u TERM timeout -k 2 30 "$bin" console) <"$tmp/input" 2>"$tmp/err" |
  tail -n +3 >"$tmp/got"
if ! diff -u --label "examples in $page" --label actual "$tmp/want" "$tmp/got"; then
  fail=1
fi

# Embedded copies of example files.
mkdir -p "$tmp/files"
awk -v dir="$tmp/files" '
  /^<!-- example: .* -->$/ { name = $3; gsub("/", "_", name); expect = 1; next }
  expect && /^```/ { expect = 0; copying = 1; out = dir "/" name; printf "" > out; next }
  copying && /^```$/ { copying = 0; next }
  copying { print >> out }
' "$page"
while read -r _ _ path _; do
  copy="$tmp/files/${path//\//_}"
  if ! diff -u --label "$path as shown in $page" --label "$path" "$copy" "$docdir/$path"; then
    echo "FAIL: the copy of $path in $page differs from the file"
    fail=1
  fi
done < <(grep '^<!-- example: [^ ]* -->$' "$page")

# Shown runs: the command line, then the indented lines of its output.
mkdir -p "$tmp/runs"
awk -v dir="$tmp/runs" '
  /^    \$ cd docs\/examples && \.\.\/\.\.\/build\/ovra run / {
    n++; sub(/^.*build\/ovra run /, ""); print > (dir "/" n ".args"); printf "" > (dir "/" n ".want")
    inrun = 1; next
  }
  inrun && /^    / { print substr($0, 5) >> (dir "/" n ".want"); next }
  { inrun = 0 }
' "$page"
if ! compgen -G "$tmp/runs/*.args" >/dev/null; then
  echo "FAIL: no shown run of an example script found in $page"
  fail=1
fi
for args in "$tmp"/runs/*.args; do
  [[ -e $args ]] || continue
  read -r -a words <"$args"
  (cd "$docdir/examples" && env -u TERM timeout -k 2 30 "$bin" run "${words[@]}") \
    </dev/null >"${args%.args}.got" 2>&1
  if ! diff -u --label "run ${words[*]} as shown in $page" --label actual "${args%.args}.want" \
      "${args%.args}.got"; then
    fail=1
  fi
done
exit $fail
