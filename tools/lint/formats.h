// The findings of lint as people and tools read them: text, gcc's form for
// editors and CI problem matchers, and SARIF 2.1.0 for code-scanning
// services. The whole answer is built here; nothing is printed.
#ifndef VELTOCUST_TOOL_LINT_FORMATS_H
#define VELTOCUST_TOOL_LINT_FORMATS_H

#include <string>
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
// baseline; empty when no baseline was given.
Json SarifLog(const std::vector<Finding>& findings, const std::vector<bool>& inBaseline);

}  // namespace vctool

#endif
