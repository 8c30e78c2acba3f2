#!/usr/bin/env bash
# tools/report/embed.sh carries a file byte for byte into the C++ literal,
# whatever the bytes a script or a style may hold, and refuses, leaving no
# source behind, every file the literal could not carry as it is.
#
#   check_page_embed.sh TOOLS_DIR CXX WORK_DIR
set -euo pipefail
tools=$1 cxx=$2 work=$3
embed=$tools/report/embed.sh
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $1" >&2; failures=$((failures + 1)); }

# What JavaScript and CSS hold that a careless wrapper would break: quotes
# and backslashes, a raw string's own opening and a close of another
# delimiter, a backslash before a line end, an old trigraph, a tab, UTF-8
# (a line separator too), and no line end at the end.
printf '%s\n' "const a = \"\\\"\" + '\\n' + \`\${b}\`; // \\" 'R"x( )x" )" ))veltocust_pag" ??= ??/' \
  > "$work/awkward.js"
printf '\t\xc3\xa9 \xe2\x80\xa8 end' >> "$work/awkward.js"
"$embed" kReportScript "$work/awkward.js" "$work/awkward.cpp"
cat > "$work/print.cpp" <<'PROGRAM'
#include <cstdio>
#include <cstring>
#include "report/page_sources.h"
const char vctool::kReportStyle[] = "";
int main() { return std::fwrite(vctool::kReportScript, 1, std::strlen(vctool::kReportScript), stdout) > 0 ? 0 : 1; }
PROGRAM
"$cxx" -std=c++17 -Wall -Werror -I "$tools" "$work/awkward.cpp" "$work/print.cpp" -o "$work/print"
"$work/print" > "$work/carried.js"
cmp "$work/awkward.js" "$work/carried.js" || fail "the compiled literal differs from the file"

# Each file the literal cannot carry: its bytes and the refusal's words.
refusals=(
  'a )veltocust_page" b|holds )veltocust_page"'
  'a \000 b|holds a NUL or CR byte'
  'a \r\n b|holds a NUL or CR byte'
)
for refusal in "${refusals[@]}"; do
  bytes=${refusal%%|*} words=${refusal#*|}
  printf "$bytes" > "$work/refused.css"
  status=0
  message=$("$embed" kReportStyle "$work/refused.css" "$work/refused.cpp" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "'$bytes': status $status, not 1"
  [[ $message == *"$words"* ]] || fail "'$bytes': said '$message', not '$words'"
  if [ -e "$work/refused.cpp" ] || [ -e "$work/refused.cpp.tmp" ]; then
    fail "'$bytes': a source was left behind"
  fi
  rm -f "$work/refused.cpp" "$work/refused.cpp.tmp"
done
[ "$failures" -eq 0 ] || exit 1
echo "embed.sh carries the awkward file byte for byte and refuses ${#refusals[@]} it cannot carry"
