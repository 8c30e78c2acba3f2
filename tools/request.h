// What one run of the tool was asked to do, as parsed from its command line.
#ifndef VELTOCUST_TOOL_REQUEST_H
#define VELTOCUST_TOOL_REQUEST_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vctool {

struct Request {
  std::string command;                // "dirs", "find", ... ; empty when none was given
  std::vector<std::string> operands;  // PATH, or VERDIR and RELPATH
  bool media = false;                 // --media: the directories with a trailing "/etc" cut off
  bool vendor = false;                // download --vendor
  bool json = false;
  bool verbose = false;
  std::optional<int> dataSource;      // --data-source, as the number it stands for
  std::vector<std::pair<std::string, std::string>> props;  // --prop KEY=VALUE, in order
  std::optional<std::string> root;    // --root DIR
};

// The arguments (without the program name) that ask a second run of the tool
// for the same query, without --root: what the sandboxed run is given.
std::vector<std::string> ArgumentsWithoutRoot(const Request& request);

}  // namespace vctool

#endif
