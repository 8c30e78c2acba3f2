// What the reading in part writes to debugfs: the request file's exact
// text and the names it may carry. The reading of debugfs's answers is the
// debugfs_protocol fuzz target's (fuzz/debugfs_protocol_fuzzer.cpp), whose
// model prints its echoes from these same requests and so cannot see a
// request written wrong.
#include <string>

#include <gtest/gtest.h>

#include "view/debugfs_protocol.h"

namespace vctool_test {
namespace {

TEST(ToolDebugfsProtocol, TheRequestFileHoldsTheInodesThenTheCopiesOneALine) {
  vctool::DebugfsAsk ask;
  ask.inodes = {"/etc/xml", "/", "/etc"};
  ask.copies = {{"/etc/xml/b.xml", 3}, {"/etc/xml/a.xml", 4}};
  EXPECT_EQ(vctool::DebugfsRequestText(vctool::DebugfsRequests(ask)),
            "inode_dump /\n"
            "inode_dump /etc\n"
            "inode_dump /etc/xml\n"
            "rdump /etc/xml/b.xml /out/3\n"
            "rdump /etc/xml/a.xml /out/4\n");
  EXPECT_EQ(vctool::DebugfsRequestText(vctool::DebugfsRequests({})), "");
}

TEST(ToolDebugfsProtocol, ARequestCarriesOnlyNamesOfItsOwnBytes) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"a.xml", true}, {"x-y_Z.0", true}, {"+,=@:~", true}, {std::string(255, 'a'), true},
      {"", false}, {".", false}, {"..", false}, {std::string(256, 'a'), false},
      {"a b", false}, {"a\nrdump / /out/0", false}, {"a/b", false}, {"\"a\"", false},
      {"a\\b", false}, {"a\tb", false}, {"caf\xc3\xa9", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(vctool::PlainRequestName(each.name), each.plain);
  }
}

}  // namespace
}  // namespace vctool_test
