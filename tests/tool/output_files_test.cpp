// What the tool writes, reads of this machine, and prints, when the names it
// is given are hostile: a link, a FIFO, a folder or a device at an output
// name (report -o, lint --write-baseline), a settings file that is a link to
// a file of secrets (--config, --baseline, --policy-file), and a stdout that
// is closed or full.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

// Lines as /etc/shadow holds them: no byte of them may reach the tool's output.
constexpr const char* kShadow = "root:$6$SECRETSALT$SECRETHASH:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n";

// A run that would block for ever on a FIFO is cut, and fails by its status.
const std::vector<std::string> kBounded = {"timeout", "-s", "KILL", "30"};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat LinkStatus(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) status.st_mode = 0;
  return status;
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path)) << path;
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  close(fd);
}

// Each file the tool writes, by the command line that writes it to FILE.
struct Output {
  const char* name;
  std::vector<std::string> args;  // FILE follows
  std::string refusal;            // what the line of a refusal starts with, before FILE
};

const std::vector<Output>& Outputs() {
  static const std::vector<Output> outputs = {
      {"report -o", {"--root", kSampleDevice, "report", "-o"}, "veltocust: write error: "},
      {"lint --write-baseline", {"--root", kSampleDevice, "lint", "--write-baseline"}, "veltocust: --write-baseline "},
  };
  return outputs;
}

ToolRun Write(const Output& output, const std::string& file, RunOptions options = {}) {
  std::vector<std::string> args = output.args;
  args.push_back(file);
  if (options.wrapper.empty()) options.wrapper = kBounded;
  return RunTool(args, options);
}

// The file output wrote is what it should hold.
void ExpectWritten(const Output& output, const std::string& file) {
  std::string written = ReadFile(file);
  if (output.args[2] == "report") {
    EXPECT_EQ(written, RunTool({"--root", kSampleDevice, "report"}).out);
  } else {
    ASSERT_TRUE(json::accept(written)) << written;
    EXPECT_EQ(json::parse(written).at("format"), "veltocust-lint-baseline/1");
  }
}

// A link at the name is replaced by the file, as rename replaces it: what it
// leads to (a file of secrets, nothing) is never opened; an old file is
// replaced by a new one.
TEST(ToolOutputFiles, ALinkOrAFileAtTheNameIsReplacedAndWhatALinkLeadsToLeftAlone) {
  for (const Output& output : Outputs()) {
    for (const std::string at : {"a link to secrets", "a link to nothing", "an old file"}) {
      SCOPED_TRACE(std::string(output.name) + ", " + at);
      DeviceImage work, elsewhere;
      elsewhere.Write("secret", kShadow);
      struct stat before = LinkStatus(elsewhere.path() + "/secret");
      std::string file = work.path() + "/out";
      if (at == "a link to secrets") work.Link("out", elsewhere.path() + "/secret");
      if (at == "a link to nothing") work.Link("out", elsewhere.path() + "/nothing");
      if (at == "an old file") work.Write("out", "old\n");

      ToolRun run = Write(output, file);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      struct stat now = LinkStatus(file);
      EXPECT_TRUE(S_ISREG(now.st_mode)) << std::oct << now.st_mode;
      EXPECT_EQ(now.st_mode & 07777, 0666 & ~CurrentUmask());
      ExpectWritten(output, file);
      EXPECT_EQ(Names(work.path()), std::vector<std::string>{"out"});
      EXPECT_EQ(ReadFile(elsewhere.path() + "/secret"), kShadow);
      struct stat after = LinkStatus(elsewhere.path() + "/secret");
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(Names(elsewhere.path()), std::vector<std::string>{"secret"});
    }
  }
}

// What is no regular file at the name, or a link to such a thing (as
// /dev/stdout is), is refused in one line and left as it was; a FIFO is
// never opened, so nothing waits for a reader.
TEST(ToolOutputFiles, AFolderFifoSocketOrDeviceAtTheNameIsRefusedInOneLine) {
  struct Thing {
    std::string kind;
    std::string words;
  };
  const Thing things[] = {
      {"folder", "a folder"},
      {"fifo", "a FIFO"},
      {"socket", "a socket"},
      {"device", "a device"},
      {"link to a folder", "a link to a folder"},
      {"link to a fifo", "a link to a FIFO"},
      {"link to a device", "a link to a device"},
  };
  for (const Output& output : Outputs()) {
    for (const Thing& thing : things) {
      SCOPED_TRACE(std::string(output.name) + ", " + thing.kind);
      DeviceImage work, elsewhere;
      std::string file = work.path() + "/out";
      std::string fifo = elsewhere.path() + "/fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      if (thing.kind == "folder") work.MakeDir("out");
      if (thing.kind == "fifo") {
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
      }
      if (thing.kind == "socket") MakeSocket(file);
      if (thing.kind == "device") file = "/dev/null";
      if (thing.kind == "link to a folder") work.Link("out", elsewhere.path());
      if (thing.kind == "link to a fifo") work.Link("out", fifo);
      if (thing.kind == "link to a device") work.Link("out", "/dev/null");
      mode_t type = LinkStatus(file).st_mode & S_IFMT;

      ToolRun run = Write(output, file);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, output.refusal + file + ": " + thing.words + ", not a regular file\n");
      EXPECT_EQ(LinkStatus(file).st_mode & S_IFMT, type);
      EXPECT_TRUE(S_ISFIFO(LinkStatus(fifo).st_mode));
      EXPECT_TRUE(S_ISCHR(LinkStatus("/dev/null").st_mode));
      EXPECT_EQ(Names(work.path()), thing.kind == "device" ? std::vector<std::string>{} : std::vector<std::string>{"out"});
      EXPECT_EQ(Names(elsewhere.path()), std::vector<std::string>{"fifo"});
    }
  }
}

// A refusal names what is true of the name: an empty one is no folder, a
// path through a regular file is "Not a directory", and a file that is
// there in a folder that takes no new file (procfs) is no missing file.
TEST(ToolOutputFiles, ARefusalNamesWhatStopsTheName) {
  struct Name {
    std::string file;  // below WORK, or as it is when it starts with '/' or is empty
    std::string said;  // after "FILE: "; WORK stands for the folder
  };
  const Name names[] = {
      {"", "an empty name"},
      {"victim/", "Not a directory"},
      {"victim/out", "the folder WORK/victim: Not a directory"},
      {"none/out", "the folder WORK/none: No such file or directory"},
      {"/proc/self/environ", "cannot make a new file in the folder /proc/self: No such file or directory"},
  };
  for (const Output& output : Outputs()) {
    for (const Name& name : names) {
      SCOPED_TRACE(std::string(output.name) + " " + name.file);
      DeviceImage work;
      work.Write("victim", "victim\n");
      std::string file = name.file.empty() || name.file[0] == '/' ? name.file : work.path() + "/" + name.file;
      std::string said = name.said;
      if (said.find("WORK") != std::string::npos) said.replace(said.find("WORK"), 4, work.path());
      // report -o quotes the name as an answer does; an empty one is "".
      std::string shown = file.empty() && output.args[2] == "report" ? "\"\"" : file;
      ToolRun run = Write(output, file);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, output.refusal + shown + ": " + said + "\n");
      EXPECT_EQ(ReadFile(work.path() + "/victim"), "victim\n");
      EXPECT_EQ(Names(work.path()), std::vector<std::string>{"victim"});
    }
  }
}

// A write that fails (here past the file size limit) leaves the old file as
// it was and no temporary file.
TEST(ToolOutputFiles, AWriteThatFailsLeavesTheOldFileAndNothingElse) {
  for (const Output& output : Outputs()) {
    SCOPED_TRACE(output.name);
    DeviceImage work;
    work.Write("out", "old\n");
    std::string file = work.path() + "/out";
    RunOptions options;
    // The signal ignored, a write past the limit fails with EFBIG.
    options.wrapper = {"sh", "-c", "ulimit -f 0 && trap '' XFSZ && exec \"$@\"", "sh"};
    ToolRun run = Write(output, file, options);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, output.refusal + file + ": File too large\n");
    EXPECT_EQ(ReadFile(file), "old\n");
    EXPECT_EQ(Names(work.path()), std::vector<std::string>{"out"});
  }
}

bool HasStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// SIGTERM while the new file is written ends the tool only once the file is
// in place: no temporary file is left behind.
TEST(ToolOutputFiles, ASignalWhileWritingLeavesNoTemporaryFile) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  for (const Output& output : Outputs()) {
    SCOPED_TRACE(output.name);
    DeviceImage work;
    std::string file = work.path() + "/out";
    RunOptions options;
    // The signal comes as the written file is synced, before it is renamed.
    options.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                       "inject=fsync:signal=SIGTERM"};
    options.env = {AsanOptions("detect_leaks=0")};  // LeakSanitizer cannot run traced
    ToolRun run = Write(output, file, options);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(Names(work.path()), std::vector<std::string>{"out"});
    ExpectWritten(output, file);
  }
}

// A file of this machine that the tool reads settings from, given as a link
// to a file of secrets (a repository's baseline.json -> /etc/shadow in a CI
// job run as root): the refusal names the file and a place, and holds no
// byte of it.
TEST(ToolSettingsFiles, AFileThatIsNoSuchFileIsRefusedByItsPlaceNeverItsText) {
  struct Case {
    std::vector<std::string> command;  // the option naming FILE last
    std::string content;
    std::string said;  // after "veltocust: OPTION FILE: "
  };
  const std::string jsonShaped = "{\n  \"user\": \"root\",\n  \"password\": SECRET\n}\n";
  const std::string tomlShaped = "# keys\n\ntoken = \"SECRET\"\n";
  const Case cases[] = {
      {{"lint", "--config"}, kShadow, "not TOML: line 1, column 5"},
      {{"lint", "--config"}, "# keys\n\nroot = SECRET\n", "not TOML: line 3, column 8"},
      {{"lint", "--config"}, tomlShaped, "unknown table or key at line 3 (it takes only [lint])"},
      {{"lint", "--config"}, "[lint]\nignore = \"SECRET\"\n", "ignore: not a list of strings (line 2, column 10)"},
      {{"lint", "--config"}, "[lint]\nfail-level = [\"SECRET\"]\n", "fail-level: not a string (line 2, column 14)"},
      {{"lint", "--config"}, "lint = \"SECRET\"\n", "lint: not a table (line 1, column 8)"},
      {{"lint", "--baseline"}, kShadow, "not JSON: line 1, column 1"},
      {{"lint", "--baseline"}, jsonShaped, "not JSON: line 3, column 15"},
      {{"lint", "--baseline"}, "{\"password\": \"SECRET\"}", "not a baseline that --write-baseline wrote"},
      {{"lint", "--baseline"}, "{\"format\": [\"SECRET\"], \"findings\": []}",
       "not a baseline that --write-baseline wrote"},
      {{"compare", "--policy-file"}, kShadow, "not a policy: line 1, column 1: an entry that does not start with '/'"},
      {{"compare", "--policy-file"}, "/vendor/etc:SECRET\n",
       "not a policy: line 1, column 13: an entry that does not start with '/'"},
      {{"compare", "--policy-file"}, "/vendor/etc\n/SECRET\n",
       "not a policy: line 1, column 12: a line break before the end (a policy is one line)"},
      {{"compare", "--policy-file"}, "/vendor/etc:/SECRET\t", "not a policy: line 1, column 20: a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.command) + " " + c.content);
    DeviceImage work, elsewhere;
    elsewhere.Write("secret", c.content);
    work.Link("settings", elsewhere.path() + "/secret");
    std::string file = work.path() + "/settings";
    std::vector<std::string> args = {"--root", kSampleDevice};
    args.insert(args.end(), c.command.begin(), c.command.end());
    args.push_back(file);
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltocust: " + c.command.back() + " " + file + ": " + c.said + "\n");
    for (const char* secret : {"SECRET", "$6$", "password", "token", "daemon"}) {
      EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(ReadFile(elsewhere.path() + "/secret"), c.content);
  }
}

// A settings file whose read fails (EIO from /proc/self/mem, read in
// place or through a link) is refused naming the error, never taken as
// empty: an empty config would lint with no suppressions, an empty policy
// file would be compared as a policy.
TEST(ToolSettingsFiles, AFileThatFailsToReadIsRefusedNamingTheError) {
  for (const char* option : {"--config", "--baseline", "--policy-file"}) {
    for (bool linked : {false, true}) {
      SCOPED_TRACE(std::string(option) + (linked ? " through a link" : ""));
      DeviceImage work;
      std::string file = "/proc/self/mem";
      if (linked) {
        work.Link("settings", file);
        file = work.path() + "/settings";
      }
      std::string command = std::string(option) == "--policy-file" ? "compare" : "lint";
      ToolRun run = RunTool({"--root", kSampleDevice, command, option, file});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "veltocust: " + std::string(option) + " " + file + ": cannot be read: Input/output error\n");
    }
  }
}

// A policy file that reads as a policy is used as it is, a line break at
// its end included (what that does is the answer).
TEST(ToolSettingsFiles, APolicyFileThatReadsAsAPolicyIsUsed) {
  for (const char* policy : {"/vendor/etc:/odm/etc", "/vendor/etc:/odm/etc\n", "/vendor/etc:/odm/etc\r\n",
                             "/vendor/etc::/odm/etc", ""}) {
    SCOPED_TRACE(policy);
    DeviceImage work;
    work.Write("new.cfg", policy);
    ToolRun run = RunTool({"--root", kSampleDevice, "--json", "compare", "--policy-file", work.path() + "/new.cfg"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(json::accept(run.out)) << run.out;
  }
}

// An answer that cannot be written out, to a stdout that was closed when
// the tool started or that is full, is a write error with status 4: help
// and version too. A closed stdout's number is never given to a file the
// tool writes.
TEST(ToolStdout, AClosedOrFullStdoutIsAWriteError) {
  const std::vector<std::vector<std::string>> commands = {
      {"--root", kSampleDevice, "dirs"},
      {"--root", kSampleDevice, "find", "xml/demo_features.xml"},
      {"--root", kSampleDevice, "--json", "lint"},
      {"--help"},
      {"lint", "--help"},
      {"--version"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(Describe(command));
    RunOptions closed;
    closed.wrapper = {"sh", "-c", "exec \"$@\" >&-", "sh"};
    ToolRun run = RunTool(command, closed);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "veltocust: write error: Bad file descriptor\n");
    RunOptions full;
    full.stdoutPath = "/dev/full";
    run = RunTool(command, full);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "veltocust: write error: No space left on device\n");
  }
  // Nothing is lost when the answer goes to a file.
  DeviceImage work;
  RunOptions closed;
  closed.wrapper = {"sh", "-c", "exec \"$@\" >&-", "sh"};
  ToolRun run = RunTool({"--root", kSampleDevice, "report", "-o", work.path() + "/page.html"}, closed);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(work.path() + "/page.html"), RunTool({"--root", kSampleDevice, "report"}).out);
}

}  // namespace
}  // namespace vctool_test
