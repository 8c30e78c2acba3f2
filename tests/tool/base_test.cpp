// The tool's base room: the edges where a hand-written copy used to differ
// from the next (empty pieces, a link target longer than a first buffer,
// an early end told from a failed read, a descriptor closed exactly once).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace vctool_test {
namespace {

using vctool::UniqueFd;

// Split gives one piece more than there are separators, so the four colons of ":a::b:" make five
// pieces and an empty text still makes one empty piece. SplitWords treats a run of white space as
// one gap and drops empty words, so the same empty text gives none.
TEST(ToolBase, SplitKeepsEveryPieceAndSplitWordsNone) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;  // at ':'
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {"a", {"a"}, {"a"}},
      {"a:b", {"a", "b"}, {"a:b"}},
      {":a::b:", {"", "a", "", "b", ""}, {":a::b:"}},
      {" \t a  b\r\nc ", {" \t a  b\r\nc "}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vctool::Split(c.text, ':'), c.pieces) << '"' << c.text << '"';
    EXPECT_EQ(vctool::SplitWords(c.text), c.words) << '"' << c.text << '"';
  }
  EXPECT_TRUE(vctool::StartsWith("/vendor/etc", "/vendor"));
  EXPECT_FALSE(vctool::StartsWith("/vend", "/vendor"));
  EXPECT_TRUE(vctool::EndsWith("version.txt", ".txt"));
  // The text is shorter than the suffix (3 characters against 5), so the answer must be false
  // without looking before the text's start.
  EXPECT_FALSE(vctool::EndsWith("txt", "a.txt"));
}

// A folder holds its own path and what lies below it at a '/', never a
// name that only starts alike.
TEST(ToolBase, PathBelowTakesOnlyWhatLiesBelowTheFolder) {
  struct Case {
    const char* path;
    const char* folder;
    // No value means outside the folder; an empty string means the folder itself.
    std::optional<std::string> below;
  };
  // "/vendorx/a.xml" shares all seven characters of "/vendor", but an 'x' follows where a '/'
  // must. The root folder already ends in its '/', so "/a/b" gives "a/b".
  const Case cases[] = {
      {"/vendor/etc/a.xml", "/vendor", "etc/a.xml"}, {"/vendor", "/vendor", ""},
      {"/vendorx/a.xml", "/vendor", std::nullopt},   {"/odm/a.xml", "/vendor", std::nullopt},
      {"/vendor", "/vendor/etc", std::nullopt},      {"/a/b", "/", "a/b"},
      {"/", "/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vctool::PathBelow(c.path, c.folder), c.below) << c.path << " below " << c.folder;
  }
  // One '/' stands between the parts whether or not the folder brings its own, and an empty
  // remainder, as PathBelow gives for the folder itself, adds none.
  EXPECT_EQ(vctool::JoinedPath("/out/vendor", "etc/a.xml"), "/out/vendor/etc/a.xml");
  EXPECT_EQ(vctool::JoinedPath("/out/vendor/", "etc/a.xml"), "/out/vendor/etc/a.xml");
  EXPECT_EQ(vctool::JoinedPath("/out/vendor", ""), "/out/vendor");
}

TEST(ToolBase, LittleEndianReadersTakeTheLowByteFirst) {
  // Bytes of 0x80 and above stand in high and middle places, so a reader that sign-extended them
  // would spoil the bits above.
  const unsigned char bytes[] = {0x3a, 0xff, 0x26, 0xed, 0x01, 0x02, 0x03, 0x84};
  EXPECT_EQ(vctool::Little16(bytes), 0xff3au);
  EXPECT_EQ(vctool::Little32(bytes), 0xed26ff3au);
  EXPECT_EQ(vctool::Little64(bytes), 0x84030201ed26ff3aull);
}

class ToolBaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/veltocust-base-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + folder_ + "'").c_str()), 0); }
  std::string folder_;
};

TEST_F(ToolBaseFiles, ReadLinkReadsATargetOfAnyLength) {
  // readlink cuts a long target without an error, so lengths on both sides of 256 are tried. The
  // targets need not exist.
  for (size_t length : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{4000}}) {
    std::string target(length, 'x');
    std::string link = folder_ + "/link" + std::to_string(length);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(vctool::ReadLink(link).value_or("(none)"), target) << length;
  }
  errno = 0;
  EXPECT_FALSE(vctool::ReadLink(folder_ + "/absent"));
  EXPECT_EQ(errno, ENOENT);
  // A path that exists but is no link also gives no value; only errno tells it from an absent one.
  EXPECT_FALSE(vctool::ReadLink(folder_));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(ToolBaseFiles, ReadsAndWritesWholeAndTellsAnEndFromAFailure) {
  UniqueFd file(open((folder_ + "/f").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  ASSERT_EQ(vctool::WriteAll(file.get(), std::string_view("0123456789")), 0);
  ASSERT_EQ(vctool::WriteAllAt(file.get(), "AB", 2, 12), 0);  // a hole of two zeros before it
  char got[14];
  ASSERT_TRUE(vctool::ReadFullyAt(file.get(), got, sizeof(got), 0));
  EXPECT_EQ(std::string(got, sizeof(got)), std::string("0123456789\0\0AB", 14));
  // The stale value proves that ReadFullyAt clears errno itself: the file is 14 bytes long, so 3
  // bytes from offset 12 meet the end after 2.
  errno = EINTR;
  EXPECT_FALSE(vctool::ReadFullyAt(file.get(), got, 3, 12));
  EXPECT_EQ(errno, 0) << "an early end is no error";
  EXPECT_FALSE(vctool::ReadFullyAt(-1, got, 3, 0));
  EXPECT_EQ(errno, EBADF);

  // ReadAtMost reads from the descriptor's current position, which WriteAll moved. After the
  // rewind the first call takes 4 bytes and the second the remaining 10.
  ASSERT_EQ(lseek(file.get(), 0, SEEK_SET), 0);
  int readError = -1;
  EXPECT_EQ(vctool::ReadAtMost(file.get(), 4, &readError), "0123");
  EXPECT_EQ(readError, 0);
  EXPECT_EQ(vctool::ReadAtMost(file.get(), 100, &readError), std::string("456789\0\0AB", 10));
  UniqueFd folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(vctool::ReadAtMost(folder.get(), 100, &readError), "");
  EXPECT_EQ(readError, EISDIR) << "a folder read is a failure, not an empty file";
}

TEST_F(ToolBaseFiles, AWriteToAPipeWithoutReaderSaysWhy) {
  UniqueFd readEnd, writeEnd;
  ASSERT_EQ(vctool::MakePipe(readEnd, writeEnd), 0);
  EXPECT_NE(fcntl(readEnd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // This closes the pipe's only reader, which makes the write below fail with EPIPE.
  readEnd.reset();
  struct sigaction ignore {}, was {};
  // By default SIGPIPE would end the test program before WriteAll could return its error; the old
  // handling is put back afterwards.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &was), 0);
  EXPECT_EQ(vctool::WriteAll(writeEnd.get(), std::string_view("answer")), EPIPE);
  sigaction(SIGPIPE, &was, nullptr);
}

TEST_F(ToolBaseFiles, AFolderListingLeavesOutTheDotsAndClosesItself) {
  for (const char* name : {"a", "b", ".hidden"}) {
    ASSERT_EQ(mkdir((folder_ + "/" + name).c_str(), 0700), 0);
  }
  int descriptor = -1;
  {
    vctool::FolderListing listing = vctool::FolderListing::Open(folder_);
    ASSERT_TRUE(listing);
    // Kept as a plain number, to be probed once the listing is gone.
    descriptor = listing.fd();
    std::set<std::string> names;
    while (const dirent* entry = listing.Next()) names.insert(entry->d_name);
    EXPECT_EQ(names, (std::set<std::string>{".hidden", "a", "b"}));
    // Next gives null at the end as well as on a failure, so error() has to tell them apart.
    EXPECT_EQ(listing.error(), 0);
  }
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the listing's descriptor stayed open";

  vctool::FolderListing absent = vctool::FolderListing::Open(folder_ + "/absent");
  EXPECT_FALSE(absent);
  EXPECT_EQ(absent.error(), ENOENT);
  EXPECT_EQ(absent.Next(), nullptr);
  vctool::FolderListing file(UniqueFd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC)));
  EXPECT_FALSE(file);
  EXPECT_EQ(file.error(), ENOTDIR);
}

TEST(ToolBase, AUniqueFdClosesOnceAndGivesUpOnRelease) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    UniqueFd first(ends[0]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), ends[0]);
    // The descriptor moves back into an emptied object. At the end of the block second holds
    // nothing, and first alone closes it.
    first = std::move(second);
    EXPECT_EQ(first.get(), ends[0]);
  }
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1) << "not closed";
  UniqueFd kept(ends[1]);
  // After release the caller owns the descriptor, hence the close by hand at the end.
  EXPECT_EQ(kept.release(), ends[1]);
  EXPECT_FALSE(kept);
  EXPECT_NE(fcntl(ends[1], F_GETFD), -1) << "closed although released";
  close(ends[1]);
}

}  // namespace
}  // namespace vctool_test
