// The findings of lint as people and tools read them: text, gcc's form for
// editors and CI problem matchers, and SARIF 2.1.0 for code-scanning
// services. The whole answer is built here; nothing is printed.
#ifndef VELTOCUST_TOOL_LINT_FORMATS_H
#define VELTOCUST_TOOL_LINT_FORMATS_H

#include <string>
#include <string_view>
#include <vector>

#include "lint/finding.h"
#include "output/json.h"

namespace vctool {

// "HOST[:LINE[:COL]] (DEVICE): SEVERITY: MESSAGE [CHECK]\n", the device
// path only where it differs from the host's.
std::string TextLine(const Finding& finding, bool colour);

// "HOST[:LINE[:COL]]: SEVERITY: MESSAGE [CHECK]\n"; a finding with no host
// file is "veltocust: SEVERITY: ...", saying what it is about.
std::string GccLine(const Finding& finding);

// A SARIF log of one run. inBaseline[i] says whether findings[i] was in the
// baseline; empty when no baseline was given. gone: the baseline's findings
// that no longer occur, each a result whose baselineState is absent.
Json SarifLog(const std::vector<Finding>& findings, const std::vector<bool>& inBaseline,
              const std::vector<RecordedFinding>& gone = {});

// "2 findings of the baseline no longer occur (policy-blank ×2); --write-baseline
// drops them\n", or nothing when none went away.
std::string GoneLine(const std::vector<RecordedFinding>& gone);

// What one run of lint found, for a format to write.
struct FoundSoFar {
  const std::vector<Finding>& findings;  // every finding left after the settings, the baseline's too
  const std::vector<bool>& inBaseline;   // as SarifLog takes it
  const std::vector<Finding>& shown;     // those not in the baseline
  const std::string& summary;            // "2 errors, 3 warnings, 1 note\n"
  bool colour;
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
