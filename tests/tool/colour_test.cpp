// Colour in the text answers: on a terminal by default, never in JSON or
// into a pipe unless asked for, never with NO_COLOR set. A long answer on a
// terminal goes through the pager, with its colour.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace vctool_test {
namespace {

constexpr const char* kGreenEffective = "\033[32meffective\033[0m";

// The tool's stdout is a terminal here, of rows lines (0: one that does not
// say its size); what it wrote there, and its status.
ToolRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env, int rows = 0) {
  int terminal = -1;
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = rows > 0 ? 80 : 0;
  // The child gets the pseudo-terminal as stdin, stdout and stderr alike, so error messages arrive
  // in run.out too and run.err stays empty.
  pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    // Settings of the shell that started the tests must not decide a case, so they go before the
    // case's own entries are added.
    for (const char* name : {"NO_COLOR", "VELTOCUST_PAGER", "PAGER", "LESS", "LINES"}) unsetenv(name);
    // putenv keeps the pointer instead of copying, hence the strdup; nothing frees it, as execv
    // replaces the process.
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(kTool)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kTool, argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers inherited from
    // the test process, and 127 then shows up as the run's status.
    _exit(127);
  }
  ToolRun run{-1, "", ""};
  char chunk[4096];
  for (;;) {
    // Reading to the end comes before waitpid: a child with more output than the terminal buffers
    // would block in write and never exit.
    ssize_t got = read(terminal, chunk, sizeof(chunk));
    if (got <= 0) break;  // EIO once the child has gone
    run.out.append(chunk, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  // A death by signal is told apart as the shell does it: signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// One run of the tool and whether its output should hold colour; terminal picks the runner.
struct ColourCase {
  std::vector<std::string> args;  // after --root SAMPLE
  std::vector<std::string> env;
  bool terminal;
  bool coloured;
};

// The rows also fix what wins: an empty NO_COLOR counts as not set, --color always beats
// NO_COLOR=1, and --json beats --color always. The option is accepted before and after the
// command.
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
    // rows stays 0 here, a terminal without a size, so the answer comes straight back and no pager
    // takes it.
    ToolRun run = c.terminal ? RunOnTerminal(args, c.env) : RunTool(args, c.env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(kGreenEffective) != std::string::npos, c.coloured) << run.out;
    // Missing the green word alone would still let another colour through, so a plain answer may
    // hold no escape byte at all.
    if (!c.coloured) {
      EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
    }
  }
}

TEST(ToolColour, LintShowsSeveritiesAsCompilersDo) {
  ToolRun run = RunTool({"--color", "always", "--root", VELTOCUST_BROKEN_DEVICE, "lint"});
  // The colons are part of the searched text: only the severity word is coloured, not the
  // punctuation around it.
  EXPECT_NE(run.out.find(": \033[31merror\033[0m: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(": \033[33mwarning\033[0m: "), std::string::npos);
  EXPECT_NE(run.out.find(": \033[36mnote\033[0m: "), std::string::npos);
  run = RunTool({"--root", VELTOCUST_BROKEN_DEVICE, "lint"});
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

TEST(ToolColour, AnUnknownModeIsAUsageError) {
  ToolRun run = RunTool({"--color", "sometimes", "--root", kSampleDevice, "dirs"});
  // rfind with position 0 is a "starts with" test; the text after this first line is left open.
  EXPECT_EQ(run.err.rfind("veltocust: --color: 'sometimes' is not auto, always or never\n", 0), 0u) << run.err;
  EXPECT_EQ(run.status, 2);
}

// A pager that keeps what it is given: "cat > FILE".
std::string KeepingPager(const std::string& file) { return "cat > '" + file + "'"; }

// One run on a terminal of the given height, and where its answer should end up.
struct PagerCase {
  const char* name;
  std::vector<std::string> args;  // after --root SAMPLE
  std::vector<std::string> env;   // PAGED and OTHER stand for two files a pager may write
  int rows;
  const char* pagedTo;            // "PAGED", "OTHER", or null: straight to the terminal
};

// explain on the sample device is 8 lines; --help is longer.
const PagerCase kPagerCases[] = {
    {"longer than the terminal", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=PAGED"}, 5, "PAGED"},
    {"fits on the terminal", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=PAGED"}, 40, nullptr},
    {"--no-pager", {"--no-pager", "explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=PAGED"}, 5, nullptr},
    {"PAGER", {"explain", "xml/demo_features.xml"}, {"PAGER=PAGED"}, 5, "PAGED"},
    {"VELTOCUST_PAGER before PAGER", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=PAGED", "PAGER=OTHER"}, 5,
     "PAGED"},
    {"an empty VELTOCUST_PAGER is none", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=", "PAGER=OTHER"}, 5,
     nullptr},
    {"a terminal that does not say its size", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=PAGED"}, 0,
     nullptr},
    {"a pager that is not installed", {"explain", "xml/demo_features.xml"}, {"VELTOCUST_PAGER=no-such-pager -x"}, 5,
     nullptr},
    {"help", {"--help"}, {"VELTOCUST_PAGER=PAGED"}, 5, "PAGED"},
};

TEST(ToolPager, ALongAnswerOnATerminalGoesThroughThePagerWithItsColour) {
  DeviceImage work;
  const std::string paged = work.path() + "/paged";
  const std::string other = work.path() + "/other";
  for (const PagerCase& c : kPagerCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    // The entry is taken by value because its placeholder is replaced in place. "PAGER=OTHER"
    // becomes "PAGER=cat > '<work>/other'"; the variable's name ends in PAGER, not PAGED, so it is
    // never the match.
    for (std::string entry : c.env) {
      size_t at = entry.find("PAGED");
      if (at != std::string::npos) entry.replace(at, 5, KeepingPager(paged));
      at = entry.find("OTHER");
      if (at != std::string::npos) entry.replace(at, 5, KeepingPager(other));
      env.push_back(entry);
    }
    std::vector<std::string> args{"--root", kSampleDevice};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunOnTerminal(args, env, c.rows);
    EXPECT_EQ(run.status, 0);
    std::string pagedText = ReadFile(paged);
    std::string otherText = ReadFile(other);
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of the loop body.
    const std::string& pagerGot = c.pagedTo == nullptr ? std::string() : std::string(c.pagedTo) == "PAGED" ? pagedText : otherText;
    if (c.pagedTo != nullptr) {
      // The pager writes to its file, so anything on the terminal would mean the answer, or an
      // error, went round it.
      EXPECT_EQ(run.out, "");
      bool help = c.args.front() == "--help";
      EXPECT_NE(pagerGot.find(help ? "Usage: veltocust" : kGreenEffective), std::string::npos) << pagerGot;
    } else {
      // Both files are checked, so a pager started from the wrong variable is noticed too. This
      // counts on ReadFile giving an empty text for a file no pager made.
      EXPECT_EQ(pagedText + otherText, "");
      EXPECT_NE(run.out.find("\033[32meffective"), std::string::npos) << run.out;
    }
    // A capture left over would be read as the next case's, and fail the cases that expect no
    // pager.
    std::remove(paged.c_str());
    std::remove(other.c_str());
  }
}

// Without either variable the pager is less, with -FRX and LESS=FRX, as git
// runs it; a LESS of the person's own reaches it unchanged, whatever it
// holds (empty too).
TEST(ToolPager, LessByDefault) {
  DeviceImage work;
  const std::string kept = work.path() + "/kept";
  work.Write("bin/less", "#!/bin/sh\nprintf '%s\\n' \"$*\" \"LESS=${LESS-unset}\" > '" + kept + "'\ncat >> '" + kept + "'\n");
  ASSERT_EQ(chmod((work.path() + "/bin/less").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> env;
    const char* less;
  };
  const Case cases[] = {{{}, "FRX"}, {{"LESS=-S -i"}, "-S -i"}, {{"LESS="}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.less);
    std::vector<std::string> env{"PATH=" + work.path() + "/bin:/usr/bin:/bin"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    // Five rows are fewer than the answer's eight lines, which is what brings the pager in.
    ToolRun run = RunOnTerminal({"--root", kSampleDevice, "explain", "xml/demo_features.xml"}, env, /*rows=*/5);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    std::string got = ReadFile(kept);
    // For LESS=-S -i the file has to begin with "-FRX", then "LESS=-S -i", then the answer's first
    // line: the arguments stay the same whatever LESS holds.
    EXPECT_EQ(got.rfind("-FRX\nLESS=" + std::string(c.less) + "\nhighest priority first", 0), 0u) << got;
    EXPECT_NE(got.find(kGreenEffective), std::string::npos) << got;
    std::remove(kept.c_str());
  }
}

// Into a pipe, never a pager.
TEST(ToolPager, NeverIntoAPipe) {
  // Both a pager and LINES=3, less than the answer's length, are offered, so the pipe is the only
  // reason left for not paging.
  DeviceImage work;
  const std::string paged = work.path() + "/paged";
  ToolRun run = RunTool({"--root", kSampleDevice, "explain", "xml/demo_features.xml"},
                        {"VELTOCUST_PAGER=" + KeepingPager(paged), "LINES=3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("highest priority first", 0), 0u) << run.out;
  EXPECT_EQ(ReadFile(paged), "");
}

}  // namespace
}  // namespace vctool_test
