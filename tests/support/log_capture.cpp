/*
 * Collects log lines in one process-wide buffer, filled by a logger callback on whichever thread
 * logs and read by the test under the same mutex. All LogCapture objects share that buffer, so
 * keep one alive at a time: a second empties it, and its end sends logging back to stderr.
 */
#include "log_capture.h"

#include <algorithm>
#include <mutex>

namespace vctest {
namespace {

std::mutex gLock;
std::vector<LogLine> gLines;

void RecordLine(const struct __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> guard(gLock);
  // Copies the text, so the record does not depend on the logger's buffer.
  gLines.push_back({data->priority, message != nullptr ? message : ""});
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "{" << line.priority << ", \"" << line.message << "\"}";
}

LogCapture::LogCapture() {
  Clear();
  __android_log_set_logger(RecordLine);
  // The setter returns the former threshold, kept for the destructor.
  savedPriority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  __android_log_set_minimum_priority(savedPriority_);
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(gLock);
  return gLines;
}

int LogCapture::Count(int priority, const std::string& message) const {
  std::lock_guard<std::mutex> guard(gLock);
  // Matches the priority and the whole message; CountContaining accepts part of one.
  return static_cast<int>(std::count(gLines.begin(), gLines.end(), LogLine{priority, message}));
}

int LogCapture::CountContaining(const std::string& text) const {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<int>(std::count_if(gLines.begin(), gLines.end(),
                                        [&](const LogLine& line) { return line.message.find(text) != std::string::npos; }));
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(gLock);
  gLines.clear();
}

}  // namespace vctest
