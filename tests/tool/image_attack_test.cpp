// Crafted partition images and caches: an image is read, never trusted.
// Whatever an image holds, no file of the host is written or shown, the
// answer is right or the refusal names the cause, and nothing is left in
// the cache but finished entries. These run outside the fake device root,
// as the other image tests do.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <ext2fs/ext2fs.h>
#include <gtest/gtest.h>

#include "super_image_maker.h"
#include "tool_runner.h"

extern char** environ;

namespace vctool_test {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveImageTools() {
  return Shell("command -v mke2fs") && Shell("command -v mkfs.erofs") && Shell("command -v dump.erofs") &&
         Shell("command -v debugfs") && Shell("command -v fsck.erofs");
}

#define REQUIRE_IMAGE_TOOLS()                                                                       \
  if (!HaveImageTools()) {                                                                          \
    GTEST_SKIP() << "needs e2fsprogs and erofs-utils (scripts/install-deps.sh)"; \
  }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The host's own file that no image may change or show.
struct Marker {
  std::string path;
  std::string content = "HOST-SECRET-7f3a\n";
  struct stat before {};
  explicit Marker(const std::string& where) : path(where) {
    WriteFile(path, content);
    EXPECT_EQ(lstat(path.c_str(), &before), 0);
  }
  void ExpectUntouched() const {
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << path;
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
};

struct Fixture {
  DeviceImage device;
  DeviceImage work;
  Fixture() { device.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/system/etc:/vendor/etc:/data/cota"); }
  std::string Path(const std::string& name) const { return work.path() + "/" + name; }
  std::string Cache() const { return Path("cache/veltocust"); }
  RunOptions Options() const {
    RunOptions options;
    options.env = {"XDG_CACHE_HOME=" + Path("cache")};
    return options;
  }
  ToolRun Ask(const std::vector<std::string>& args) const { return RunTool(args, Options()); }
  // Every entry of the cache is a finished one: no unfinished extraction
  // and nothing an image put there.
  void ExpectOnlyFinishedEntries() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Cache(), error)) {
      std::string name = entry.path().filename();
      EXPECT_NE(name.rfind(".partial-", 0), 0u) << "left in the cache: " << name;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path() / "kind"))) << name;
      // A memo of a reading in part holds its record and the memo, no tree.
      bool memo = name.size() > 5 && name.compare(name.size() - 5, 5, "-memo") == 0;
      const char* held = memo ? "memo" : "tree";
      if (memo) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path() / held))) << name;
      } else {
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(entry.path() / held))) << name;
      }
      for (const auto& inside : std::filesystem::directory_iterator(entry.path())) {
        std::string part = inside.path().filename();
        EXPECT_TRUE(part == "kind" || part == held) << "an entry holds " << part;
      }
    }
  }
};

// A refusal is one line and status 2; an answer is status 0 with the copy.
void ExpectAnsweredOrRefused(const ToolRun& run, const std::string& answer) {
  if (run.status == 0) {
    EXPECT_EQ(run.out, answer);
    return;
  }
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("veltocust: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

// Replaces the one occurrence of from (of the same length) in the file.
void Patch(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadFile(path);
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << from << " twice in " << path;
  bytes.replace(at, from.size(), to);
  WriteFile(path, bytes);
}

// An EROFS image keeps a checksum of its superblock when feature bit 0 is
// set; a patched image goes without.
void DropEroFsChecksum(const std::string& path) {
  std::string bytes = ReadFile(path);
  bytes[1024 + 8] = static_cast<char>(bytes[1024 + 8] & ~1);
  WriteFile(path, bytes);
}

void MakeExt4(const std::string& tree, const std::string& image) {
  // Without checksums of the folders, so that a name can be patched.
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -O ^metadata_csum,^dir_index -d " + tree + " " + image + " 8M"));
}

void MakeEroFs(const std::string& tree, const std::string& image) {
  ASSERT_TRUE(Shell("mkfs.erofs --quiet " + image + " " + tree));
}

// An ext4 vendor partition of one file, etc/xml/a.xml.
std::string VendorImage(const Fixture& f) {
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  std::string image = f.Path("vendor.img");
  MakeExt4(tree.path(), image);
  return image;
}

// An entry named "../kind" (or "../tree"), a link to the host's marker: an
// extraction that wrote it beside its output would let the tool write
// through it.
TEST(ToolImageAttack, AnEntryNamedDotDotNeverReachesOutsideItsFolder) {
  REQUIRE_IMAGE_TOOLS();
  for (const char* format : {"ext4", "EROFS"}) {
    for (const char* name : {"kind", "tree"}) {
      SCOPED_TRACE(std::string(format) + " ../" + name);
      Fixture f;
      Marker marker(f.Path("marker"));
      DeviceImage tree;
      tree.Write("etc/xml/a.xml", "vendor");
      tree.Link(std::string("..X") + name, marker.path);
      std::string image = f.Path("crafted.img");
      if (std::string(format) == "ext4") {
        MakeExt4(tree.path(), image);
      } else {
        MakeEroFs(tree.path(), image);
        DropEroFsChecksum(image);
      }
      Patch(image, std::string("..X") + name, std::string("../") + name);
      ToolRun run = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "find", "xml/a.xml"});
      ExpectAnsweredOrRefused(run, "/vendor/etc/xml/a.xml\n");
      ToolRun again = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "cat", "xml/a.xml"});
      EXPECT_EQ(again.out.find(marker.content), std::string::npos) << again.out;
      marker.ExpectUntouched();
      f.ExpectOnlyFinishedEntries();
    }
  }
}

struct Renaming {
  std::string from;
  std::string to;
  bool done = false;
};

int RenameEntry(struct ext2_dir_entry* entry, int, int, char*, void* data) {
  Renaming& renaming = *static_cast<Renaming*>(data);
  std::string name(entry->name, static_cast<size_t>(ext2fs_dirent_name_len(entry)));
  if (entry->inode == 0 || name != renaming.from) return 0;
  std::memcpy(entry->name, renaming.to.data(), renaming.to.size());
  renaming.done = true;
  return DIRENT_CHANGED | DIRENT_ABORT;
}

// Gives the entry from of folder in the ext4 image the name to (as long),
// in place, as a hostile tool would: through libext2fs, which writes the
// folder block's checksum anew, so that nothing but the name is wrong.
void RenameInExt4(const std::string& image, const std::string& folder, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  ext2_filsys fs = nullptr;
  ASSERT_EQ(ext2fs_open(image.c_str(), EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs), 0);
  ext2_ino_t inode = 0;
  ASSERT_EQ(ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, folder.c_str(), &inode), 0) << folder;
  Renaming renaming{from, to};
  EXPECT_EQ(ext2fs_dir_iterate(fs, inode, 0, nullptr, RenameEntry, &renaming), 0);
  EXPECT_TRUE(renaming.done) << from << " in " << folder;
  ASSERT_EQ(ext2fs_close_free(&fs), 0);
}

// An entry whose name holds '/' was written by debugfs and fsck.erofs as
// a path through other folders: one forged an existing file, another
// planted a new one; one holding a NUL was cut there and overwrote its
// neighbour, as the second of two entries of one name did. The device
// reads none of them at those paths, nor did the reading in part: every
// command refuses the image alike, in one line that names the folder and
// the entry, and nothing is left in the cache.
TEST(ToolImageAttack, ANameHoldingASlashOrANulIsRefusedByEveryCommand) {
  REQUIRE_IMAGE_TOOLS();
  struct Forgery {
    const char* folder;
    const char* made;     // the name the tree is made with
    const char* patched;  // what it becomes in the image, as long
    const char* asked;    // the PATH the one-path questions ask about
    const char* said;     // what the refusal says of the folder
  };
  const Forgery kForgeries[] = {
      {"/etc", "xmlXdemo.xml", "xml/demo.xml", "xml/demo.xml", "holds an entry whose name holds '/' (\"xml/demo.xml\")"},
      {"/etc", "xmlXnew.xml", "xml/new.xml", "xml/new.xml", "holds an entry whose name holds '/' (\"xml/new.xml\")"},
      {"/etc/xml", "demo.xmlYz", "demo.xml\0z", "xml/demo.xml",
       "holds an entry whose name holds a NUL byte (\"demo.xml\\x00z\")"},
      {"/etc/xml", "demo.xmY", "demo.xml", "xml/demo.xml", "holds two entries named \"demo.xml\""},
  };
  for (const char* format : {"ext4", "ext4 with checksums", "EROFS"}) {
    for (const Forgery& forgery : kForgeries) {
      std::string patched(forgery.patched, std::strlen(forgery.made));
      SCOPED_TRACE(std::string(format) + " " + forgery.made);
      Fixture f;
      DeviceImage tree;
      tree.Write("etc/xml/demo.xml", "real\n");
      // Sorted after the forgery, so that an EROFS name holding a NUL is not the last of its block.
      tree.Write("etc/xml/zz.xml", "after\n");
      tree.Write(std::string(forgery.folder).substr(1) + "/" + forgery.made, "FORGED\n");
      std::string image = f.Path("forged.img");
      if (std::string(format) == "EROFS") {
        MakeEroFs(tree.path(), image);
        DropEroFsChecksum(image);
        Patch(image, forgery.made, patched);
      } else {
        if (std::string(format) == "ext4") MakeExt4(tree.path(), image);
        else ASSERT_TRUE(Shell("mke2fs -q -t ext4 -O metadata_csum -d " + tree.path() + " " + image + " 8M"));
        RenameInExt4(image, forgery.folder, forgery.made, patched);
      }
      std::string bytes = ReadFile(image);
      std::string refusal = "veltocust: --image /vendor=" + image + ": a corrupt " +
                            (std::string(format) == "EROFS" ? "EROFS" : "ext4") + " image: the folder " + forgery.folder +
                            " " + forgery.said + "\n";
      // Whole-device questions first: they extracted the image, and the
      // one-path questions then read what they had written.
      for (const std::vector<std::string>& question : std::vector<std::vector<std::string>>{
               {"delta"}, {"lint"}, {"cat", forgery.asked}, {"find", forgery.asked}}) {
        SCOPED_TRACE(question[0]);
        std::vector<std::string> args{"--root", f.device.path(), "--image", "/vendor=" + image};
        args.insert(args.end(), question.begin(), question.end());
        ToolRun run = f.Ask(args);
        EXPECT_EQ(run.err, refusal);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
          ADD_FAILURE() << "left in the cache: " << entry.path();
        }
      }
      EXPECT_EQ(ReadFile(image), bytes) << "the image was written";
    }
  }
}

// An ext4 image reaches the extraction raw, out of an Android sparse one
// or out of a super image too: each way, its names are read first.
TEST(ToolImageAttack, ANameHoldingASlashIsRefusedInsideSparseAndSuperImages) {
  REQUIRE_IMAGE_TOOLS();
  if (!Shell("command -v img2simg") || !Shell("command -v simg2img")) {
    GTEST_SKIP() << "needs android-sdk-libsparse-utils (scripts/install-deps.sh)";
  }
  Fixture f;
  DeviceImage tree;
  tree.Write("etc/xml/demo.xml", "real\n");
  tree.Write("etc/xmlXdemo.xml", "FORGED\n");
  std::string raw = f.Path("vendor.img");
  MakeExt4(tree.path(), raw);
  RenameInExt4(raw, "/etc", "xmlXdemo.xml", "xml/demo.xml");
  std::string sparse = f.Path("vendor.sparse");
  ASSERT_TRUE(Shell("img2simg " + raw + " " + sparse));
  std::string super = f.Path("super.img");
  ASSERT_EQ(WriteSuperImage(super, {{"vendor", raw}}, 1), "");
  const std::string cause = ": a corrupt ext4 image: the folder /etc holds an entry whose name holds '/' (\"xml/demo.xml\")\n";
  struct Way {
    std::vector<std::string> view;
    std::string said;
  };
  const Way kWays[] = {
      {{"--root", f.device.path(), "--image", "/vendor=" + sparse}, "veltocust: --image /vendor=" + sparse + cause},
      {{"--image", super}, "veltocust: --image " + super + ", partition vendor" + cause},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.view.back());
    for (const char* question : {"delta", "cat"}) {
      std::vector<std::string> args = way.view;
      args.push_back(question);
      if (std::string(question) == "cat") args.push_back("xml/demo.xml");
      ToolRun run = f.Ask(args);
      EXPECT_EQ(run.err, way.said);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
    }
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
    ADD_FAILURE() << "left in the cache: " << entry.path();
  }
}

// Links into folder of the ext4 image an entry name, of file type dir, to
// the inode at target, as a hostile tool would: through libext2fs.
void LinkFolderInExt4(const std::string& image, const std::string& folder, const std::string& name,
                      const std::string& target) {
  ext2_filsys fs = nullptr;
  ASSERT_EQ(ext2fs_open(image.c_str(), EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs), 0);
  ext2_ino_t into = 0;
  ext2_ino_t inode = 0;
  ASSERT_EQ(ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, folder.c_str(), &into), 0) << folder;
  ASSERT_EQ(ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, target.c_str(), &inode), 0) << target;
  EXPECT_EQ(ext2fs_link(fs, into, name.c_str(), inode, EXT2_FT_DIR), 0);
  ASSERT_EQ(ext2fs_close_free(&fs), 0);
}

// The nid dump.erofs gives the entry at path of the EROFS image, or "".
std::string EroFsNid(const std::string& image, const std::string& path) {
  RunOptions options;
  ToolRun run = RunProgram({"dump.erofs", "--path=" + path, image}, options);
  size_t at = run.out.find("NID: ");
  if (at == std::string::npos) return "";
  return run.out.substr(at + 5, run.out.find_first_not_of("0123456789", at + 5) - at - 5);
}

std::string Little64(unsigned long long value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Points the entry of the EROFS image that names the regular file at file
// to the folder at target instead, with file type dir: twelve bytes, the
// nid, the name's offset, the type (1, a file, becomes 2) and a zero.
void PointEroFsEntryAt(const std::string& image, const std::string& file, const std::string& target) {
  std::string fileNid = EroFsNid(image, file);
  std::string targetNid = EroFsNid(image, target);
  ASSERT_NE(fileNid, "") << file;
  ASSERT_NE(targetNid, "") << target;
  std::string bytes = ReadFile(image);
  std::string nid = Little64(std::stoull(fileNid));
  size_t found = std::string::npos;
  for (size_t at = bytes.find(nid); at != std::string::npos; at = bytes.find(nid, at + 1)) {
    if (at + 12 > bytes.size() || bytes[at + 10] != 1 || bytes[at + 11] != 0) continue;
    ASSERT_EQ(found, std::string::npos) << "two entries may name " << file;
    found = at;
  }
  ASSERT_NE(found, std::string::npos) << "no entry names " << file;
  bytes.replace(found, 8, Little64(std::stoull(targetNid)));
  bytes[found + 10] = 2;
  WriteFile(image, bytes);
}

// A folder reached twice was extracted below each of its names: a loop
// until debugfs ran into the host's limit on a path (and was blamed on
// the host, in a line of 10 KB), while the reading in part answered paths
// through it. The names walk reads every folder once: an entry naming an
// ancestor or any folder it has read makes the image corrupt, in the same
// one line for every question.
TEST(ToolImageAttack, AFolderReachedTwiceIsRefusedByEveryCommand) {
  REQUIRE_IMAGE_TOOLS();
  struct Loop {
    const char* what;
    const char* target;  // the folder it names
    const char* said;    // what the refusal says after "the folder /etc/xml holds an entry "
    const char* eroFsSaid;  // the same, where EROFS differs: its entries are sorted, the one linked in is last in ext4
  };
  const Loop kLoops[] = {
      {"a loop to the root", "/", "\"x.xml\" naming the folder / again", nullptr},
      {"a loop to its parent", "/etc", "\"x.xml\" naming the folder /etc again", nullptr},
      {"a folder of two names", "/etc/xml/y", "\"x.xml\" naming the folder /etc/xml/y again",
       "\"y\" naming the folder /etc/xml/x.xml again"},
  };
  for (const char* format : {"ext4", "EROFS"}) {
    for (const Loop& loop : kLoops) {
      SCOPED_TRACE(std::string(format) + " " + loop.what);
      Fixture f;
      DeviceImage tree;
      tree.Write("etc/xml/demo.xml", "real\n");
      tree.Write("etc/xml/y/deep.xml", "deep\n");
      bool ext4 = std::string(format) == "ext4";
      if (!ext4) tree.Write("etc/xml/x.xml", "a file\n");
      std::string image = f.Path("looped.img");
      if (ext4) {
        MakeExt4(tree.path(), image);
        LinkFolderInExt4(image, "/etc/xml", "x.xml", loop.target);
      } else {
        MakeEroFs(tree.path(), image);
        DropEroFsChecksum(image);
        PointEroFsEntryAt(image, "/etc/xml/x.xml", loop.target);
      }
      std::string bytes = ReadFile(image);
      std::string refusal = "veltocust: --image /vendor=" + image + ": a corrupt " + format +
                            " image: the folder /etc/xml holds an entry " +
                            (!ext4 && loop.eroFsSaid != nullptr ? loop.eroFsSaid : loop.said) + "\n";
      // The one-path questions first, while the cache is empty: for ext4
      // they are answered by the reading in part.
      for (const std::vector<std::string>& question : std::vector<std::vector<std::string>>{
               {"find", "xml/x.xml/etc/xml/demo.xml"}, {"cat", "xml/demo.xml"}, {"matrix"}, {"find", "xml/demo.xml"}}) {
        SCOPED_TRACE(question.back());
        std::vector<std::string> args{"--root", f.device.path(), "--image", "/vendor=" + image};
        args.insert(args.end(), question.begin(), question.end());
        ToolRun run = f.Ask(args);
        EXPECT_EQ(run.err, refusal);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
          ADD_FAILURE() << "left in the cache: " << entry.path();
        }
      }
      EXPECT_EQ(ReadFile(image), bytes) << "the image was written";
    }
  }
}

// A tree whose paths outgrow the host's limit (18 folders of 250-byte
// names) stops debugfs with a line that quotes the whole path: the
// refusal names the host's limit and quotes the start of that line only,
// so that no message of the tool is a line of kilobytes.
TEST(ToolImageAttack, AProgramsLongLineIsCutInTheRefusal) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  // Made from descriptors: the whole path is too long for the host's calls too.
  int folder = open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (char letter = 'a'; letter < 'a' + 18; ++letter) {
    std::string name(250, letter);
    ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
    int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    ASSERT_GE(below, 0);
    folder = below;
  }
  int file = openat(folder, "deep.xml", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(folder);
  ASSERT_GE(file, 0);
  close(file);
  std::string image = f.Path("deep.img");
  MakeExt4(tree.path(), image);
  ToolRun run = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "delta"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  std::string start = "veltocust: --image /vendor=" + image +
                      ": a name too long for the cache's file system (debugfs: rdump: File name too long ";
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_LE(run.err.size(), start.size() + 200) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() < 5 ? 0 : run.err.size() - 5), "...)\n") << run.err;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
    ADD_FAILURE() << "left in the cache: " << entry.path();
  }
}

// The tool reads EROFS folders as mkfs.erofs stores them, flat: one stored
// otherwise is refused, never passed unread to fsck.erofs, which would
// write names the tool has not seen.
TEST(ToolImageAttack, AnEroFsFolderStoredOtherThanFlatIsRefused) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  std::string image = f.Path("compressed.img");
  MakeEroFs(tree.path(), image);
  std::string bytes = ReadFile(image);
  auto little = [&bytes](size_t at, int count) {
    unsigned long long value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  size_t root = (little(1024 + 40, 4) << static_cast<unsigned char>(bytes[1024 + 12])) + little(1024 + 14, 2) * 32;
  // The root's layout (bits 1 to 3 of its format): 1, compressed.
  bytes[root] = static_cast<char>((bytes[root] & ~0x0e) | 0x02);
  bytes[1024 + 8] = static_cast<char>(bytes[1024 + 8] & ~1);
  WriteFile(image, bytes);
  for (const char* question : {"delta", "dirs"}) {
    ToolRun run = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, question});
    EXPECT_EQ(run.err, "veltocust: --image /vendor=" + image +
                           ": a corrupt EROFS image: the folder / is stored compressed or in chunks, which the tool "
                           "does not read\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
  }
  f.ExpectOnlyFinishedEntries();
}

// An EROFS image whose root inode is a link to "/": its tree must never
// become the host's root.
TEST(ToolImageAttack, ARootInodeThatLinksToTheHostsRootIsRefused) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  Marker marker(f.Path("marker"));
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  tree.Link("rootlink", "/");
  std::string image = f.Path("root.img");
  MakeEroFs(tree.path(), image);
  RunOptions options;
  ToolRun dump = RunProgram({"dump.erofs", "--path=/rootlink", image}, options);
  size_t at = dump.out.find("NID: ");
  ASSERT_NE(at, std::string::npos) << dump.out << dump.err;
  unsigned nid = static_cast<unsigned>(std::stoul(dump.out.substr(at + 5)));
  std::string bytes = ReadFile(image);
  bytes[1024 + 8] = static_cast<char>(bytes[1024 + 8] & ~1);
  bytes[1024 + 14] = static_cast<char>(nid & 0xff);
  bytes[1024 + 15] = static_cast<char>(nid >> 8);
  WriteFile(image, bytes);
  std::string relative = marker.path.substr(1);  // the marker's path below "/", as a PATH of the view
  for (const std::string& question : {std::string("dirs"), std::string("cat")}) {
    std::vector<std::string> args{"--root", f.device.path(), "--image", "/vendor=" + image, question};
    if (question == "cat") args.push_back(relative);
    ToolRun run = f.Ask(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("a corrupt EROFS image"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(marker.content), std::string::npos);
  }
  marker.ExpectUntouched();
  f.ExpectOnlyFinishedEntries();
}

// Links to the host's files resolve inside the view: with --root, and
// without it, where the view holds only what is mapped.
TEST(ToolImageAttack, AbsoluteLinksNeverShowTheHostsFiles) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  Marker marker(f.Path("marker"));
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  tree.Link("etc/xml/s.xml", marker.path);
  tree.Link("etc/xml/env.xml", "/proc/self/environ");
  std::string image = f.Path("links.img");
  MakeExt4(tree.path(), image);
  const std::vector<std::vector<std::string>> views = {
      {"--root", f.device.path(), "--image", "/vendor=" + image},
      {"--image", "/vendor=" + image},
      {"--map", "/vendor=" + tree.path()},
      {"--map", "/system/etc=" + tree.path() + "/etc", "--image", "/vendor=" + image},
  };
  for (const std::vector<std::string>& view : views) {
    SCOPED_TRACE(view.back());
    for (const std::vector<std::string>& question :
         {std::vector<std::string>{"cat", "--all", "xml/s.xml"}, {"cat", "xml/env.xml"}, {"delta", "--diff"},
          {"find", "xml/a.xml"}}) {
      std::vector<std::string> args = view;
      args.insert(args.end(), question.begin(), question.end());
      ToolRun run = f.Ask(args);
      EXPECT_EQ(run.out.find(marker.content), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("XDG_CACHE_HOME"), std::string::npos) << run.out;
      if (question[0] == "find") {
        EXPECT_EQ(run.out, "/vendor/etc/xml/a.xml\n") << run.err;
        EXPECT_EQ(run.status, 0);
      }
    }
  }
  marker.ExpectUntouched();
}

// Two images of the same size and modification time that differ only in
// the middle: each answers with its own files.
TEST(ToolImageAttack, LookAlikeImagesAreToldApart) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage first;
  DeviceImage second;
  first.Write("etc/xml/a.xml", "hostile\n");
  second.Write("etc/xml/a.xml", "benign!\n");
  std::string one = f.Path("one.img");
  std::string two = f.Path("two.img");
  MakeExt4(first.path(), one);
  // The same image, but for the file's bytes in the middle.
  std::filesystem::copy_file(one, two);
  Patch(two, "hostile\n", "benign!\n");
  ASSERT_TRUE(Shell("touch -r " + one + " " + two));
  ToolRun hostile = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + one, "cat", "xml/a.xml"});
  EXPECT_EQ(hostile.out, "# /vendor/etc/xml/a.xml\nhostile\n") << hostile.err;
  ToolRun benign = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + two, "cat", "xml/a.xml"});
  EXPECT_EQ(benign.out, "# /vendor/etc/xml/a.xml\nbenign!\n") << benign.err;
  // An image written again in place is a new one too.
  WriteFile(two, ReadFile(one));
  ASSERT_TRUE(Shell("touch -r " + one + " " + two));
  ToolRun rewritten = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + two, "cat", "xml/a.xml"});
  EXPECT_EQ(rewritten.out, "# /vendor/etc/xml/a.xml\nhostile\n") << rewritten.err;
}

struct timespec ChangeTime(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_ctim;
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Until a file changed now gets a later change time than path's: the
// clock the kernel stamps files with ticks coarsely.
void AwaitLaterChangeTime(const std::string& path, const std::string& scratch) {
  struct timespec then = ChangeTime(path);
  for (;;) {
    WriteFile(scratch, "tick");
    if (Before(then, ChangeTime(scratch))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SetModificationTime(const std::string& path, const struct timespec& when) {
  struct timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An image the cache holds, changed as a hostile hand would have it look
// the same: other bytes written in place or a copy renamed over it, its
// modification time put back, or set anew, or its size changed. Whatever
// part of the file's identity moved (its inode, size, modification time,
// or its change time alone, which nobody can set), the next question
// answers from the new bytes, never from the cache's tree of the old ones.
TEST(ToolImageAttack, AnImageChangedInAnyPartOfItsIdentityIsExtractedAnew) {
  REQUIRE_IMAGE_TOOLS();
  struct Change {
    const char* what;
    bool copy;                 // a new file renamed over the image, not the image written in place
    long long extraBytes;      // appended past the file system's end
    long long modifiedLater;   // seconds added to the modification time put back
  };
  const Change kChanges[] = {
      {"the change time alone", false, 0, 0},
      {"a copy at another inode", true, 0, 0},
      {"another size", false, 4096, 0},
      {"another modification time", false, 0, 1},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    Fixture f;
    DeviceImage tree;
    tree.Write("etc/xml/a.xml", "before\n");
    std::string image = f.Path("vendor.img");
    MakeExt4(tree.path(), image);
    std::string changed = ReadFile(image);
    size_t at = changed.find("before\n");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 7, "after!\n");
    changed.append(static_cast<size_t>(change.extraBytes), '\0');
    // A whole-device question puts the image in the cache.
    ToolRun extract = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    std::vector<std::string> question{"--root", f.device.path(), "--image", "/vendor=" + image, "-v", "cat", "xml/a.xml"};
    ToolRun cached = f.Ask(question);
    EXPECT_EQ(cached.out, "# /vendor/etc/xml/a.xml\nbefore\n");
    ASSERT_NE(cached.err.find(", from the cache "), std::string::npos) << cached.err;
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    AwaitLaterChangeTime(image, f.Path("tick"));
    if (change.copy) {
      WriteFile(f.Path("copy.img"), changed);
      std::filesystem::rename(f.Path("copy.img"), image);
    } else {
      std::fstream written(image, std::ios::binary | std::ios::in | std::ios::out);
      written << changed;
    }
    struct timespec modified = before.st_mtim;
    modified.tv_sec += change.modifiedLater;
    SetModificationTime(image, modified);
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, change.copy);
    EXPECT_EQ(after.st_size != before.st_size, change.extraBytes != 0);
    EXPECT_EQ(after.st_mtim.tv_sec != before.st_mtim.tv_sec, change.modifiedLater != 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ToolRun again = f.Ask(question);
    EXPECT_EQ(again.out, "# /vendor/etc/xml/a.xml\nafter!\n") << again.err;
    EXPECT_EQ(again.err.find(", from the cache "), std::string::npos) << again.err;
    EXPECT_EQ(again.status, 0);
  }
}

// A cache another user could write is refused, and so is an entry that is
// not as the tool left it.
TEST(ToolImageAttack, ACacheThatIsNotTheCallersOwnIsRefused) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = VendorImage(f);
  std::vector<std::string> question{"--root", f.device.path(), "--image", "/vendor=" + image, "find", "xml/a.xml"};
  // A whole-device question extracts (one about a path reads the image in part).
  ToolRun first = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"});
  ASSERT_EQ(first.status, 0) << first.err;

  // The entry's tree replaced by a link to a folder of anyone's choosing.
  std::filesystem::path entry = *std::filesystem::directory_iterator(f.Cache());
  std::filesystem::rename(entry / "tree", entry / "old-tree");
  std::filesystem::create_directory_symlink(f.device.path(), entry / "tree");
  ToolRun replaced = f.Ask(question);
  EXPECT_EQ(replaced.err, "veltocust: the cache entry " + entry.string() +
                              " is not as the tool left it (its tree is not a folder of this user's): run veltocust "
                              "cache clean\n");
  EXPECT_EQ(replaced.status, 2);
  std::filesystem::remove(entry / "tree");
  std::filesystem::rename(entry / "old-tree", entry / "tree");

  // Writable by its group or by others, each alone: either lets another user put a tree in it.
  for (auto [mode, who] : {std::pair{"0777", "its group and others"}, {"0720", "its group"}, {"0702", "others"}}) {
    SCOPED_TRACE(mode);
    std::filesystem::permissions(f.Cache(), std::filesystem::perms(std::stoi(mode, nullptr, 8)));
    ToolRun open = f.Ask(question);
    EXPECT_EQ(open.err, "veltocust: the cache folder " + f.Cache() + " is writable by " + who + " (mode " + mode +
                            "): refused; make it the caller's alone (chmod go-w) or clean it\n");
    EXPECT_EQ(open.status, 2);
  }
  std::filesystem::permissions(f.Cache(), std::filesystem::perms(0700));

  if (geteuid() != 0) GTEST_SKIP() << "not root: a cache folder of another user needs chown";
  ASSERT_EQ(chown(f.Cache().c_str(), 65534, 65534), 0);
  ToolRun foreign = f.Ask(question);
  EXPECT_EQ(foreign.err, "veltocust: the cache folder " + f.Cache() +
                             " belongs to uid 65534, not to this user (uid 0): refused; set XDG_CACHE_HOME to a "
                             "folder of your own\n");
  EXPECT_EQ(foreign.status, 2);
}

// An image of many empty files costs little room but as many inodes of the
// host: an extraction is bounded in files, and says so.
TEST(ToolImageAttack, AnExtractionIsBoundedInFiles) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  for (int folder = 0; folder < 10; ++folder) {
    std::string path = tree.path() + "/etc/many" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 1000; ++file) std::ofstream(path + "/" + std::to_string(file) + ".xml");
  }
  for (const char* format : {"ext4", "EROFS"}) {
    SCOPED_TRACE(format);
    std::string image = f.Path(std::string("many-") + format + ".img");
    if (std::string(format) == "ext4") {
      ASSERT_TRUE(Shell("mke2fs -q -t ext4 -N 12000 -d " + tree.path() + " " + image + " 32M"));
    } else {
      MakeEroFs(tree.path(), image);
    }
    RunOptions options = f.Options();
    options.env.push_back("VELTOCUST_IMAGE_MAX_FILES=2000");
    ToolRun run = RunTool({"--root", f.device.path(), "--image", "/vendor=" + image, "dirs"}, options);
    EXPECT_EQ(run.err, "veltocust: --image /vendor=" + image +
                           ": it holds more than 2000 files, the bound on one extraction (VELTOCUST_IMAGE_MAX_FILES "
                           "sets another)\n");
    EXPECT_EQ(run.status, 2);
    f.ExpectOnlyFinishedEntries();
    options.env.back() = "VELTOCUST_IMAGE_MAX_FILES=20000";
    ToolRun allowed = RunTool({"--root", f.device.path(), "--image", "/vendor=" + image, "find", "many3/999.xml"}, options);
    EXPECT_EQ(allowed.out, "/vendor/etc/many3/999.xml\n") << allowed.err;
  }
}

// Setuid and setgid bits of the image stay out of the cache.
TEST(ToolImageAttack, SetuidAndSetgidBitsStayOutOfTheCache) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  tree.Write("bin/su", "not really");
  ASSERT_EQ(chmod((tree.path() + "/bin/su").c_str(), 06755), 0);
  ASSERT_EQ(chmod((tree.path() + "/bin").c_str(), 02755), 0);
  for (const char* format : {"ext4", "EROFS"}) {
    SCOPED_TRACE(format);
    std::string image = f.Path(std::string("su-") + format + ".img");
    if (std::string(format) == "ext4") MakeExt4(tree.path(), image);
    else MakeEroFs(tree.path(), image);
    ToolRun run = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.Cache())) {
    struct stat status;
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u) << entry.path();
    if (entry.path().filename() == "su") ++seen;
  }
  EXPECT_EQ(seen, 2);
}

// An extraction cut short (killed, the machine stopped) is reaped by the
// next one; cache clean names what it removes.
TEST(ToolImageAttack, AnUnfinishedExtractionIsReapedAndNamed) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = VendorImage(f);
  std::filesystem::create_directories(f.Cache() + "/.partial-0123456789abcdef/tree/etc");
  std::filesystem::permissions(f.Cache(), std::filesystem::perms(0700));
  ToolRun run = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(f.Cache() + "/.partial-0123456789abcdef"));
  std::filesystem::create_directories(f.Cache() + "/.partial-fedcba9876543210/tree");
  ToolRun cleaned = f.Ask({"cache", "clean"});
  EXPECT_EQ(cleaned.out, "removed the cache " + f.Cache() + " (1 images, 1 unfinished extraction)\n");
  EXPECT_EQ(cleaned.status, 0);
}

// An EROFS image of 20,000 small files: its extraction takes a while.
std::string ManyFilesImage(const Fixture& f, const std::string& name) {
  DeviceImage tree;
  for (int folder = 0; folder < 20; ++folder) {
    std::string path = tree.path() + "/etc/many" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 1000; ++file) std::ofstream(path + "/" + std::to_string(file) + ".xml") << file;
  }
  std::string image = f.Path(name);
  MakeEroFs(tree.path(), image);
  return image;
}

// The tool started with args, the cache of f its only environment, its
// stdout into the file out if one is given; 0 when it could not be.
pid_t Spawn(const Fixture& f, std::vector<std::string> args, const std::string& out = "") {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string cache = "XDG_CACHE_HOME=" + f.Path("cache");
  std::vector<char*> env{cache.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t tool = 0;
  int failed = posix_spawn(&tool, kTool, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? tool : 0;
}

// The tool started with args on an EROFS image, once its extractor is
// running and stopped (SIGSTOP): the extraction cannot end before the
// test is done with it, however fast the machine. A tool whose extraction
// ended before its extractor was seen is started again, with the cache
// emptied; 0 when none was seen in ten tries.
pid_t StartWithTheExtractorStopped(const Fixture& f, const std::vector<std::string>& args, pid_t& extractor,
                                   const std::string& out = "") {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::filesystem::remove_all(f.Path("cache"));
    pid_t tool = Spawn(f, args, out);
    if (tool <= 0) return 0;
    extractor = AwaitDescendant(tool, "--extract=/out");
    if (extractor > 0 && kill(extractor, SIGSTOP) == 0) return tool;
    kill(tool, SIGKILL);
    waitpid(tool, nullptr, 0);
  }
  return 0;
}

// SIGTERM or SIGINT during an extraction: what it made goes, and the tool
// ends as the signal says.
TEST(ToolImageAttack, ASignalDuringAnExtractionLeavesNothing) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = ManyFilesImage(f, "many.img");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    pid_t extractor = 0;
    pid_t tool = StartWithTheExtractorStopped(f, {kTool, "--root", f.device.path(), "--image", "/vendor=" + image, "delta"},
                                              extractor);
    ASSERT_GT(tool, 0) << "no extraction was seen running";
    kill(tool, signal);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
      ADD_FAILURE() << "left in the cache: " << entry.path();
    }
  }
}

// A running extraction holds its folder's lock: another tool's extraction,
// which reaps the unfinished folders whose lock is free, leaves it alone,
// and it finishes right once its extractor is let go again.
TEST(ToolImageAttack, ARunningExtractionIsNeverReapedByAnother) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string many = ManyFilesImage(f, "many.img");
  std::string other = VendorImage(f);
  std::string out = f.Path("out");
  pid_t extractor = 0;
  pid_t tool = StartWithTheExtractorStopped(
      f, {kTool, "--root", f.device.path(), "--image", "/vendor=" + many, "policy"}, extractor, out);
  ASSERT_GT(tool, 0) << "no extraction was seen running";
  // And one cut short, whose lock is free: the reaping is seen to run.
  const std::string cutShort = f.Cache() + "/.partial-0123456789abcdef";
  std::filesystem::create_directories(cutShort + "/tree/etc");
  ToolRun second = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + other, "policy"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_FALSE(std::filesystem::exists(cutShort));
  int unfinished = 0;
  for (const auto& entry : std::filesystem::directory_iterator(f.Cache())) {
    unfinished += entry.path().filename().string().rfind(".partial-", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(unfinished, 1) << "the running extraction's folder was reaped";
  kill(extractor, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  f.ExpectOnlyFinishedEntries();
  EXPECT_EQ(ReadFile(out), f.Ask({"--root", f.device.path(), "--image", "/vendor=" + many, "policy"}).out)
      << "the policy asked during the reaping differs from the policy asked of its cache entry";
  ToolRun again = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + many, "-v", "find", "many3/999.xml"});
  EXPECT_EQ(again.out, "/vendor/etc/many3/999.xml\n");
  EXPECT_NE(again.err.find(", from the cache "), std::string::npos) << again.err;
}

// A walk that cannot go on (out of descriptors, a tree past the depth the
// tool walks) is an error that says where, never a smaller answer.
TEST(ToolImageAttack, AWalkThatCannotGoOnIsAnErrorNeverNothingFound) {
  Fixture f;
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "d/";
  f.device.Write("vendor/etc/" + deep + "x.xml", "vendor");
  f.device.Write("system/etc/" + deep + "x.xml", "system");
  RunOptions options = f.Options();
  for (const std::vector<std::string>& question : {std::vector<std::string>{"delta"}, {"lint"}, {"compare"}}) {
    SCOPED_TRACE(question[0]);
    std::vector<std::string> argv{"sh", "-c", "ulimit -n 24 && exec \"$0\" \"$@\"", kTool, "--root", f.device.path()};
    if (question[0] == "compare") argv.insert(argv.end(), {"--root", f.device.path()});
    argv.insert(argv.end(), question.begin(), question.end());
    ToolRun run = RunProgram(argv, options);
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("veltocust: cannot walk /", 0), 0u) << run.err;  // a path of the view
    EXPECT_NE(run.err.find(": Too many open files\n"), std::string::npos) << run.err;
  }
  std::string deeper;
  for (int level = 0; level < 70; ++level) deeper += "e/";
  f.device.Write("vendor/etc/" + deeper + "x.xml", "vendor");
  for (const std::vector<std::string>& question : {std::vector<std::string>{"delta"}, {"lint"}}) {
    SCOPED_TRACE(question[0]);
    std::vector<std::string> args{"--root", f.device.path()};
    args.insert(args.end(), question.begin(), question.end());
    ToolRun run = f.Ask(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("veltocust: the walk stopped at /vendor/etc/e/e/", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": folders deeper than 64 levels are past what the tool walks\n"), std::string::npos);
  }
}

// A failure that is not the image's own says its cause, not "corrupt".
TEST(ToolImageAttack, AFailureOfTheHostsLimitsNamesItsCause) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  std::string deep;
  for (int level = 0; level < 600; ++level) deep += "d/";
  tree.Write(deep + "x.xml", "deep");
  std::string image = f.Path("deep.img");
  MakeEroFs(tree.path(), image);
  ToolRun tooDeep = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "dirs"});
  EXPECT_EQ(tooDeep.err, "veltocust: --image /vendor=" + image +
                             ": a tree deeper than 512 folders, which the tool does not walk\n");
  EXPECT_EQ(tooDeep.status, 2);
  f.ExpectOnlyFinishedEntries();
  RunOptions options = f.Options();
  ToolRun descriptors = RunProgram({"sh", "-c", "ulimit -n 20 && exec \"$0\" \"$@\"", kTool, "--root",
                                    f.device.path(), "--image", "/vendor=" + image, "dirs"},
                                   options);
  EXPECT_EQ(descriptors.err.rfind("veltocust: --image /vendor=" + image +
                                      ": the descriptor limit was reached (ulimit -n) (",
                                  0),
            0u)
      << descriptors.err;
  EXPECT_EQ(descriptors.err.find('\n'), descriptors.err.size() - 1);
  EXPECT_EQ(descriptors.status, 2);
  f.ExpectOnlyFinishedEntries();
}

// Root without its capabilities (capsh --drop=all, a container) cannot map
// uid 0 into a user namespace: the line says why, once, with no "\n" in it.
TEST(ToolImageAttack, RootWithoutCapabilitiesIsToldWhatIsMissing) {
  REQUIRE_IMAGE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "not root: this is about root without its capabilities";
  if (!Shell("command -v capsh")) GTEST_SKIP() << "capsh is not installed (libcap2-bin)";
  Fixture f;
  std::string image = VendorImage(f);
  const std::string cause =
      "cannot write /proc/self/uid_map: Operation not permitted (mapping uid 0 into a user namespace needs "
      "CAP_SETFCAP, which this process lacks)\n";
  RunOptions options = f.Options();
  for (bool withImage : {false, true}) {
    SCOPED_TRACE(withImage);
    std::vector<std::string> argv{"capsh", "--drop=all", "--", "-c", "exec \"$0\" \"$@\"", kTool, "--root",
                                  f.device.path()};
    if (withImage) argv.insert(argv.end(), {"--image", "/vendor=" + image});
    argv.push_back("dirs");
    ToolRun run = RunProgram(argv, options);
    EXPECT_EQ(run.err, "veltocust: " + (withImage ? "--image /vendor=" + image + ": " : std::string()) + cause);
    EXPECT_EQ(run.status, 2);
  }
}

// The kind an entry records is the cache's text: -v shows it escaped.
TEST(ToolImageAttack, VerboseEscapesTheKindTheCacheRecords) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = VendorImage(f);
  ToolRun first = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"});
  ASSERT_EQ(first.status, 0) << first.err;
  std::filesystem::path entry = *std::filesystem::directory_iterator(f.Cache());
  WriteFile(entry / "kind", "ext4\x1b[2J");
  ToolRun shown = f.Ask({"-v", "--root", f.device.path(), "--image", "/vendor=" + image, "dirs"});
  EXPECT_NE(shown.err.find("is the \"ext4\\x1b[2J\" image"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find('\x1b'), std::string::npos);
}

// A block device's bytes change without its identity: it is known by its
// bytes, so the same device written again is a new image.
TEST(ToolImageAttack, ABlockDeviceIsKnownByItsBytes) {
  REQUIRE_IMAGE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "not root: a loop device needs root";
  Fixture f;
  DeviceImage first;
  first.Write("etc/xml/a.xml", "first\n");
  std::string image = f.Path("vendor.img");
  MakeExt4(first.path(), image);
  RunOptions options;
  ToolRun attached = RunProgram({"losetup", "-f", "--show", image}, options);
  if (attached.status != 0) GTEST_SKIP() << "no loop device here: " << attached.err;
  std::string device = attached.out.substr(0, attached.out.find('\n'));
  std::vector<std::string> question{"--root", f.device.path(), "--image", "/vendor=" + device, "cat", "xml/a.xml"};
  ToolRun before = f.Ask(question);
  EXPECT_EQ(before.out, "# /vendor/etc/xml/a.xml\nfirst\n") << before.err;
  ToolRun reused = f.Ask(question);
  EXPECT_EQ(reused.out, before.out);
  // Written again through the device: the same inode, new bytes.
  std::string bytes = ReadFile(image);
  size_t at = bytes.find("first\n");
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream written(device, std::ios::binary | std::ios::in | std::ios::out);
    written.seekp(static_cast<std::streamoff>(at));
    written << "again\n";
  }
  ToolRun after = f.Ask(question);
  EXPECT_EQ(after.out, "# /vendor/etc/xml/a.xml\nagain\n") << after.err;
  RunProgram({"losetup", "-d", device}, options);
}

// The tool killed outright during an extraction: the programs it started
// die with it, and whatever they started. Every process below the tool,
// as they were when it was killed (stopped, so that none started or ended
// meanwhile), is held by a descriptor of its own (no other process that
// takes its number is ever counted) and waited for: each ends.
TEST(ToolImageAttack, NothingOfAnExtractionOutlivesTheTool) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = ManyFilesImage(f, "many-to-kill.img");
  pid_t extractor = 0;
  pid_t tool = StartWithTheExtractorStopped(f, {kTool, "--root", f.device.path(), "--image", "/vendor=" + image, "delta"},
                                            extractor);
  ASSERT_GT(tool, 0) << "no extraction was seen running";
  kill(tool, SIGSTOP);
  std::set<pid_t> below = Descendants(tool);
  EXPECT_EQ(below.count(extractor), 1u) << "the extractor is not below the tool";
  std::vector<std::pair<pid_t, int>> held;
  for (pid_t process : below) {
    int handle = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (handle >= 0) held.emplace_back(process, handle);
  }
  EXPECT_FALSE(held.empty());
  kill(tool, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
  for (const auto& [process, handle] : held) {
    // A descriptor of a process reads once it has ended; the bound only
    // keeps a process that never ends from stalling the suite.
    pollfd ended{handle, POLLIN, 0};
    bool gone = poll(&ended, 1, /*timeout=*/60000) == 1;
    EXPECT_TRUE(gone) << "process " << process << " outlived the tool: "
                      << ReadFile("/proc/" + std::to_string(process) + "/cmdline");
    if (!gone) syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    close(handle);
  }
  // What it left is reaped by the next extraction.
  ToolRun next = f.Ask({"--root", f.device.path(), "--image", "/vendor=" + image, "find", "many3/999.xml"});
  EXPECT_EQ(next.out, "/vendor/etc/many3/999.xml\n") << next.err;
  f.ExpectOnlyFinishedEntries();
}

// Started with stdin closed, the tool's pipes do not land on descriptor 0.
TEST(ToolImageAttack, ClosedStandardStreamsKeepTheReplyPipe) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = VendorImage(f);
  RunOptions options = f.Options();
  ToolRun run = RunProgram({"sh", "-c", "exec 0<&- \"$0\" \"$@\"", kTool, "--root", f.device.path(), "--image",
                            "/vendor=" + image, "find", "xml/a.xml"},
                           options);
  EXPECT_EQ(run.out, "/vendor/etc/xml/a.xml\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vctool_test
