#!/usr/bin/env bash
# "make install" into a temporary prefix from an existing build folder, the
# installed binary running a script from elsewhere, then "make uninstall"
# leaving no file behind.
#   install_test.sh <source dir> <build dir>
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fails=0
checks=0
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
# A make started from a test must not join the jobserver of a make that
# started ctest.
unset MAKEFLAGS MFLAGS MAKELEVEL

checks=$((checks + 1))
if ! make -s -C "$src" install PREFIX="$prefix" BUILD="$build" JOBS=2 >"$tmp/install.log" 2>&1; then
  fail "make install failed:"
  tail -30 "$tmp/install.log"
  exit 1
fi

for f in bin/ovra share/doc/ovra/README.md share/doc/ovra/language.md \
  share/vim/vimfiles/syntax/ovra.vim share/vim/vimfiles/ftdetect/ovra.vim \
  share/ovra/editors/vscode/package.json share/ovra/editors/vscode/language-configuration.json \
  share/ovra/editors/vscode/syntaxes/ovra.tmLanguage.json share/ovra/install_manifest.txt; do
  checks=$((checks + 1))
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done
checks=$((checks + 1))
[[ -x $prefix/bin/ovra ]] || fail "bin/ovra is not executable"

mkdir "$tmp/work"
cat >"$tmp/work/hello.ovra" <<'OVRA'
import "parts/sum.ovra" as s
log("installed: {{s.total([1, 2, 3])}}")
OVRA
mkdir "$tmp/work/parts"
cat >"$tmp/work/parts/sum.ovra" <<'OVRA'
func total(xs) {
  t := 0
  for x in xs { t := t + x }
  return t
}
OVRA
checks=$((checks + 1))
out=$(cd / && timeout -k 2 20 "$prefix/bin/ovra" run -dir "$tmp/work" "$tmp/work/hello.ovra" 2>&1)
status=$?
if [[ $status -ne 0 || $out != *"installed: 6"* ]]; then
  fail "installed binary: status $status, output: $out"
fi

checks=$((checks + 1))
if ! make -s -C "$src" uninstall PREFIX="$prefix" >"$tmp/uninstall.log" 2>&1; then
  fail "make uninstall failed:"
  tail -30 "$tmp/uninstall.log"
fi
checks=$((checks + 1))
left=$(find "$prefix" -type f 2>/dev/null)
[[ -z $left ]] || fail "files left after uninstall: $left"

echo "$((checks - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]
