#include "view/signal_guard.h"

#include <cstring>

namespace vctool {
namespace {

// The one thing a signal handler may touch.
volatile sig_atomic_t gSignal = 0;

void NoteSignal(int signal) { gSignal = signal; }

}  // namespace

SignalGuard::SignalGuard() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = NoteSignal;  // no SA_RESTART: a wait is interrupted
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &interrupt_);
  sigaction(SIGTERM, &action, &terminate_);
}

SignalGuard::~SignalGuard() {
  sigaction(SIGINT, &interrupt_, nullptr);
  sigaction(SIGTERM, &terminate_, nullptr);
  if (gSignal != 0) {
    int signal = gSignal;
    gSignal = 0;
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
}

bool Interrupted() { return gSignal != 0; }

}  // namespace vctool
