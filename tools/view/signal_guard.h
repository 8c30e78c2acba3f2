// SIGINT and SIGTERM during an image's preparation: they end the step that
// runs, which removes what it made, and then the tool as the signal would
// have. Every step of extraction asks Interrupted() between its waits.
#ifndef VELTOCUST_TOOL_VIEW_SIGNAL_GUARD_H
#define VELTOCUST_TOOL_VIEW_SIGNAL_GUARD_H

#include <signal.h>

namespace vctool {

// Notes SIGINT and SIGTERM while it lives (without SA_RESTART, so that a
// wait is interrupted); when it goes, the old handlers come back and a
// noted signal is raised again.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction interrupt_;
  struct sigaction terminate_;
};

// True once a SignalGuard noted a signal that is not yet raised again.
bool Interrupted();

}  // namespace vctool

#endif
