/*
 * Lays fixtures at device paths, runs calls that may block, and holds the out-of-line parts of the
 * scoped helpers. The makers first create the parent folders, then the entry, and throw with the
 * errno text when a system call fails, so a test never goes on with half a fixture. ReturnsWithin
 * shares a mutex, a condition variable and a flag on its own stack with a second thread, so it
 * must join that thread or end the process before it leaves.
 */
#include "device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vctest {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void MakeDeviceDir(const std::string& path) {
  // The search starts at 1 to skip the root slash. For "/data/cota" the first prefix is "/data";
  // then find gives npos, substr yields the whole path, and the loop ends after making it. EEXIST
  // is accepted because most prefixes are usually there already.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir", prefix);
    if (slash == std::string::npos) break;
  }
}

void MakeParentDirs(const std::string& path) {
  size_t slash = path.rfind('/');
  // A name without a slash, or one directly under "/", has no parent to make.
  if (slash != std::string::npos && slash > 0) MakeDeviceDir(path.substr(0, slash));
}

void WriteDeviceFile(const std::string& path, const std::string& content) {
  MakeParentDirs(path);
  // O_NONBLOCK: a FIFO at path fails the open at once instead of waiting
  // for a reader that never comes.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open", path);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write may take only part of the data, so the loop goes on from done. Zero counts as
    // failure, otherwise the loop could spin forever.
    if (wrote <= 0) {
      close(fd);
      Fail("write", path);
    }
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

void MakeFifo(const std::string& path) {
  MakeParentDirs(path);
  if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo", path);
}

void MakeSocket(const std::string& path) {
  MakeParentDirs(path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) Fail("socket", path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and its last byte is left alone, so the path stays terminated; it
  // must fit in the rest of sun_path.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Fail("bind", path);
  if (listen(fd, 1) != 0) Fail("listen", path);
}

void MakeSparseFile(const std::string& path, long long size) {
  MakeParentDirs(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open", path);
  // Growing a file this way writes no data, so a size such as 4 GiB + 1 needs almost no space.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("ftruncate", path);
  close(fd);
}

bool ReturnsWithin(std::chrono::seconds limit, const std::string& fifo, const std::string& what,
                   const std::function<void()>& call) {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  // The call must not throw, since an exception leaving a thread's function terminates the
  // program. The flag is set under the lock, so the waiter cannot miss it between its test and its
  // sleep.
  std::thread caller([&] {
    call();
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    done.notify_one();
  });
  std::unique_lock<std::mutex> guard(lock);
  if (done.wait_for(guard, limit, [&] { return finished; })) {
    guard.unlock();
    caller.join();
    return true;
  }
  // Released while the FIFO is opened, because the caller thread needs the lock to report that it
  // has finished.
  guard.unlock();
  ADD_FAILURE() << what << " did not return within " << limit.count() << " s: it blocks on the FIFO " << fifo;
  // Non-blocking: opening succeeds while the call holds the FIFO open for
  // reading or waits in open() for a writer, and wakes it either way.
  int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  guard.lock();
  if (!done.wait_for(guard, std::chrono::seconds(10), [&] { return finished; })) {
    std::fprintf(stderr, "%s still blocks after its FIFO got a writer: ending the test program\n", what.c_str());
    std::fflush(nullptr);
    // Returning here would destroy a joinable thread, which terminates, and would leave the call
    // using dead stack variables. _Exit runs no destructors, hence the explicit flush before it.
    std::_Exit(3);
  }
  guard.unlock();
  caller.join();
  return false;
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything. It is -1 if the folder cannot be opened.
int OpenDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (readdir(fds) != nullptr) ++count;
  closedir(fds);
  return count;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
  // unset, so a variable that was set to "" comes back as "" and is not removed.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Runs no destructor, so it suits only malloc blocks of plain C types.
void CFree::operator()(void* block) const { std::free(block); }

}  // namespace vctest
