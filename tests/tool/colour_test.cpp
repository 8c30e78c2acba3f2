// Colour in the text answers: on a terminal by default, never in JSON or
// into a pipe unless asked for, never with NO_COLOR set.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace vctool_test {
namespace {

constexpr const char* kGreenEffective = "\033[32meffective\033[0m";

// The tool's stdout is a terminal here; what it wrote there, and its status.
ToolRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    unsetenv("NO_COLOR");
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(kTool)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kTool, argv.data());
    _exit(127);
  }
  ToolRun run{-1, "", ""};
  char chunk[4096];
  for (;;) {
    ssize_t got = read(terminal, chunk, sizeof(chunk));
    if (got <= 0) break;  // EIO once the child has gone
    run.out.append(chunk, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

struct ColourCase {
  std::vector<std::string> args;  // after --root SAMPLE
  std::vector<std::string> env;
  bool terminal;
  bool coloured;
};

const ColourCase kColourCases[] = {
    {{"explain", "xml/demo_features.xml"}, {}, /*terminal=*/true, /*coloured=*/true},
    {{"explain", "xml/demo_features.xml"}, {"NO_COLOR=1"}, true, false},
    {{"explain", "xml/demo_features.xml"}, {"NO_COLOR="}, true, true},
    {{"--color", "never", "explain", "xml/demo_features.xml"}, {}, true, false},
    {{"--json", "explain", "xml/demo_features.xml"}, {}, true, false},
    {{"--json", "--color", "always", "explain", "xml/demo_features.xml"}, {}, false, false},
    {{"explain", "xml/demo_features.xml"}, {}, /*terminal=*/false, false},
    {{"explain", "--color", "always", "xml/demo_features.xml"}, {}, false, true},
    {{"--color=always", "explain", "xml/demo_features.xml"}, {"NO_COLOR=1"}, false, true},
};

TEST(ToolColour, OnlyOnATerminalOrWhenAskedAndNeverInJson) {
  for (const ColourCase& c : kColourCases) {
    std::vector<std::string> args{"--root", kSampleDevice};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string trace = (c.terminal ? "terminal:" : "pipe:");
    for (const std::string& arg : args) trace += " " + arg;
    for (const std::string& entry : c.env) trace += " " + entry;
    SCOPED_TRACE(trace);
    ToolRun run = c.terminal ? RunOnTerminal(args, c.env) : RunTool(args, c.env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(kGreenEffective) != std::string::npos, c.coloured) << run.out;
    if (!c.coloured) {
      EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
    }
  }
}

TEST(ToolColour, LintShowsSeveritiesAsCompilersDo) {
  ToolRun run = RunTool({"--color", "always", "--root", VELTOCUST_BROKEN_DEVICE, "lint"});
  EXPECT_NE(run.out.find(": \033[31merror\033[0m: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(": \033[33mwarning\033[0m: "), std::string::npos);
  EXPECT_NE(run.out.find(": \033[36mnote\033[0m: "), std::string::npos);
  run = RunTool({"--root", VELTOCUST_BROKEN_DEVICE, "lint"});
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

TEST(ToolColour, AnUnknownModeIsAUsageError) {
  ToolRun run = RunTool({"--color", "sometimes", "--root", kSampleDevice, "dirs"});
  EXPECT_EQ(run.err.rfind("veltocust: --color: 'sometimes' is not auto, always or never\n", 0), 0u) << run.err;
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace vctool_test
