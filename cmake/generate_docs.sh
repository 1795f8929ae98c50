#!/bin/sh
# Writes the manual page and the bash and zsh completions of the echolark
# binary $1 into the directory $2. The binary logs its version on standard
# error when it starts; only standard output is the document.
set -eu
binary=$1
out=$2
mkdir -p "$out"
"$binary" --help-man 2>/dev/null >"$out/echolark.1.raw"
# The binary's NAME section holds the bare name, which man-db's whatis and
# apropos cannot index; give it the one-line summary they need, and leave a
# NAME line that already has one alone.
sed '/^\.SH NAME$/{n;s/^echolark$/echolark \\- Prometheus exporter of fping round-trip times and losses/;}' \
  "$out/echolark.1.raw" >"$out/echolark.1"
rm -f "$out/echolark.1.raw"
"$binary" --completion-script-bash 2>/dev/null >"$out/echolark.bash"
"$binary" --completion-script-zsh 2>/dev/null >"$out/_echolark"
