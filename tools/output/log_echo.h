// The library's log lines, caught from the platform log: shown on stderr
// with --verbose, dropped otherwise, and kept in memory while a command
// reads what the library said (which policy source it used, which version
// it folded to which number).
#ifndef VELTOCUST_TOOL_OUTPUT_LOG_ECHO_H
#define VELTOCUST_TOOL_OUTPUT_LOG_ECHO_H

#include <string>
#include <vector>

namespace vctool {

// Takes over the platform log for the rest of the process, at every
// priority. Each line is written to stderr as "[I] text" (D, I, E, ...)
// when echo is true, its text escaped as the answers are: an image's
// policy text can hold terminal control sequences.
void CaptureLibraryLog(bool echo);

struct LogLine {
  int priority;      // ANDROID_LOG_DEBUG, _INFO, _ERROR, ...
  std::string text;  // as the log library formatted it (it cuts long lines)
};

// While one lives, every line the library logs is also kept, in order.
// One at a time; the tool is single-threaded.
class LogRecording {
 public:
  LogRecording();
  ~LogRecording();
  LogRecording(const LogRecording&) = delete;
  LogRecording& operator=(const LogRecording&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }

 private:
  std::vector<LogLine> lines_;
  std::vector<LogLine>* previous_;
};

}  // namespace vctool

#endif
