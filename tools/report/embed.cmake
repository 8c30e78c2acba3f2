# Writes OUT, a C++ file that holds the page's script and style as they
# are, and the SHA-256 of each, for the page's Content Security Policy.
file(READ ${SCRIPT} script)
file(READ ${STYLE} style)
file(SHA256 ${SCRIPT} script_hash)
file(SHA256 ${STYLE} style_hash)
foreach(text script style)
  string(FIND "${${text}}" ")veltocust_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw string's end marker")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Made by tools/report/embed.cmake from report.js and report.css.\n"
  "namespace vctool {\n"
  "extern const char kReportScript[] = R\"veltocust_page(${script})veltocust_page\";\n"
  "extern const char kReportScriptSha256[] = \"${script_hash}\";\n"
  "extern const char kReportStyle[] = R\"veltocust_page(${style})veltocust_page\";\n"
  "extern const char kReportStyleSha256[] = \"${style_hash}\";\n"
  "}  // namespace vctool\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
