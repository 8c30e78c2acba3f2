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
// priority. verbose 0 shows nothing; 1 (-v) one line for each library call
// (see LibraryCall), calls that logged the same folded together; 2 (-vv)
// each line as it comes, as "[I] text" (D, I, E, ...). Texts are escaped as
// the answers are: an image's policy text can hold terminal control
// sequences.
void CaptureLibraryLog(int verbose);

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

// One call of the library, for -v: made just before the call and ended
// just after it, it says "get_one_cfg_file("xml/a.xml", config): [I] ...;
// [E] open file error (2x); ..." on stderr: the name, the arguments and the
// lines the call logged, each line once with its count. Consecutive calls
// of the same function that logged the same lines are said in one line.
// A call made inside another adds nothing.
class LibraryCall {
 public:
  LibraryCall(const char* name, std::string arguments);
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

 private:
  const char* name_;
  std::string arguments_;
  std::vector<LogLine> lines_;
  bool outermost_;
};

// While one lives, what the library logs is neither said nor kept: for
// the calls the tool makes only to check itself.
class UnsaidCalls {
 public:
  UnsaidCalls();
  ~UnsaidCalls();
  UnsaidCalls(const UnsaidCalls&) = delete;
  UnsaidCalls& operator=(const UnsaidCalls&) = delete;

 private:
  int verbose_;
  std::vector<LogLine>* recording_;
};

// Writes the line of calls not yet said; at the end of every answer.
void FlushLibraryCalls();

// An argument as a call line shows it: the text quoted with C escapes.
std::string CallArgument(const std::string& text);

}  // namespace vctool

#endif
