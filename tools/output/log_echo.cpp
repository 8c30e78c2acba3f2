#include "output/log_echo.h"

#include <android/log.h>
#include <unistd.h>

#include <string>

#include "output/text.h"
#include "output/write.h"

namespace vctool {
namespace {

// The recording that keeps lines now, if any. The tool is single-threaded,
// and the library logs only from the calls it makes.
std::vector<LogLine>* gRecording = nullptr;

void Keep(const struct __android_logger_data* data, const char* message) {
  if (gRecording != nullptr) gRecording->push_back({data->priority, message != nullptr ? message : ""});
}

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

void EchoLine(const struct __android_logger_data* data, const char* message) {
  Keep(data, message);
  std::string line = std::string("[") + PriorityLetter(data->priority) + "] ";
  line += EscapeLine(message != nullptr ? message : "");
  line += "\n";
  // One write per line, so lines stay whole. A log line that cannot be
  // written is lost; the answer still reports its own write errors.
  (void)WriteAll(STDERR_FILENO, line);
}

void DropLine(const struct __android_logger_data* data, const char* message) { Keep(data, message); }

}  // namespace

LogRecording::LogRecording() : previous_(gRecording) { gRecording = &lines_; }
LogRecording::~LogRecording() { gRecording = previous_; }

void CaptureLibraryLog(bool echo) {
  __android_log_set_logger(echo ? EchoLine : DropLine);
  // The host log library drops debug lines by default; the library's
  // "use ... to replace ..." choice is one of them.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

}  // namespace vctool
