#!/usr/bin/env bash
# Loads the Vim syntax and file type files in `vim -es` (no user setup) on
# sample.ovra and checks highlight groups at chosen places (check_vim.vim).
#   check_vim.sh <editors dir>
set -u
editors=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v vim >/dev/null 2>&1; then
  echo "SKIP: vim is not installed; the Vim files were not loaded"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$here/sample.ovra" "$tmp/sample.ovra"
report=$tmp/report
timeout -k 2 30 vim -es -N -u NONE -i NONE --noplugin \
  --cmd "set runtimepath^=$editors/vim" --cmd "let g:report = '$report'" \
  -c 'filetype on' -c 'syntax on' -c "edit $tmp/sample.ovra" -c "source $here/check_vim.vim" \
  </dev/null >"$tmp/out" 2>&1
status=$?
if [[ ! -f $report ]]; then
  echo "FAIL: vim ended with status $status before the checks ran:"
  cat "$tmp/out"
  exit 1
fi
if [[ -s $report ]]; then
  sed 's/^/FAIL: /' "$report"
  exit 1
fi
echo "vim: syntax and file type checks passed"
