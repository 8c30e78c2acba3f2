// Running lint: the model is built once, every check of the table that is
// not ignored looks at it, and the findings come back located on the host.
#ifndef VELTOCUST_TOOL_LINT_RUN_LINT_H
#define VELTOCUST_TOOL_LINT_RUN_LINT_H

#include <optional>
#include <string>
#include <vector>

#include "layers/walk.h"
#include "lint/finding.h"

namespace vctool {

// Builds the model (the library is asked; throws LibraryFailure) and runs
// every check not ignored; the findings most severe first, in check order
// within a severity, located on the host through locate and fingerprinted.
// root is the --root folder as given, for view-empty's advice. Without
// details the findings have no details, identity or fingerprint: for an
// output that shows none of them (text or gcc's form, without a baseline).
// walked, when given, is a walk made already of the same directories (the
// report's grid): where its slots are the policy's, lint uses it instead
// of walking again, and gives it back.
std::vector<Finding> RunLint(int type, const std::vector<std::string>& ignored, const std::optional<std::string>& root,
                             const HostLocator& locate, bool details = true, LayerIndex* walked = nullptr);

}  // namespace vctool

#endif
