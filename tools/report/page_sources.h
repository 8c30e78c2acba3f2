// The report page's own script and style, each the bytes of its file
// (page.js, page.css; change.js, change.css for the change page of two views) as embed.sh carries them into the tool at build time:
// the page holds them inline, and its Content Security Policy names them by
// their SHA-256. Edit the files; the sources that define these are made.
#ifndef VELTOCUST_TOOL_REPORT_PAGE_SOURCES_H
#define VELTOCUST_TOOL_REPORT_PAGE_SOURCES_H

namespace vctool {

// Null-terminated: embed.sh refuses a file that holds a NUL byte.
extern const char kReportScript[];
extern const char kReportStyle[];
// The change page's (change.js, change.css), which draws two views.
extern const char kChangeScript[];
extern const char kChangeStyle[];

}  // namespace vctool

#endif
