#include "output/pager.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace vctool {
namespace {

// The terminal's rows and columns; rows 0 when it does not say.
struct TerminalSize {
  int rows = 0;
  int columns = 80;
};

TerminalSize SizeOf(int fd) {
  TerminalSize size;
  struct winsize window {};
  if (ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_row > 0) {
    size.rows = window.ws_row;
    if (window.ws_col > 0) size.columns = window.ws_col;
    return size;
  }
  const char* lines = std::getenv("LINES");
  if (lines != nullptr) size.rows = std::atoi(lines);
  return size;
}

// Whether the first word of command names a program that can be run: a
// pager that is not installed must not swallow the answer.
bool CanRun(const std::string& command) {
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  std::string word = command.substr(start, command.find_first_of(" \t", start) - start);
  if (word.find('/') != std::string::npos) return access(word.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  // An empty entry of PATH is the working folder, as the shell takes it.
  for (const std::string& dir : Split(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + word;
    struct stat status;
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Runs the pager on the read end of a pipe, writes text into it, and waits
// for the pager to end. Returns 0 or the errno of a failed write.
int Page(const std::string& command, std::string_view text) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (MakePipe(readEnd, writeEnd) != 0) return WriteAll(STDOUT_FILENO, text);
  pid_t pager = fork();
  if (pager < 0) return WriteAll(STDOUT_FILENO, text);
  if (pager == 0) {
    if (dup2(readEnd.get(), STDIN_FILENO) < 0) _exit(127);
    // As git: less shows colour and quits when the answer fits after all.
    setenv("LESS", "FRX", /*overwrite=*/0);
    setenv("LV", "-c", /*overwrite=*/0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  readEnd.reset();
  // The person reads in the pager: ^C there is the pager's, and a pager quit
  // early closes the pipe, which is no write error.
  struct sigaction ignore {}, oldPipe {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int error = WriteAll(writeEnd.get(), text);
  // Closed before the wait: the pager reads to the end of the pipe first.
  writeEnd.reset();
  int status = 0;
  WaitChild(pager, &status);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return error == EPIPE ? 0 : error;
}

}  // namespace

std::optional<std::string> PagerCommand(const char* veltocustPager, const char* pager) {
  const char* chosen = veltocustPager != nullptr ? veltocustPager : pager != nullptr ? pager : "less -FRX";
  std::string command = chosen;
  if (command.find_first_not_of(" \t") == std::string::npos || command == "cat") return std::nullopt;
  return command;
}

bool ExceedsTerminal(std::string_view text, int rows, int columns) {
  if (rows <= 0) return false;
  if (columns <= 0) columns = 80;
  long lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // A byte a column: wide enough for the escaped texts the answers hold,
    // and the colour sequences make a line look a little wider than it is.
    size_t width = end - start;
    lines += width == 0 ? 1 : static_cast<long>((width + columns - 1) / columns);
    if (lines >= rows) return true;
    start = end + 1;
  }
  return false;
}

int WriteAnswer(std::string_view text, bool pagerAllowed) {
  if (!pagerAllowed || text.empty() || isatty(STDOUT_FILENO) == 0) return WriteAll(STDOUT_FILENO, text);
  TerminalSize size = SizeOf(STDOUT_FILENO);
  if (!ExceedsTerminal(text, size.rows, size.columns)) return WriteAll(STDOUT_FILENO, text);
  std::optional<std::string> command = PagerCommand(std::getenv("VELTOCUST_PAGER"), std::getenv("PAGER"));
  if (!command || !CanRun(*command)) return WriteAll(STDOUT_FILENO, text);
  return Page(*command, text);
}

int WriteSpooledAnswer(const Spool& spool, bool pagerAllowed) {
  if (!pagerAllowed || spool.size() == 0 || isatty(STDOUT_FILENO) == 0) return spool.CopyTo(STDOUT_FILENO);
  int readError = 0;
  std::string text = spool.ReadAll(&readError);
  return readError != 0 ? readError : WriteAnswer(text, pagerAllowed);
}

}  // namespace vctool
