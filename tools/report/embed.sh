#!/bin/bash
# Makes the C++ source that carries one file of the report page (page.js,
# page.css) into the tool: the file's bytes, unchanged, as the raw string
# literal that defines NAME of page_sources.h. The CMake build and
# Android.bp both run it, so both tools carry the same bytes.
#
#   embed.sh NAME INPUT OUTPUT
#
# A file the literal could not carry byte for byte is refused: one holding
# the literal's closing delimiter, a NUL (the text would end there) or a CR
# (a compiler may read CR LF in a source as a line end, LF alone).
set -euo pipefail

if [ $# -ne 3 ] || [[ ! $1 =~ ^k[A-Za-z0-9]+$ ]]; then
  echo "usage: embed.sh NAME INPUT OUTPUT (NAME a constant of page_sources.h)" >&2
  exit 2
fi
name=$1 input=$2 output=$3
delimiter=veltocust_page

refuse() {
  echo "embed.sh: $input $1, which the page's C++ literal cannot carry as it is" >&2
  exit 1
}
[ -r "$input" ] || { echo "embed.sh: cannot read $input" >&2; exit 1; }
if grep -qF ")$delimiter\"" "$input"; then
  refuse "holds )$delimiter\""
fi
# tr drops every NUL and CR: a shorter result means the file held one.
if [ "$(tr -d '\000\r' < "$input" | wc -c)" -ne "$(wc -c < "$input")" ]; then
  refuse "holds a NUL or CR byte"
fi

# Written whole beside the output, then renamed: a failed run leaves no
# half source behind for the next build to compile.
{
  printf '// Made by tools/report/embed.sh from tools/report/%s: edit that file.\n' "${input##*/}"
  printf '#include "report/page_sources.h"\n\nnamespace vctool {\n\n'
  printf 'const char %s[] = R"%s(' "$name" "$delimiter"
  cat "$input"
  printf ')%s";\n\n}  // namespace vctool\n' "$delimiter"
} > "$output.tmp"
mv "$output.tmp" "$output"
