#!/usr/bin/env bash
# vkctool lsp in a real editor: Neovim headless with the plugin in
# editors/nvim alone opens a copy of examples/DAMAGED.ACT; its diagnostics
# equal check --json's roots (line, column, code, severity), hover and
# semantic tokens answer on the damaged action, an edit that mends a line
# takes its diagnostic away, the missing final LF (a consequence) offers no
# quick fix, and the quick fix for a verb made too long, applied through the
# editor, leaves a source check passes for that code
# (tests/lsp/vkc_lsp_nvim.lua).
#
#   tests/lsp/vkc_lsp_nvim.sh VKCTOOL SOURCE PLUGIN_DIR
#
# Exits 77 (skipped) when nvim is missing (Debian neovim).
set -euo pipefail
vkctool=$1 source=$2 plugin=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v nvim >/dev/null; then
  echo "skipped: no nvim (Debian neovim)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source" "$work/S.ACT"
cd "$work"
HOME=$work XDG_CONFIG_HOME=$work XDG_DATA_HOME=$work XDG_STATE_HOME=$work VKCTOOL=$vkctool PLUGIN=$plugin \
  timeout 60 nvim --headless --clean -n -c "luafile $here/vkc_lsp_nvim.lua" >nvim.out 2>&1 || true
if [ "$(cat result.txt 2>/dev/null)" != ok ]; then
  cat result.txt nvim.out 2>/dev/null || echo "nvim wrote no result"
  exit 1
fi
