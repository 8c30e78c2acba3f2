#include "request.h"

namespace vctool {

// Rebuilt from the parsed request rather than copied from argv with --root
// cut out: which tokens belonged to --root is the parser's business, and a
// rebuilt list cannot carry a second --root into the sandbox.
std::vector<std::string> ArgumentsWithoutRoot(const Request& request) {
  std::vector<std::string> arguments;
  if (request.verbose) arguments.push_back("--verbose");
  if (request.json) arguments.push_back("--json");
  if (request.dataSource) {
    arguments.push_back("--data-source");
    arguments.push_back(std::to_string(*request.dataSource));
  }
  for (const auto& [key, value] : request.props) {
    arguments.push_back("--prop");
    arguments.push_back(key + "=" + value);
  }
  arguments.push_back(request.command);
  if (request.media) arguments.push_back("--media");
  if (request.vendor) arguments.push_back("--vendor");
  // "--": an operand that starts with "-" stays an operand.
  if (!request.operands.empty()) arguments.push_back("--");
  arguments.insert(arguments.end(), request.operands.begin(), request.operands.end());
  return arguments;
}

}  // namespace vctool
