#include "output/log_echo.h"

#include <android/log.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/files.h"
#include "output/text.h"

namespace vctool {
namespace {

// The tool is single-threaded, and the library logs only from the calls it
// makes: these say where a line goes while the process runs.
int gVerbose = 0;
std::vector<LogLine>* gRecording = nullptr;  // the recording that keeps lines now, if any
std::vector<LogLine>* gCallLines = nullptr;  // the lines of the library call under way, if any

// The calls said last and not yet written: one function, the same lines.
struct PendingCalls {
  std::string name;
  std::string firstArguments;
  std::string lastArguments;
  std::string lines;  // as shown
  long count = 0;
};
PendingCalls gPending;

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

std::string ShownLine(int priority, const std::string& text) {
  return std::string("[") + PriorityLetter(priority) + "] " + EscapeLine(text);
}

void Keep(const struct __android_logger_data* data, const char* message) {
  std::string text = message != nullptr ? message : "";
  if (gRecording != nullptr) gRecording->push_back({data->priority, text});
  if (gVerbose == 1 && gCallLines != nullptr) {
    gCallLines->push_back({data->priority, text});
  } else if (gVerbose >= 1) {
    // One write per line, so lines stay whole. A log line that cannot be
    // written is lost; the answer still reports its own write errors.
    (void)WriteAll(STDERR_FILENO, ShownLine(data->priority, text) + "\n");
  }
}

// Each line once, in the order first logged, with its count when repeated:
// the policy files that are normally absent are "open file error" twice.
std::string FoldedLines(const std::vector<LogLine>& lines) {
  std::vector<std::pair<std::string, long>> folded;
  for (const LogLine& line : lines) {
    std::string shown = ShownLine(line.priority, line.text);
    bool seen = false;
    for (auto& [text, count] : folded) {
      if (text == shown) {
        ++count;
        seen = true;
        break;
      }
    }
    if (!seen) folded.emplace_back(shown, 1);
  }
  if (folded.empty()) return "logged nothing";
  std::string out;
  for (const auto& [text, count] : folded) {
    if (!out.empty()) out += "; ";
    out += text + (count > 1 ? " (" + std::to_string(count) + "x)" : "");
  }
  return out;
}

void SayCalls(std::string name, std::string arguments, std::string lines) {
  if (gPending.count > 0 && gPending.name == name && gPending.lines == lines) {
    ++gPending.count;
    gPending.lastArguments = std::move(arguments);
    return;
  }
  FlushLibraryCalls();
  gPending = {std::move(name), arguments, arguments, std::move(lines), 1};
}

}  // namespace

LogRecording::LogRecording() : previous_(gRecording) { gRecording = &lines_; }
LogRecording::~LogRecording() { gRecording = previous_; }

UnsaidCalls::UnsaidCalls() : verbose_(gVerbose), recording_(gRecording) {
  gVerbose = 0;
  gRecording = nullptr;
}
UnsaidCalls::~UnsaidCalls() {
  gVerbose = verbose_;
  gRecording = recording_;
}

LibraryCall::LibraryCall(const char* name, std::string arguments)
    : name_(name), arguments_(std::move(arguments)), outermost_(gCallLines == nullptr) {
  if (outermost_) gCallLines = &lines_;
}

LibraryCall::~LibraryCall() {
  if (!outermost_) return;
  gCallLines = nullptr;
  if (gVerbose == 1) SayCalls(name_, arguments_, FoldedLines(lines_));
}

void FlushLibraryCalls() {
  if (gPending.count == 0) return;
  std::string line = "veltocust: " + gPending.name + "(" + gPending.firstArguments + ")";
  if (gPending.count > 1) {
    line += " and " + std::to_string(gPending.count - 1) + " more " + (gPending.count == 2 ? "call" : "calls") +
            " of it up to " + gPending.name + "(" + gPending.lastArguments + "), each";
  }
  line += ": " + gPending.lines + "\n";
  gPending.count = 0;
  (void)WriteAll(STDERR_FILENO, line);
}

std::string CallArgument(const std::string& text) {
  std::string shown = "\"";
  for (char c : EscapeLine(text)) {
    if (c == '"') shown += '\\';
    shown += c;
  }
  return shown + "\"";
}

void CaptureLibraryLog(int verbose) {
  gVerbose = verbose;
  __android_log_set_logger(Keep);
  // The host log library drops debug lines by default; the library's
  // "use ... to replace ..." choice is one of them.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

}  // namespace vctool
