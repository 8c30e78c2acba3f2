// What lint is told besides the view: the checks and paths to leave out,
// the fail level, and the baseline. All of it is read on this machine,
// before any view is made: nothing of an image ever configures the tool.
#ifndef VELTOCUST_TOOL_LINT_LINT_SETTINGS_H
#define VELTOCUST_TOOL_LINT_LINT_SETTINGS_H

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/request.h"
#include "lint/finding.h"

namespace vctool {

// A --config or --baseline file that cannot be read or used, or a
// --write-baseline that cannot be written; the message names the option.
class SettingsProblem : public std::runtime_error {
 public:
  SettingsProblem(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct LintSettings {
  std::vector<std::string> ignore;       // check ids
  std::vector<std::string> ignorePaths;  // globs
  Severity failLevel = Severity::kError;
};

// The --config file's [lint] table, with the command line's --ignore and
// --ignore-path added and its --fail-level over the file's. Throws
// SettingsProblem.
LintSettings SettingsOf(const Request& request);

// Each finding a baseline holds, keyed by (check, fingerprint): a key
// recorded twice matches two findings.
using Baseline = std::multimap<std::pair<std::string, std::string>, RecordedFinding>;

// Throws SettingsProblem.
Baseline ReadBaseline(const std::string& file);
// The baseline of findings, as --write-baseline writes it.
std::string BaselineText(const std::vector<Finding>& findings);
// Throws SettingsProblem (status 4).
void WriteBaseline(const std::string& file, const std::string& text);

}  // namespace vctool

#endif
