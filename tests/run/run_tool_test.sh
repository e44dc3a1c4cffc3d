#!/usr/bin/env bash
# Process tests of "run" and of scripts started through their "#!" line.
#
#   run_tool_test.sh <ovra binary>
#
# Each case runs a command in a fresh scratch folder and checks its exit
# status, what it wrote on standard error (patterns for grep -E, one per line
# of the pattern argument, each of which must match some line) and, where
# given, that standard output stayed empty. Needs bash, coreutils (timeout, truncate, head) and
# mkfifo.
set -u

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 <ovra binary>" >&2
  exit 2
fi
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A folder on the search path whose "ovra" is the binary under test, as an
# installed tool would be.
mkdir -p "$tmp/bin"
ln -s "$bin" "$tmp/bin/ovra"
export PATH="$tmp/bin:$PATH"

# A program with a module next to it; it fails on purpose with a text that
# shows what it computed and the words it was given, so a run that did
# nothing cannot pass.
mkdir -p "$tmp/app/lib"
cat >"$tmp/app/lib/util.ovra" <<'OVRA'
func twice(v) { v * 2 }
OVRA
cat >"$tmp/app/prog.ovra" <<'OVRA'
#!/usr/bin/env ovra
import "lib/util.ovra" as u
raise("Computed", "{{u.twice(21)}} {{os.args}}")
OVRA
chmod +x "$tmp/app/prog.ovra"
ln -s "$tmp/app/prog.ovra" "$tmp/bin/prog-link"
mkfifo "$tmp/fifo"
truncate -s 65M "$tmp/huge.ovra"
truncate -s 65M "$tmp/app/lib/huge.ovra"
printf 'x := 1\nimport "lib/huge.ovra" as h\n' >"$tmp/app/imports_huge.ovra"

failures=0
# check <name> <want status> <stderr pattern> <stdout: empty|any> -- <command...>
check() {
  local name=$1 want_status=$2 pattern=$3 stdout_rule=$4
  shift 5
  local status
  (cd "$tmp/cwd" && timeout -k 2 10 "$@") </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
  local ok=1
  if [[ $status -ne $want_status ]]; then
    echo "FAIL $name: exit status $status, want $want_status"
    ok=0
  fi
  local pat
  while IFS= read -r pat; do
    if ! grep -Eq -- "$pat" "$tmp/err"; then
      echo "FAIL $name: standard error does not match: $pat"
      ok=0
    fi
  done <<<"$pattern"
  if [[ $stdout_rule == empty && -s $tmp/out ]]; then
    echo "FAIL $name: standard output not empty"
    ok=0
  fi
  if [[ $ok -eq 0 ]]; then
    echo "--- standard error:"
    head -c 2000 "$tmp/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Every case starts in a working directory that holds nothing of the program.
mkdir -p "$tmp/cwd"

check "shebang line runs the script with its module" 1 \
  '^Error: OVRA error in OVRA console: Computed \(42 \[one two\]\) \(Line:3 Pos:1\)$
^  at '"$tmp"'/app/prog.ovra:3:1$' empty \
  -- "$tmp/app/prog.ovra" one two
check "script linked into the search path finds modules next to the real file" 1 \
  'Computed \(42 \[\]\)' empty \
  -- prog-link
check "run from another working directory finds modules next to the script" 1 \
  'Computed \(42 \[\]\)' empty \
  -- ovra run "$tmp/app/prog.ovra"
check "relative script path from its parent folder" 1 \
  '^  at \.\./app/prog\.ovra:3:1$' empty \
  -- ovra run ../app/prog.ovra
check "a FIFO is refused at once, not waited on" 1 \
  "^Error: Could not read file $tmp/fifo: not a regular file$" empty \
  -- ovra run "$tmp/fifo"
check "a FIFO named without run is refused the same way" 1 \
  "^Error: Could not read file $tmp/fifo: not a regular file$" empty \
  -- ovra "$tmp/fifo"
check "a file above the input limit is refused" 1 \
  "^Error: Could not read file $tmp/huge.ovra: larger than 64 MiB$" empty \
  -- ovra run "$tmp/huge.ovra"
check "a module above the input limit is refused at its import" 1 \
  "^Error: Could not import path lib/huge.ovra: larger than 64 MiB\$
^  at $tmp/app/imports_huge.ovra:2:1\$" empty \
  -- ovra run "$tmp/app/imports_huge.ovra"
check "an endless standard input is cut at the input limit" 1 \
  '^Error: Could not read <stdin>: larger than 64 MiB$' empty \
  -- bash -c 'ovra run - </dev/zero'
check "a failing program still reports with standard output closed" 1 \
  'Computed \(42 \[\]\)' any \
  -- bash -c 'ovra run "$0" >&-' "$tmp/app/prog.ovra"

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
