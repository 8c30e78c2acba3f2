// Helpers shared by the fault tests: results written out as short texts, so
// that a table can say what each case must give, and running a check as an
// unprivileged user.
#ifndef VELTOCUST_TESTS_FAULTS_FAULT_SUPPORT_H
#define VELTOCUST_TESTS_FAULTS_FAULT_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "veltocust.h"

namespace vcfault {

// "null", or the non-null slots in brackets with "null" for a gap:
// "[/a, null, /b]". Slots after the last non-null one are left out.
std::string DescribeDirs(const CfgDirList* list);
std::string DescribeFiles(const CfgFileList* files);
// "null", or "exists=1 /data/cota/para/f [1.0.0]".
std::string DescribeInfo(const _cota_file_info* info);
// "null", or the text in quotes.
std::string DescribeText(const char* text);

// The error lines, in order.
std::vector<std::string> ErrorLines(const vctest::LogCapture& log);

// What a call gave, described, and its error lines.
struct Observed {
  std::string result;
  std::vector<std::string> errors;
};

// Runs call, which makes its call, describes the result and releases it.
// What it leaves behind (blocks, descriptors) is added to the result text,
// so that the comparison with the expected text shows it. A call that has
// not returned after hangSeconds ends the process, saying so.
Observed Observe(const std::function<std::string()>& call, unsigned hangSeconds = 50);

// Removes a file, or a folder with everything in it; fine when missing.
void RemoveTree(const std::string& path);

// Runs check in a child process without privileges over files, so that
// their modes apply, and returns what it returned. When the tests run as
// root the child becomes user and group 1000; where it cannot (the suite
// runs as an ordinary user, whose sandbox maps no other id, or as a root
// that has no user 1000) it stays who it is and gives up every capability.
// The child's own failure to drop privileges comes back as a text too.
std::string RunAsUnprivilegedUser(const std::function<std::string()>& check);
constexpr unsigned kUnprivilegedId = 1000;

}  // namespace vcfault

#endif
