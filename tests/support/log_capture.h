// Records what the library logs, through the log library's own logger hook.
#ifndef VELTOCUST_TESTS_LOG_CAPTURE_H
#define VELTOCUST_TESTS_LOG_CAPTURE_H

#include <android/log.h>

#include <ostream>
#include <string>
#include <vector>

namespace vctest {

struct LogLine {
  int priority;
  std::string message;
  bool operator==(const LogLine& other) const { return priority == other.priority && message == other.message; }
};
std::ostream& operator<<(std::ostream& out, const LogLine& line);

constexpr int kDebug = ANDROID_LOG_DEBUG;
constexpr int kInfo = ANDROID_LOG_INFO;
constexpr int kError = ANDROID_LOG_ERROR;

// While one is alive, every line at any priority is recorded (and not
// printed). Safe for concurrent logging.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  int Count(int priority, const std::string& message) const;
  bool Has(int priority, const std::string& message) const { return Count(priority, message) > 0; }
  // Lines whose message contains the text, at any priority.
  int CountContaining(const std::string& text) const;
  void Clear();

 private:
  int savedPriority_;
};

}  // namespace vctest

#endif
