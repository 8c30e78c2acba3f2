// The tool's commands, answered through libveltocust's exported functions
// only: the tool shows the library's answers and never applies its rules
// itself.
#ifndef VELTOCUST_TOOL_QUERIES_H
#define VELTOCUST_TOOL_QUERIES_H

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "request.h"

namespace vctool {

// A complete answer, built before anything is printed.
struct Answer {
  nlohmann::ordered_json data;  // for --json, keys in the order they are set
  std::string text;     // for a person
  std::string note;     // a line for stderr in text mode, e.g. "no directory holds ..."
  int status = 0;
};

// The library returned null where it promises a result, i.e. it ran out of memory.
class LibraryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets the properties and the data source type of the request, then answers
// its command. Throws LibraryFailure.
Answer RunQuery(const Request& request);

}  // namespace vctool

#endif
