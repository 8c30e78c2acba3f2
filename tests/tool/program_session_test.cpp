// One program fed its requests round by round in its sandbox
// (view/program.h): each round's answer ends at a line of its own, the
// same process answers every round, a round larger than a pipe holds
// does not wait on itself, and a program that ends, or says more than
// its limit, ends the session. And several works run in sandboxes of
// their own side by side (view/isolated.h's RunInViews).
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "view/isolated.h"
#include "view/program.h"

namespace vctool_test {
namespace {

constexpr unsigned long long kNoLimit = ~0ULL;

// A session of /bin/sh running script, in the sandbox the tool's programs
// run in; skipped where this machine gives no terminal.
#define START_SESSION(session, script, limit)                                                       \
  do {                                                                                              \
    if (!(session).Start(vctool::ProgramView({}), {"/bin/sh", "-c", script}, limit, {})) {          \
      GTEST_SKIP() << "no session here (no pseudo-terminal, or no sandbox)";                        \
    }                                                                                               \
  } while (0)

TEST(ToolProgramSession, EachRoundEndsAtItsLineAndOneProcessAnswersThemAll) {
  vctool::ProgramSession session;
  // It counts the requests it has read on stderr, before each answer.
  START_SESSION(session, "n=0; while read -r line; do n=$((n + 1)); echo $n >&2; echo \"$line\"; done", kNoLimit);
  std::string out;
  std::string errors;
  ASSERT_TRUE(session.Exchange("a\nb\nEND\n", "END", out, errors));
  EXPECT_EQ(out, "a\nb\n");
  // What stderr said before the round's end is the round's.
  EXPECT_EQ(errors, "1\n2\n3\n");
  // The same process goes on counting.
  ASSERT_TRUE(session.Exchange("c\nEND\n", "END", out, errors));
  EXPECT_EQ(out, "c\n");
  EXPECT_EQ(errors, "4\n5\n");
  session.EndRequests();
  EXPECT_EQ(session.Finish(), 0);
}

TEST(ToolProgramSession, TheEndCountsOnlyAsAWholeLine) {
  struct Case {
    const char* requests;
    const char* want;
  };
  const Case cases[] = {
      {"xEND\nEND\n", "xEND\n"},
      {"END x\nENDEND\nEND\n", "END x\nENDEND\n"},
      {"a END\n\nEND\n", "a END\n\n"},
      {"END\n", ""},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.requests);
    vctool::ProgramSession session;
    START_SESSION(session, "cat", kNoLimit);
    std::string out;
    std::string errors;
    ASSERT_TRUE(session.Exchange(each.requests, "END", out, errors));
    EXPECT_EQ(out, each.want);
    // What came after the end waits for the next round.
    ASSERT_TRUE(session.Exchange("after\nEND\n", "END", out, errors));
    EXPECT_EQ(out, "after\n");
  }
}

TEST(ToolProgramSession, ARoundLargerThanAPipeHoldsIsAnsweredWhole) {
  vctool::ProgramSession session;
  START_SESSION(session, "cat", kNoLimit);
  std::string requests;
  for (int i = 0; i < 20000; ++i) requests += "request number " + std::to_string(i) + "\n";
  std::string out;
  std::string errors;
  ASSERT_TRUE(session.Exchange(requests + "END\n", "END", out, errors));
  // Every request's line came back, in order.
  size_t at = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string want = "request number " + std::to_string(i) + "\n";
    ASSERT_EQ(out.compare(at, want.size(), want), 0) << "line " << i;
    at = out.find('\n', at) + 1;
  }
}

TEST(ToolProgramSession, AProgramThatEndsOrSaysTooMuchEndsTheSession) {
  struct Case {
    const char* what;
    const char* script;
    unsigned long long limit;
  };
  const Case cases[] = {
      {"ends before the end of the round", "read -r line; echo \"$line\"", kNoLimit},
      {"ends at once", "exit 0", kNoLimit},
      {"writes more than its limit", "while read -r line; do yes | head -c 100000; done",
       10000},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    vctool::ProgramSession session;
    START_SESSION(session, each.script, each.limit);
    std::string out;
    std::string errors;
    EXPECT_FALSE(session.Exchange("a\nb\nEND\n", "END", out, errors));
  }
}

TEST(ToolProgramSession, FinishGivesTheProgramsExitStatus) {
  vctool::ProgramSession session;
  START_SESSION(session, "while read -r line; do :; done; exit 3", kNoLimit);
  session.EndRequests();
  EXPECT_EQ(session.Finish(), 3);
  vctool::ProgramSession unstarted;
  EXPECT_EQ(unstarted.Finish(), -1);
}

// Several works, each in a sandbox of its own started before any reply
// is read: every reply comes back whole, in the works' order, from a
// process of its own, a failed one's status its own.
TEST(ToolRunInViews, EachWorkAnswersFromItsOwnSandboxInOrder) {
  std::vector<std::pair<vctool::ViewLayout, std::function<vctool::Reply()>>> works;
  for (int i = 0; i < 3; ++i) {
    works.emplace_back(vctool::ProgramView({}), [i] {
      return vctool::Reply{i == 1 ? 5 : 0, std::to_string(i) + " " + std::to_string(getpid()), "said " + std::to_string(i)};
    });
  }
  std::vector<vctool::Reply> replies = vctool::RunInViews(works);
  ASSERT_EQ(replies.size(), 3u);
  std::vector<std::string> pids;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const vctool::Reply& reply = replies[static_cast<size_t>(i)];
    if (reply.status == 2) GTEST_SKIP() << "no sandbox here: " << reply.err;
    EXPECT_EQ(reply.status, i == 1 ? 5 : 0);
    EXPECT_EQ(reply.err, "said " + std::to_string(i));
    ASSERT_EQ(reply.out.substr(0, 2), std::to_string(i) + " ");
    pids.push_back(reply.out.substr(2));
    EXPECT_NE(pids.back(), std::to_string(getpid()));
  }
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_NE(pids[1], pids[2]);
  EXPECT_NE(pids[0], pids[2]);
}

}  // namespace
}  // namespace vctool_test
