#!/usr/bin/env bash
# Process-level checks of "ovra pack" and of the executables it writes.
#
#   pack_test.sh <ovra binary>
#
# Packs a two-module program, removes its source tree and runs the packed
# file from another folder that holds a decoy module of the same name, so
# that an import read from the disk would show. Then damages copies of the
# packed file (cut short, one bit flipped) and expects a clear error with
# status 1 each time. Needs bash and coreutils.
set -u

if [[ $# -ne 1 || ! -x $1 ]]; then
  echo "usage: $0 <ovra binary>" >&2
  exit 2
fi
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
checks=0

fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}

# expect <name> <want status> <want text in stdout+stderr> <command...>
expect() {
  local name=$1 want_status=$2 want_text=$3
  shift 3
  checks=$((checks + 1))
  local out status
  out=$(timeout -k 2 20 "$@" 2>&1)
  status=$?
  if [[ $status -ne $want_status ]]; then
    fail "$name: status $status, want $want_status; output:"
    printf '%s\n' "$out" | head -20
  elif [[ $out != *"$want_text"* ]]; then
    fail "$name: output lacks \"$want_text\"; output:"
    printf '%s\n' "$out" | head -20
  fi
}

# Log lines without their date and time.
log_lines() { sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ##'; }

mkdir -p "$tmp/src/app/lib" "$tmp/src/bin" "$tmp/out" "$tmp/elsewhere/lib"
cat >"$tmp/src/app/main.ovra" <<'OVRA'
import "lib/util.ovra" as u
log("main: {{u.greet('packed')}}")
log("args: {{os.args}}")
OVRA
cat >"$tmp/src/app/lib/util.ovra" <<'OVRA'
# zq-payload-marker: this comment is found in the packed file by the test
func greet(who) {
  return "hello {{who}} from the embedded module"
}
OVRA
cat >"$tmp/src/bin/tool.ovra" <<'OVRA'
import "app/lib/util.ovra" as u
io.print(u.greet("tool"))
os.exit(3)
io.print("not reached")
OVRA
# What the packed program must never read: a module of the same path in the
# folder it runs from.
echo 'func greet(who) { return "read from the disk" }' >"$tmp/elsewhere/lib/util.ovra"

# Default root (the entry's folder) and default output (./main).
(cd "$tmp/out" && exec -a ovra "$bin" pack "$tmp/src/app/main.ovra") >"$tmp/pack.log" 2>&1
status=$?
checks=$((checks + 1))
if [[ $status -ne 0 || ! -f $tmp/out/main ]]; then
  fail "pack exited with $status"
  cat "$tmp/pack.log"
  exit 1
fi
checks=$((checks + 1))
[[ $(stat -c %a "$tmp/out/main") == 755 ]] || fail "packed file mode $(stat -c %a "$tmp/out/main"), want 755"
# -dir and -o: a root above the entry, imports relative to that root.
expect "pack -dir -o" 0 "Packed 3 files" "$bin" pack -dir "$tmp/src" -o "$tmp/out/tool" \
  "$tmp/src/bin/tool.ovra"

# What "run" says for the same program, while the sources still exist; its
# os.args line is the reference for the packed one.
run_log=$(cd "$tmp/src/app" && "$bin" run main.ovra one "two words" 2>&1 | log_lines)

rm -rf "$tmp/src"

checks=$((checks + 1))
packed_log=$(cd "$tmp/elsewhere" && timeout -k 2 20 "$tmp/out/main" one "two words" 2>&1)
status=$?
packed_log=$(printf '%s\n' "$packed_log" | log_lines)
if [[ $status -ne 0 ]]; then
  fail "packed program exited with $status: $packed_log"
elif ! grep -qx "main: hello packed from the embedded module" <<<"$packed_log"; then
  fail "packed program did not use its embedded module: $packed_log"
fi
if grep -qx "args: <nil>" <<<"$run_log"; then
  echo "SKIP: this build's run gives programs no os.args; the packed program's arguments are not compared"
else
  checks=$((checks + 1))
  want_args=$(grep '^args: ' <<<"$run_log")
  got_args=$(grep '^args: ' <<<"$packed_log")
  [[ -n $want_args && $got_args == "$want_args" ]] ||
    fail "packed program's os.args: \"$got_args\", run gives \"$want_args\""
fi
expect "packed -dir root, os.exit" 3 "hello tool from the embedded module" \
  bash -c 'cd "$1" && exec "$2"' _ "$tmp/elsewhere" "$tmp/out/tool"

# Damaged copies. Cuts: the last byte, the whole trailer, into the payload.
size=$(stat -c %s "$tmp/out/main")
for cut in 1 40 100; do
  head -c $((size - cut)) "$tmp/out/main" >"$tmp/cut$cut"
  chmod 755 "$tmp/cut$cut"
  expect "cut by $cut bytes" 1 "Error: packed program is damaged" "$tmp/cut$cut"
done

# flip <file> <offset>: inverts the lowest bit of one byte in place.
flip() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
marker=$(grep -abo 'zq-payload-marker' "$tmp/out/main" | head -1 | cut -d: -f1)
checks=$((checks + 1))
if [[ -z $marker ]]; then
  fail "module text not found in the packed file"
else
  for what in "module text:$((marker + 3))" "trailer checksum:$((size - 20))" \
    "trailer offset:$((size - 40))"; do
    cp "$tmp/out/main" "$tmp/flipped"
    flip "$tmp/flipped" "${what#*:}"
    expect "bit flipped in ${what%%:*}" 1 "Error: packed program is damaged" "$tmp/flipped"
  done
fi

expect "pack -help" 0 "Usage of ovra pack [options] <entry.ovra>" \
  bash -c 'exec -a ovra "$0" pack -help' "$bin"
mkdir -p "$tmp/root/sub"
echo 'x := 1' >"$tmp/root/main.ovra"
expect "entry outside root" 1 "is outside of code root" "$bin" pack -dir "$tmp/root/sub" \
  -o "$tmp/never" "$tmp/root/main.ovra"
expect "missing entry" 1 "Error: Entry file" "$bin" pack -o "$tmp/never" "$tmp/root/nosuch.ovra"
checks=$((checks + 1))
[[ ! -e $tmp/never ]] || fail "a failed pack left an output file"

echo "$((checks - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]
