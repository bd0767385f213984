#!/usr/bin/env bash
# check's text report read by vim's default 'errorformat' (vim -es, no
# vimrc, :cgetfile): one valid entry per finding, at its line and column,
# followed by one for its note; the summary line is no entry. The same with
# the source lines and carets shown (--show-source=always): they are no entry
# either.
#
#   tests/check/vkc_check_report_vim.sh VKCTOOL SOURCE
#
# Exits 77 (skipped) when vim with +eval is missing (Debian vim or vim-nox).
set -euo pipefail
vkctool=$1 source=$2
if ! command -v vim >/dev/null || ! vim --version | grep -q '+eval'; then
  echo "skipped: no vim with +eval (Debian vim-nox)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source" "$work/S.ACT"
cd "$work"
for show in never always; do
  # VKCTOOL_RUNNER: what runs the program (wine, for the Windows build).
  ${VKCTOOL_RUNNER:+"$VKCTOOL_RUNNER"} "$vkctool" check --color=never --show-source="$show" S.ACT >report.txt || [ $? -eq 1 ]
  # What the report says: FILE:LINE:COL: per line with a place.
  grep -E '^S\.ACT:[0-9]+:[0-9]+: ' report.txt | sed -E 's/^S\.ACT:([0-9]+):([0-9]+): (.*)$/\1 \2 \3/' >want.txt
  vim -es -u NONE -i NONE -N \
    -c 'cgetfile report.txt' \
    -c 'call writefile(map(filter(getqflist(), "v:val.valid"), "v:val.lnum . \" \" . v:val.col . \" \" . v:val.text"), "got.txt")' \
    -c 'qa!'
  [ -s want.txt ] || { echo "the report has no finding"; exit 1; }
  # vim keeps the text after FILE:LINE:COL: with its first space.
  sed -E 's/^([0-9]+) ([0-9]+)  /\1 \2 /' got.txt >got2.txt
  if ! diff -u want.txt got2.txt; then
    echo "vim read the report otherwise"
    exit 1
  fi
  grep -c . want.txt | sed "s/\$/ entries, each at its line and column (--show-source=$show)/"
done

