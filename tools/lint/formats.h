// The findings of lint as people and tools read them: text, gcc's form for
// editors and CI problem matchers, SARIF 2.1.0 for code-scanning
// services and GitLab's code-quality report for merge requests. The whole answer is built here; nothing is printed.
#ifndef VELTOCUST_TOOL_LINT_FORMATS_H
#define VELTOCUST_TOOL_LINT_FORMATS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lint/finding.h"
#include "output/json.h"

namespace vctool {

// Which paths a text line names (lint --paths): the host's, the device's,
// or both.
enum class PathsShown { kHost, kDevice, kBoth };
const char* PathsWord(PathsShown paths);  // "host", "device", "both"
std::optional<PathsShown> ParsePathsShown(std::string_view word);

// "WHERE[:LINE[:COL]]: SEVERITY: MESSAGE [CHECK]\n", one line: WHERE is the
// host path, or the device path where there is no host file; with kDevice
// the device path; with kBoth "HOST (DEVICE)", the device path only where
// it differs from the host's.
std::string TextLine(const Finding& finding, bool colour, PathsShown paths = PathsShown::kHost);

// "HOST:LINE[:COL]: SEVERITY: MESSAGE [CHECK]\n"; a finding no file holds
// is "(built in): ...", "(environment): ..." or "DEVICEPATH: ..." with no
// line, saying why it has none.
std::string GccLine(const Finding& finding);

// A SARIF log of one run. inBaseline[i] says whether findings[i] was in the
// baseline; empty when no baseline was given. gone: the baseline's findings
// that no longer occur, each a result whose baselineState is absent.
Json SarifLog(const std::vector<Finding>& findings, const std::vector<bool>& inBaseline,
              const std::vector<RecordedFinding>& gone = {});

// "2 findings of the baseline no longer occur (policy-blank ×2); --write-baseline
// drops them\n", or nothing when none went away.
std::string GoneLine(const std::vector<RecordedFinding>& gone);

// GitLab's code-quality report: an array of issues, each with its check,
// description, severity, the baseline's fingerprint and its file and line.
Json CodeQualityReport(const std::vector<Finding>& findings);

// What one run of lint found, for a format to write.
struct FoundSoFar {
  const std::vector<Finding>& findings;  // every finding left after the settings, the baseline's too
  const std::vector<bool>& inBaseline;   // as SarifLog takes it
  const std::vector<Finding>& shown;     // those not in the baseline
  const std::string& summary;            // "2 errors, 3 warnings, 1 note\n"
  bool colour;
  PathsShown paths;
  const std::vector<RecordedFinding>& gone;  // the baseline's findings that no longer occur
};

// A way lint --format writes its findings: a row of the table of formats.
struct FindingFormat {
  const char* name;  // "text"
  bool details;      // needs each finding's details and fingerprint
  // The text answer; the JSON one is the findings' data (--json).
  std::string (*render)(const FoundSoFar& found);
};

// Every format, in the order help names them; the first is the default.
const FindingFormat* FindingFormatsBegin();
const FindingFormat* FindingFormatsEnd();
// Null for an unknown name.
const FindingFormat* FindFindingFormat(std::string_view name);

}  // namespace vctool

#endif
