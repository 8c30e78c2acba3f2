// The one exception every step of preparing an image throws: each room of
// the preparation (formats, cache, extraction, super images) refuses with
// it, and the view turns it into the tool's one line.
#ifndef VELTOCUST_TOOL_VIEW_IMAGE_PROBLEM_H
#define VELTOCUST_TOOL_VIEW_IMAGE_PROBLEM_H

#include <stdexcept>
#include <string>

namespace vctool {

// An image that cannot be used: the message names the file and the cause.
class ImageProblem : public std::runtime_error {
 public:
  explicit ImageProblem(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The whole message, which what() would cut at a NUL that a name of the
  // image holds: print this one, escaped.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace vctool

#endif
