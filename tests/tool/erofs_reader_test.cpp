// The EROFS reader against fsck.erofs: images that mkfs.erofs makes of a
// folder built here, in each layout it writes, are extracted by fsck.erofs
// and every entry the extraction holds must read the same through the
// reader (kind, permission bits, size, bytes, link target, the folder's
// names), with the image at the start of a file and at 1 MiB into one.
// What the reader cannot read soundly, or does not read, it says so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/unique_fd.h"
#include "view/erofs_reader.h"

namespace vctool_test {
namespace {

namespace fs = std::filesystem;
using vctool::ErofsEntry;
using vctool::ErofsReader;

// Builds a sample tree in a temporary folder, has the shell run the EROFS tools on it, and walks
// the result beside ErofsReader. The fixture makes the tree before each test and removes it after;
// MakeImage must come before Extract, which works from the image. One test sends every layout
// through ExpectReadsAtEveryOffset, which runs ExpectSameAsExtraction once per offset. The other
// feeds the reader wrong calls and damaged or refused images, and ErrorOf turns what it throws
// into text to compare. Without the tools both tests are skipped.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool HasErofsTools() { return Shell("command -v mkfs.erofs >/dev/null && command -v fsck.erofs >/dev/null"); }

// The text must hold no single quote itself, since nothing is escaped.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The temporary stream is flushed and closed at the end of this statement, so the mode is set
  // after the last write. A write after chmod could clear a set-user bit such as that of 04751,
  // and chmod, unlike creation, is not subject to the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that LZ4 shrinks (words repeated) or cannot (noise), so that a
// compressed image holds both compressed and plain clusters.
std::string SomeBytes(size_t count, unsigned seed, bool compressible) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes;
  bytes.reserve(count);
  static const char* const kWords[] = {"<item name=\"", "value", "\"/>\n", "android.", "vendor", "0123"};
  while (bytes.size() < count) {
    if (compressible) {
      bytes += kWords[random() % 6];
    } else {
      bytes += static_cast<char>(random());
    }
  }
  // The last word may run past the count, so the surplus is cut off; a count of 0 never enters the
  // loop and gives an empty string.
  bytes.resize(count);
  return bytes;
}

// The folder of every case: sizes around block boundaries, links, nested
// folders, a folder whose entries span blocks, and several permissions.
class ToolErofsReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp and the test body is not run, but TearDown still is, with work_
    // empty.
    if (!HasErofsTools()) GTEST_SKIP() << "needs erofs-utils (scripts/install-deps.sh)";
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/veltocust-erofs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    tree_ = work_ / "tree";
    fs::create_directories(tree_ / "etc/nested/deeper");
    fs::create_directories(tree_ / "many");
    fs::create_directories(tree_ / "empty");
    unsigned seed = 1;
    // Sizes one below, at and one above one and two blocks of 4096 bytes, then 65553, which is 16
    // blocks and 17 bytes, so that tails of many lengths and no tail at all occur.
    for (size_t size : {0, 1, 100, 4095, 4096, 4097, 8191, 8192, 8193, 65536 + 17, 300000}) {
      for (bool compressible : {true, false}) {
        std::string name = (compressible ? "text-" : "noise-") + std::to_string(size);
        // Each file takes its own seed, so the bytes of one large file read in place of another's
        // do not pass as equal.
        WriteFile(tree_ / "etc" / name, SomeBytes(size, seed++, compressible), 0644);
      }
    }
    WriteFile(tree_ / "etc/nested/secret", "not for all\n", 0600);
    WriteFile(tree_ / "etc/nested/deeper/run.sh", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(tree_ / "etc/nested/deeper/odd", SomeBytes(5000, seed++, true), 04751);
    // The names take 30 to 32 bytes each, about 19,000 together, which is more than four 4096-byte
    // blocks before any entry headers. Sizes run from 0 to 4200 in steps of 700, so every seventh
    // file is empty and the largest just passes one block.
    for (int i = 0; i < 600; ++i) {
      WriteFile(tree_ / "many" / ("entry-with-a-longer-name-" + std::to_string(i) + ".xml"),
                SomeBytes(static_cast<size_t>(i % 7) * 700, seed++, true), 0644);
    }
    fs::create_symlink("text-1", tree_ / "etc/short-link");
    // A target of 1201 bytes (1000, the slash and 200), against the 6 bytes of the short link.
    fs::create_symlink(std::string(1000, 'x') + "/" + std::string(200, 'y'), tree_ / "etc/long-link");
    fs::create_symlink("../etc/nested/deeper", tree_ / "many/to-deeper");
    fs::create_symlink("/absolute/dangling", tree_ / "etc/nested/dangling");
    ASSERT_EQ(chmod((tree_ / "etc/nested").c_str(), 0750), 0);
    ASSERT_EQ(chmod((tree_ / "empty").c_str(), 0700), 0);
  }

  void TearDown() override {
    // An empty path means that SetUp made no folder, so there is nothing to remove.
    if (!work_.empty()) fs::remove_all(work_);
  }

  // The image mkfs.erofs makes with these options, and its extraction.
  fs::path MakeImage(const std::string& name, const std::string& options) {
    fs::path image = work_ / (name + ".img");
    // The options go in unquoted so that the shell splits them into words; -T0 gives every entry
    // the same fixed time. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(Shell("mkfs.erofs --quiet -T0 " + options + " " + Quoted(image) + " " + Quoted(tree_)))
        << options;
    return image;
  }

  fs::path Extract(const fs::path& image) {
    fs::path out = work_ / (image.stem().string() + ".out");
    EXPECT_TRUE(Shell("fsck.erofs --extract=" + Quoted(out) + " " + Quoted(image) + " >/dev/null 2>&1"));
    return out;
  }

  fs::path work_;
  fs::path tree_;
};

// Looks up one path component at a time, starting at the root; an empty path has no components and
// gives the root itself. A missing name throws, as there is no entry to return.
ErofsEntry At(const ErofsReader& reader, const fs::path& relative) {
  ErofsEntry entry = reader.Root();
  for (const fs::path& part : relative) {
    std::optional<ErofsEntry> next = reader.Lookup(entry, part.string());
    if (!next) throw std::runtime_error("no " + relative.string());
    entry = *next;
  }
  return entry;
}

// Every entry of the extraction, read through the reader.
void ExpectSameAsExtraction(const ErofsReader& reader, const fs::path& extracted, const fs::path& tree) {
  size_t compared = 0;
  std::vector<fs::path> folders = {fs::path()};
  while (!folders.empty()) {
    fs::path folder = folders.back();
    folders.pop_back();
    ErofsEntry folderEntry = At(reader, folder);
    std::set<std::string> listed;
    for (const auto& [name, entry] : reader.List(folderEntry)) {
      listed.insert(name);
      std::optional<ErofsEntry> looked = reader.Lookup(folderEntry, name);
      ASSERT_TRUE(looked) << (folder / name);
      // List and Lookup must lead to the same inode for a name.
      EXPECT_EQ(looked->nid, entry.nid) << (folder / name);
    }
    std::set<std::string> present;
    for (const fs::directory_entry& child : fs::directory_iterator(extracted / folder)) {
      std::string name = child.path().filename().string();
      present.insert(name);
      fs::path relative = folder / name;
      SCOPED_TRACE(relative.string());
      struct stat info;
      // lstat, so that a link is compared itself and a dangling one does not fail.
      ASSERT_EQ(lstat(child.path().c_str(), &info), 0);
      ErofsEntry entry = At(reader, relative);
      EXPECT_EQ(entry.mode & S_IFMT, info.st_mode & S_IFMT);
      // fsck.erofs sets a file's owner after its mode, which clears its
      // set-user and set-group bits; the reader gives the mode as stored,
      // which is the folder's the image was made of.
      struct stat source;
      ASSERT_EQ(lstat((tree / relative).c_str(), &source), 0);
      // For a file of mode 04751 the source tree supplies the expected 04751, whereas folders are
      // held to the extraction.
      EXPECT_EQ(entry.mode & 07777, (S_ISDIR(info.st_mode) ? info.st_mode : source.st_mode) & 07777);
      if (!S_ISLNK(info.st_mode)) {
        // The mask 01777 leaves out the set-user and set-group bits, so 04751 is compared here as
        // 0751.
        EXPECT_EQ(entry.mode & 01777, info.st_mode & 01777);
      }
      ++compared;
      if (S_ISDIR(info.st_mode)) {
        EXPECT_EQ(entry.kind, ErofsEntry::Kind::kFolder);
        folders.push_back(relative);
      } else if (S_ISLNK(info.st_mode)) {
        EXPECT_EQ(entry.kind, ErofsEntry::Kind::kLink);
        std::string target = fs::read_symlink(child.path()).string();
        EXPECT_EQ(reader.LinkTarget(entry), target);
        EXPECT_EQ(entry.size, target.size());
      } else {
        EXPECT_EQ(entry.kind, ErofsEntry::Kind::kFile);
        EXPECT_EQ(entry.size, static_cast<uint64_t>(info.st_size));
        // Caught here so that one unreadable file is recorded as a failure and the walk goes on to
        // the others.
        try {
          // The limit equals the size, so a file of exactly the allowed length must still be read.
          std::string bytes = reader.ReadFile(entry, /*maxBytes=*/entry.size);
          // Compared as a truth value so that a failure does not print up to 300000 bytes.
          EXPECT_TRUE(bytes == ReadWhole(child.path())) << "the bytes differ";
        } catch (const vctool::ErofsError& error) {
          ADD_FAILURE() << error.what();
        }
      }
    }
    EXPECT_EQ(listed, present) << folder;
    // directory_iterator leaves out "." and "..", so the sets above match only if List does too;
    // Lookup must not find them either.
    EXPECT_FALSE(reader.Lookup(folderEntry, "not-there"));
    EXPECT_FALSE(reader.Lookup(folderEntry, "."));
    EXPECT_FALSE(reader.Lookup(folderEntry, ".."));
  }
  // The tree holds 634 entries below its root, 601 of them in "many", so an empty or much
  // shortened extraction cannot pass.
  EXPECT_GT(compared, 600u);
}

// The image alone, and at 1 MiB into a file with other bytes around it.
void ExpectReadsAtEveryOffset(const fs::path& image, const fs::path& extracted, const fs::path& tree) {
  vctool::UniqueFd alone(open(image.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(alone);
  uint64_t length = fs::file_size(image);
  {
    SCOPED_TRACE("at offset 0");
    ExpectSameAsExtraction(ErofsReader(alone.get(), 0, length), extracted, tree);
  }
  fs::path padded = image.string() + ".padded";
  std::string bytes = ReadWhole(image);
  std::string around = SomeBytes(1 << 20, 99, false);
  // Noise on both sides means that a read which forgets the start offset, or runs past the image,
  // meets wrong bytes rather than zeros or the end of the file.
  std::ofstream(padded, std::ios::binary) << around << bytes << around;
  vctool::UniqueFd inside(open(padded.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(inside);
  SCOPED_TRACE("at offset 1 MiB");
  // The length stays that of the image, not of the padded file; the extraction of the plain image
  // serves both offsets.
  ExpectSameAsExtraction(ErofsReader(inside.get(), 1 << 20, length), extracted, tree);
}

// The name becomes the image's file name as well as the trace text, so it must be unique in the
// table; the options reach the mkfs.erofs command line as they stand.
struct Layout {
  const char* name;
  const char* options;
};

TEST_F(ToolErofsReader, EveryEntryReadsAsFsckExtractsIt) {
  const Layout layouts[] = {
      {"inline", ""},
      {"plain", "-Enoinline_data"},
      {"compact-inodes", "-Eforce-inode-compact"},
      {"extended-inodes", "-Eforce-inode-extended"},
      {"lz4", "-zlz4"},
      {"lz4hc", "-zlz4hc"},
      {"lz4hc-level", "-zlz4hc,12"},
      {"lz4-full-index", "-zlz4 -Elegacy-compress"},
      {"lz4hc-full-index", "-zlz4hc -Elegacy-compress -Eforce-inode-extended"},
      {"lz4-big-clusters", "-zlz4 -C65536"},
      {"lz4hc-big-clusters", "-zlz4hc -C16384"},
      {"lz4-tail-packed", "-zlz4 -Eztailpacking"},
      {"lz4hc-tail-packed-big", "-zlz4hc -C32768 -Eztailpacking"},
      {"lz4-short-extents", "-zlz4 --max-extent-bytes=8192"},
      {"lz4-uncompressed-inline", "-zlz4 -Enoinline_data"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::path image = MakeImage(layout.name, layout.options);
    ExpectReadsAtEveryOffset(image, Extract(image), tree_);
  }
}

// Unsupported is caught first so that it keeps its own prefix even where it is also an ErofsError.
// "none" means nothing was thrown; exceptions of other types pass through to the test.
std::string ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const vctool::ErofsUnsupported& unsupported) {
    return std::string("unsupported: ") + unsupported.what();
  } catch (const vctool::ErofsError& error) {
    return std::string("error: ") + error.what();
  }
  return "none";
}

TEST_F(ToolErofsReader, ABrokenOrUnreadImageIsSaidSo) {
  fs::path image = MakeImage("inline", "");
  std::string bytes = ReadWhole(image);
  vctool::UniqueFd fd(open(image.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ErofsReader reader(fd.get(), 0, bytes.size());
  ErofsEntry text = At(reader, "etc/text-4097");
  // One byte over the limit is refused, rather than cut to 4096 bytes.
  EXPECT_EQ(ErrorOf([&] { reader.ReadFile(text, 4096); }), "error: EROFS: a file of 4097 bytes, more than 4096");
  EXPECT_EQ(ErrorOf([&] { reader.ReadFile(reader.Root(), 1 << 20); }), "error: EROFS: inode " +
                std::to_string(reader.Root().nid) + " is not a file");
  EXPECT_EQ(ErrorOf([&] { reader.LinkTarget(text); }), "error: EROFS: inode " + std::to_string(text.nid) + " is not a link");
  EXPECT_EQ(ErrorOf([&] { reader.List(text); }), "error: EROFS: inode " + std::to_string(text.nid) + " is not a folder");
  // Cut short: the last blocks (a file's, or a folder's) lie past its end.
  {
    // The descriptor still reaches the whole file, so the reader has to refuse by the length it
    // was given, not by a short read.
    ErofsReader cut(fd.get(), 0, bytes.size() - 4096);
    std::string whatever = ErrorOf([&] {
      std::vector<fs::path> folders = {""};
      while (!folders.empty()) {
        fs::path folder = folders.back();
        folders.pop_back();
        for (const auto& [name, entry] : cut.List(At(cut, folder))) {
          if (entry.kind == ErofsEntry::Kind::kFolder) folders.push_back(folder / name);
          if (entry.kind == ErofsEntry::Kind::kFile) cut.ReadFile(entry, entry.size);
        }
      }
    });
    // Only the start of the message is fixed, because which entry first meets the cut depends on
    // how the image is laid out. Both "none" and "unsupported" fail here.
    EXPECT_EQ(whatever.rfind("error: EROFS: ", 0), 0u) << whatever;
  }
  // The superblock starts at byte 1024 and takes 128 bytes, so this length ends halfway through
  // it.
  EXPECT_EQ(ErrorOf([&] { ErofsReader(fd.get(), 0, 1024 + 64); }), "error: EROFS: no EROFS superblock");
  // Starting one byte late shifts everything, so the magic number is not where it is looked for;
  // the length drops by one to end where the file does.
  EXPECT_EQ(ErrorOf([&] { ErofsReader(fd.get(), 1, bytes.size() - 1); }), "error: EROFS: no EROFS superblock");

  // A byte changed under the checksum.
  fs::path changed = work_ / "changed.img";
  std::string patched = bytes;
  // Flipping a bit always changes the byte, and the name affects no other field, so only the
  // checksum can reveal it.
  patched[1024 + 64] ^= 1;  // the volume's name
  std::ofstream(changed, std::ios::binary) << patched;
  vctool::UniqueFd changedFd(open(changed.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ErrorOf([&] { ErofsReader(changedFd.get(), 0, patched.size()); }),
            "error: EROFS: the superblock's checksum is wrong");

  // Chunked files are left to fsck.erofs.
  fs::path chunked = MakeImage("chunked", "--chunksize=8192");
  vctool::UniqueFd chunkedFd(open(chunked.c_str(), O_RDONLY | O_CLOEXEC));
  // The constructor alone must refuse; no file is looked up first.
  EXPECT_EQ(ErrorOf([&] { ErofsReader(chunkedFd.get(), 0, fs::file_size(chunked)); }),
            "unsupported: EROFS: incompatible features 0x4");
}

}  // namespace
}  // namespace vctool_test
