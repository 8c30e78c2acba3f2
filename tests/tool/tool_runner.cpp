/*
 * Starts a program as a child process, collects its output and how it ended, and gives tests
 * throwaway folder trees to point it at. Both RunTool forms end in RunProgram, which builds the
 * argument and environment arrays before it forks, sets up the child between fork and exec,
 * empties its pipes and only then reaps it. AwaitDescendant polls /proc through Descendants for a
 * process below a given one. A failed pipe, fork, poll or wait throws with errno's text, while a
 * child that cannot be set up or executed shows only as exit status 126 or 127.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vctool_test {
namespace {

// Reads errno, so call it before anything else can overwrite it.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

bool HasName(const std::string& entry, const std::string& name) {
  // The "=" is part of the comparison, so the name PATH does not match the entry "PATHS=x".
  return entry.compare(0, name.size() + 1, name + "=") == 0;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> dropped{"CUST_POLICY_DIRS", "VELTOCUST_CHECK_WALK"};
  // Names set by extra are dropped from the inherited entries, so that the child never sees the
  // same name twice with two values.
  for (const std::string& entry : extra) dropped.push_back(entry.substr(0, entry.find('=')));
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool keep = true;
    for (const std::string& name : dropped) keep = keep && !HasName(*entry, name);
    if (keep) env.emplace_back(*entry);
  }
  // delta, lint and compare ask the library about every path they walk as
  // well, and fail where it differs from what the walk decided.
  if (std::none_of(extra.begin(), extra.end(), [](const std::string& e) { return HasName(e, "VELTOCUST_CHECK_WALK"); })) {
    env.emplace_back("VELTOCUST_CHECK_WALK=1");
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into strings, which must outlive them and stay unchanged until exec. The
// closing null ends the array for execvpe.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes until both are closed, so neither can fill up and stall the child.
void Drain(int outFd, int errFd, ToolRun& run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, which is how a finished pipe drops out. A hang-up
      // without data also sets revents, and the read below then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof(chunk));
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  RunOptions options;
  options.env = env;
  return RunTool(args, options);
}

ToolRun RunTool(const std::vector<std::string>& args, const RunOptions& options) {
  // The wrapper comes first: {"strace", "-f"} with args {"dirs"} runs strace -f, the tool, then
  // dirs. The status reported is then the wrapper's.
  std::vector<std::string> argv = options.wrapper;
  argv.push_back(kTool);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

ToolRun RunProgram(const std::vector<std::string>& program, const RunOptions& options) {
  std::vector<std::string> argvStrings = program;
  std::vector<std::string> envStrings = ChildEnvironment(options.env);
  std::vector<char*> argv = CStrings(argvStrings);
  std::vector<char*> envp = CStrings(envStrings);

  int outPipe[2], errPipe[2];
  // Close-on-exec shuts the child's spare pipe ends at exec; the copies dup2 makes on 1 and 2 do
  // not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe2");
  // fork rather than posix_spawn: the child may change its user and folder first.
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    // Opened before chdir and setuid, so relative paths start at the parent's folder and the
    // caller's own rights apply.
    int in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    int out = options.stdoutPath.empty() ? outPipe[1] : open(options.stdoutPath.c_str(), O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    for (int fd : options.inherited) {
      int file = open(kTool, O_RDONLY);
      if (file < 0 || dup2(file, fd) < 0) _exit(126);
      if (file != fd) close(file);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.uid >= 0) {
      gid_t id = static_cast<gid_t>(options.uid);
      // The groups go first: after setuid the process no longer has the privilege to change them.
      if (setgroups(1, &id) != 0 || setgid(id) != 0 || setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
    }
    // A name without a slash is searched in this process's PATH, not in the one envp holds.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, its reads never reach end of file and Drain would not
  // return.
  close(outPipe[1]);
  close(errPipe[1]);
  ToolRun run{-1, "", "", 0};
  // Must precede wait4: a child blocked on a full pipe would never exit. It also lasts until any
  // process that inherited the pipes has closed them.
  Drain(outPipe[0], errPipe[0], run);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  run.peakKiB = usage.ru_maxrss;
  // A child killed by signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::set<pid_t> Descendants(pid_t pid) {
  std::set<pid_t> found{pid};
  // /proc may list a child before its parent, so passes repeat until one adds nothing. With 10 the
  // parent of 30 and 30 of 20, a pass that meets 20 first adds only 30, and the next adds 20.
  for (bool grew = true; grew;) {
    grew = false;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
      std::string id = process.path().filename().string();
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t each = static_cast<pid_t>(std::stol(id));
      std::string stat = ReadFile(process.path() / "stat");
      size_t name = stat.rfind(')');  // the command's name may hold blanks and brackets
      // A process that ended since the listing reads as empty text, has no bracket and is skipped.
      if (name == std::string::npos || found.count(each) != 0) continue;
      std::istringstream fields(stat.substr(name + 1));
      std::string state;
      pid_t parent = 0;
      // In "42 (a b) S 7 ..." the fields after the bracket are the state S and the parent 7.
      fields >> state >> parent;
      if (found.count(parent) != 0) {
        found.insert(each);
        grew = true;
      }
    }
  }
  found.erase(pid);
  return found;
}

pid_t AwaitDescendant(pid_t tool, const std::string& word) {
  for (;;) {
    for (pid_t process : Descendants(tool)) {
      std::string words = ReadFile("/proc/" + std::to_string(process) + "/cmdline");
      // /proc separates the arguments with null bytes; as blanks, word may span several arguments.
      std::replace(words.begin(), words.end(), '\0', ' ');
      if (words.find(word) != std::string::npos) return process;
    }
    siginfo_t ended{};
    // WNOWAIT leaves the ended tool to be reaped by the caller. With WNOHANG, a tool still running
    // also returns 0, but with si_pid 0. The tool must be an unreaped child of this process, or
    // its end goes unnoticed here.
    if (waitid(P_PID, static_cast<id_t>(tool), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ChildEnvironment drops the inherited ASAN_OPTIONS once a test sets its own, so the present value
// is carried over: "a=1" with extra "b=0" gives "ASAN_OPTIONS=a=1:b=0".
std::string AsanOptions(const std::string& extra) {
  const char* current = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (current != nullptr && current[0] != '\0' ? std::string(current) + ":" : "") + extra;
}

std::vector<std::string> PreloadEnv(const std::string& object) {
  return {"LD_PRELOAD=" + object, AsanOptions("verify_asan_link_order=0")};
}

void MakeUnreadable(const std::string& file, RunOptions& options) {
  std::filesystem::permissions(file, std::filesystem::perms::none);
  if (geteuid() == 0) options.uid = 65534;
}

DeviceImage::DeviceImage() {
  std::filesystem::create_directories(VELTOCUST_FIXTURE_PARENT);
  std::string pattern = std::string(VELTOCUST_FIXTURE_PARENT) + "/image-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, so path_ is taken afterwards. The folder gets mode
  // 0700: a run under another uid needs it opened up first.
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
  path_ = pattern;
}

DeviceImage::~DeviceImage() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void DeviceImage::Write(const std::string& relPath, const std::string& content) const {
  // relPath must not start with a slash: an absolute right side would replace path_ and lead out
  // of the image.
  std::filesystem::path file = std::filesystem::path(path_) / relPath;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  // Flushing here brings out a failed open or write, which the destructor of the stream would
  // swallow.
  if (!out.flush()) Fail("write " + file.string());
}

void DeviceImage::MakeDir(const std::string& relPath) const {
  std::filesystem::create_directories(std::filesystem::path(path_) / relPath);
}

void DeviceImage::Copy(const std::string& relPath, const std::string& hostFile) const {
  std::filesystem::path file = std::filesystem::path(path_) / relPath;
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::copy_file(hostFile, file, std::filesystem::copy_options::overwrite_existing);
}

void DeviceImage::Link(const std::string& relPath, const std::string& target) const {
  std::filesystem::path link = std::filesystem::path(path_) / relPath;
  std::filesystem::create_directories(link.parent_path());
  // The target is stored as given and need not exist, so dangling links can be made; an existing
  // entry at link makes this throw.
  std::filesystem::create_symlink(target, link);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  // A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives "a", "" and
  // "b".
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace vctool_test
