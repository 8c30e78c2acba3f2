// The table of lint's checks: each check's id, severity, what it finds, the
// details that tell its findings apart, its documentation and the function
// that finds it, all in one row of check_table.cpp. Adding a check is adding
// a row there and writing its function; docs/tool.md's table of checks is
// tested against this one.
#ifndef VELTOCUST_TOOL_LINT_CHECK_TABLE_H
#define VELTOCUST_TOOL_LINT_CHECK_TABLE_H

#include <string>
#include <string_view>

#include "lint/finding.h"

namespace vctool {

struct LintModel;
class Findings;

// What a check means, why it matters, how to fix it, and an example (one
// finding of the check, as text shows it): for lint --explain and the rules
// of SARIF.
struct CheckDoc {
  const char* meaning;
  const char* why;
  const char* fix;
  const char* example;
};

struct CheckInfo {
  const char* id;
  Severity severity;
  const char* finds;  // one line: what it finds
  // The keys of its details that tell two of its findings at one path
  // apart, separated by blanks: they go into the fingerprint. Texts that
  // change with unrelated files (the chosen copy, counts) stay out. Empty
  // where the path and message alone tell them apart.
  const char* identity;
  void (*run)(const LintModel& model, Findings& out);
  CheckDoc doc;
};

// Every check, in the order its findings are listed within a severity.
const CheckInfo* ChecksBegin();
const CheckInfo* ChecksEnd();
const CheckInfo* FindCheck(std::string_view id);
// "'ID' is not a check of lint; its checks are policy-source ...".
std::string UnknownCheckWords(std::string_view id);

}  // namespace vctool

#endif
