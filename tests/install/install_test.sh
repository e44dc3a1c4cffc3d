#!/usr/bin/env bash
# "make install" into a temporary prefix from an existing build folder (once
# with PREFIX alone, once staged below DESTDIR), the installed binary running
# a script from elsewhere, then "make uninstall" leaving no file behind. The
# binary is the one the build folder holds (NOBUILD=1): the test never builds.
#   install_test.sh <source dir> <build dir>
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
checks=0
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
# A make started from a test must not join the jobserver of a make that
# started ctest.
unset MAKEFLAGS MFLAGS MAKELEVEL

mkdir "$tmp/work" "$tmp/work/parts"
cat >"$tmp/work/hello.ovra" <<'OVRA'
import "parts/sum.ovra" as s
log("installed: {{s.total([1, 2, 3])}}")
OVRA
cat >"$tmp/work/parts/sum.ovra" <<'OVRA'
func total(xs) {
  t := 0
  for x in xs { t := t + x }
  return t
}
OVRA

# install_case <name> <DESTDIR or empty> <PREFIX>
install_case() {
  local name=$1 destdir=$2 prefix=$3
  local root=$destdir$prefix
  checks=$((checks + 1))
  if ! make -s -C "$src" install NOBUILD=1 DESTDIR="$destdir" PREFIX="$prefix" BUILD="$build" \
    >"$tmp/install.log" 2>&1; then
    fail "$name: make install failed:"
    tail -30 "$tmp/install.log"
    return
  fi
  local f
  for f in bin/ovra share/doc/ovra/README.md share/doc/ovra/language.md \
    share/vim/vimfiles/syntax/ovra.vim share/vim/vimfiles/ftdetect/ovra.vim \
    share/ovra/editors/vscode/package.json share/ovra/editors/vscode/language-configuration.json \
    share/ovra/editors/vscode/syntaxes/ovra.tmLanguage.json share/ovra/install_manifest.txt; do
    checks=$((checks + 1))
    [[ -f $root/$f ]] || fail "$name: not installed: $f"
  done
  checks=$((checks + 1))
  local out status
  out=$(cd / && timeout -k 2 20 "$root/bin/ovra" run -dir "$tmp/work" "$tmp/work/hello.ovra" 2>&1)
  status=$?
  if [[ $status -ne 0 || $out != *"installed: 6"* ]]; then
    fail "$name: installed binary: status $status, output: $out"
  fi
  checks=$((checks + 1))
  if ! make -s -C "$src" uninstall DESTDIR="$destdir" PREFIX="$prefix" >"$tmp/uninstall.log" 2>&1; then
    fail "$name: make uninstall failed:"
    tail -30 "$tmp/uninstall.log"
  fi
  checks=$((checks + 1))
  local left
  left=$(find "$root" -type f 2>/dev/null)
  [[ -z $left ]] || fail "$name: files left after uninstall: $left"
}

install_case "PREFIX" "" "$tmp/prefix"
install_case "DESTDIR and PREFIX" "$tmp/stage" /opt/ovra

echo "$((checks - fails)) passed, $fails failed"
[[ $fails -eq 0 ]]
