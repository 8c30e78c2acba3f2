// What a command gives back: a whole answer, built before anything is
// printed. Commands ask libveltocust's exported functions only: the tool
// shows the library's answers and never applies its rules itself.
#ifndef VELTOCUST_TOOL_CORE_ANSWER_H
#define VELTOCUST_TOOL_CORE_ANSWER_H

#include <stdexcept>
#include <string>

#include "core/exit_status.h"
#include "output/json.h"

namespace vctool {

struct Answer {
  Json data;            // for --json, keys in the order they are set
  std::string json;     // or, when not empty, --json's whole text, written as DumpJson writes
                        // data: a large answer made row by row, with no document held
  bool streamed = false;  // or --json's whole text went to Request::stream as it was made
  std::string text;     // for a person
  std::string note;     // a line for stderr in text mode, e.g. "no directory holds ..."
  std::string warnings;  // whole lines for stderr in every mode: the view or PATH looks wrong
  int status = kExitFound;
};

// The library returned null where it promises a result, i.e. it ran out of memory.
class LibraryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command that asks views of its own (lint, report, compare) got no answer from one:
// its exit status, and what it said on stderr (whole lines).
class ViewFailure : public std::runtime_error {
 public:
  ViewFailure(int status, const std::string& said) : std::runtime_error(said), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace vctool

#endif
