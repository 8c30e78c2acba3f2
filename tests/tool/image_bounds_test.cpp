// What an image may make in the cache is bounded by the bytes the image
// file holds, never by what its headers claim, and by the cache's free
// space: images that claim terabytes are refused with one line naming the
// bound, before anything is written, and the cache's file system (a small
// tmpfs here) never fills. A block device is copied once and known by the
// hash of that very copy. These run outside the fake device root, as the
// other image tests do.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "super_image_maker.h"
#include "tool_runner.h"

extern char** environ;

namespace vctool_test {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

#define REQUIRE_IMAGE_TOOLS()                                                                      \
  if (!Shell("command -v mke2fs") || !Shell("command -v mkfs.erofs") || !Shell("command -v simg2img") || \
      !Shell("command -v debugfs")) {                                                                \
    GTEST_SKIP() << "needs e2fsprogs, erofs-utils and android-sdk-libsparse-utils (scripts/install-deps.sh)"; \
  }

constexpr uint64_t kGiB = 1ULL << 30;
constexpr uint64_t kMiB = 1ULL << 20;

void Put(std::string& bytes, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string SparseHeader(uint64_t blocks, uint32_t chunks) {
  std::string header;
  Put(header, 0xED26FF3A, 4);
  Put(header, 1, 2);  // version 1.0
  Put(header, 0, 2);
  Put(header, 28, 2);  // header and chunk header sizes
  Put(header, 12, 2);
  Put(header, 4096, 4);
  Put(header, blocks, 4);
  Put(header, chunks, 4);
  Put(header, 0, 4);  // no checksum
  return header;
}

std::string FillChunk(uint64_t blocks, uint32_t fill) {
  std::string chunk;
  Put(chunk, 0xCAC2, 2);
  Put(chunk, 0, 2);
  Put(chunk, blocks, 4);
  Put(chunk, 16, 4);
  Put(chunk, fill, 4);
  return chunk;
}

// The raw file (of whole 4096-byte blocks) as an Android sparse image:
// its blocks of data in raw chunks, its holes and blocks of zeros in
// chunks filled with zeros, so that gigabytes of zeros take a few bytes.
void WriteSparse(const std::string& raw, const std::string& sparse) {
  int in = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0) << raw;
  off_t size = lseek(in, 0, SEEK_END);
  ASSERT_EQ(size % 4096, 0);
  std::string chunks;
  uint32_t count = 0;
  std::string data;       // the raw chunk being gathered
  uint64_t zeroBlocks = 0;  // or the zero chunk
  auto flush = [&] {
    if (!data.empty()) {
      Put(chunks, 0xCAC1, 2);
      Put(chunks, 0, 2);
      Put(chunks, data.size() / 4096, 4);
      Put(chunks, 12 + data.size(), 4);
      chunks += data;
      data.clear();
      ++count;
    }
    if (zeroBlocks > 0) {
      chunks += FillChunk(zeroBlocks, 0);
      zeroBlocks = 0;
      ++count;
    }
  };
  for (off_t at = 0; at < size;) {
    off_t next = lseek(in, at, SEEK_DATA);
    next = next < 0 ? size : next / 4096 * 4096;
    if (next > at) {
      if (!data.empty()) flush();
      zeroBlocks += static_cast<uint64_t>(next - at) / 4096;
      at = next;
      continue;
    }
    std::string block(4096, '\0');
    ASSERT_EQ(pread(in, block.data(), block.size(), at), 4096);
    if (block == std::string(4096, '\0')) {
      if (!data.empty()) flush();
      ++zeroBlocks;
    } else {
      if (zeroBlocks > 0) flush();
      data += block;
    }
    at += 4096;
  }
  flush();
  close(in);
  WriteBytes(sparse, SparseHeader(static_cast<uint64_t>(size) / 4096, count) + chunks);
}

// How the tool is run with its cache on a tmpfs of 64 MiB of its own (or
// as mount options say), in a private mount namespace: what the tmpfs
// holds after the run (used bytes, and what is left in the cache) goes to
// a file outside it. Before the tool starts, the shell that mounted the
// tmpfs writes its process id to work/tmpfs-pid and waits for
// work/tmpfs-watched, so that a FreeWatch sees the tmpfs from the start.
struct SmallCache {
  std::string reason;  // why there is none, or ""
  RunOptions options;
  std::string report;
};

SmallCache MakeSmallCache(const std::string& work, const std::string& mountOptions = "size=64m") {
  SmallCache small;
  std::string cache = work + "/cache";
  std::filesystem::create_directories(cache);
  std::filesystem::remove(work + "/tmpfs-pid");
  std::filesystem::remove(work + "/tmpfs-watched");
  small.report = work + "/tmpfs-after";
  // Root makes a mount namespace; an ordinary user a user namespace too.
  std::vector<std::string> unshare =
      geteuid() == 0 ? std::vector<std::string>{"unshare", "-m", "--propagation", "private"}
                     : std::vector<std::string>{"unshare", "-rm", "--propagation", "private"};
  RunOptions probe;
  std::vector<std::string> check = unshare;
  check.insert(check.end(), {"mount", "-t", "tmpfs", "-o", mountOptions, "tmpfs", cache});
  ToolRun made = RunProgram(check, probe);
  if (made.status != 0) {
    small.reason = "cannot mount a tmpfs of its own (" + Describe(check) + "): " + made.err;
    return small;
  }
  small.options.env = {"XDG_CACHE_HOME=" + cache};
  small.options.wrapper = unshare;
  small.options.wrapper.insert(
      small.options.wrapper.end(),
      {"sh", "-c",
       "mount -t tmpfs -o \"$1\" tmpfs \"$XDG_CACHE_HOME\" || exit 99; report=$2; watch=$3; shift 3; "
       "if [ -n \"$watch\" ]; then echo $$ >\"$watch-pid\"; while [ ! -e \"$watch-watched\" ]; do sleep 0.01; done; fi; "
       "\"$@\"; status=$?; "
       "df -B1 --output=used \"$XDG_CACHE_HOME\" | tail -n 1 >\"$report\"; "
       "ls -A \"$XDG_CACHE_HOME/veltocust\" >>\"$report\"; exit $status",
       "sh", mountOptions, small.report, ""});
  return small;
}

struct BoundCase {
  const char* name;
  // Writes the image at path; returns the --image value.
  std::function<std::string(const std::string& path, const std::string& work)> make;
  std::string cause;   // after "veltocust: --image ...: "
  std::string ending;  // of the line
};

// A raw super image of system (EROFS) and vendor (ext4, holding a sparse
// file of 1 GiB that debugfs would write out in full); tweak changes the
// tables.
std::string MakeSuper(const std::string& path, const std::string& work,
                      const std::function<void(SuperMetadata&)>& tweak) {
  DeviceImage system;
  DeviceImage vendor;
  system.Write("system/etc/xml/a.xml", "system");
  vendor.Write("etc/xml/a.xml", "vendor");
  vendor.Write("etc/big.bin", "b");
  EXPECT_EQ(truncate((vendor.path() + "/etc/big.bin").c_str(), static_cast<off_t>(kGiB)), 0);
  EXPECT_TRUE(Shell("mkfs.erofs --quiet " + work + "/system.img " + system.path()));
  EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + work + "/vendor.img 4M"));
  EXPECT_EQ(WriteSuperImage(path, {{"system", work + "/system.img"}, {"vendor", work + "/vendor.img"}}, 1, tweak),
            "");
  return path;
}

// vendor, the last partition, gets a zero extent of bytes after its data.
std::function<void(SuperMetadata&)> ZerosAfterVendor(uint64_t bytes) {
  return [bytes](SuperMetadata& metadata) {
    metadata.extents.push_back({bytes / 512, /*type=*/1, 0, 0});
    metadata.partitions.back().extentCount = 2;
  };
}

const std::string kBound = ", more than the bound of 4 times the image file (";

// A refusal in one line that starts with start and holds ending, and
// after it the cache's tmpfs next to unused, nothing left in the cache,
// and the image at path as it was before.
void ExpectRefusedLeavingNothing(const ToolRun& run, const std::string& start, const std::string& ending,
                                 const SmallCache& small, const std::string& path, const struct stat& before) {
  EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(ending), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 2);
  std::vector<std::string> after = Lines(ReadFile(small.report));
  ASSERT_FALSE(after.empty()) << "no report of the tmpfs";
  EXPECT_LT(std::stoull(after[0]), kMiB) << "bytes used on the tmpfs";
  EXPECT_EQ(after.size(), 1u) << "left in the cache: " << (after.size() > 1 ? after[1] : "");
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_size, before.st_size);
  EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(now.st_ctim.tv_sec, before.st_ctim.tv_sec);
}

const BoundCase kCases[] = {
    {"a super image whose vendor extent is followed by a zero extent of 2 TiB",
     [](const std::string& path, const std::string& work) {
       return MakeSuper(path, work, ZerosAfterVendor(2048 * kGiB));
     },
     "refused: its partitions would take 2.0 TiB" + kBound, ") and 1 GiB\n"},
    {"a super image whose partitions fit the bound but not the free space",
     [](const std::string& path, const std::string& work) {
       return MakeSuper(path, work, ZerosAfterVendor(512 * kMiB));
     },
     "refused: its partitions would take 516.", " MiB, more than the cache's free space ("},
    // Its vendor partition reaches 4 GiB into the raw image, all of it a
    // chunk that reads as zeros.
    {"a small sparse super image whose fill chunk describes 4 GiB",
     [](const std::string& path, const std::string& work) {
       std::string raw = MakeSuper(work + "/super.raw", work, [](SuperMetadata& metadata) {
         SuperMetadata::Extent& vendor = metadata.extents.back();
         vendor.sectors = 4 * kGiB / 512;
         metadata.deviceSize = (vendor.target + vendor.sectors) * 512;
       });
       WriteSparse(raw, path);
       EXPECT_LT(std::filesystem::file_size(path), 256 * 1024);
       return path;
     },
     "refused: its partitions would take 4.0 GiB" + kBound, ") and 1 GiB\n"},
    {"a sparse image of 44 bytes whose header claims 4 GiB",
     [](const std::string& path, const std::string&) {
       WriteBytes(path, SparseHeader(4 * kGiB / 4096, 1) + FillChunk(4 * kGiB / 4096, 0x55555555));
       EXPECT_EQ(std::filesystem::file_size(path), 44u);
       return "/vendor=" + path;
     },
     "refused: the raw image it expands to would take 4.0 GiB" + kBound + "44 bytes) and 1 GiB", ""},
    {"a sparse image of 44 bytes whose header claims 512 MiB, within the bound",
     [](const std::string& path, const std::string&) {
       WriteBytes(path, SparseHeader(512 * kMiB / 4096, 1) + FillChunk(512 * kMiB / 4096, 0x55555555));
       return "/vendor=" + path;
     },
     "refused: the raw image it expands to would take 512.0 MiB, more than the cache's free space (", ""},
    // One file of 1 GiB, all hole, in an image of 8 MiB: within the bound,
    // not within the free space; debugfs is stopped as it writes it.
    {"an ext4 image whose one file is larger than the free space",
     [](const std::string& path, const std::string&) {
       DeviceImage tree;
       tree.Write("etc/big.bin", "b");
       EXPECT_EQ(truncate((tree.path() + "/etc/big.bin").c_str(), static_cast<off_t>(kGiB)), 0);
       EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + path + " 8M"));
       return "/vendor=" + path;
     },
     "its files take more than ", " bytes extracted, the cache's free space ("},
};

TEST(ToolImageBounds, WhatAnImageClaimsNeverFillsTheCache) {
  REQUIRE_IMAGE_TOOLS();
  DeviceImage work;
  SmallCache small = MakeSmallCache(work.path());
  if (!small.reason.empty()) GTEST_SKIP() << small.reason;
  for (const BoundCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = work.path() + "/image-" + std::to_string(&c - kCases);
    std::string image = c.make(path, work.path());
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::filesystem::remove(small.report);
    ToolRun run = RunTool({"--image", image, "policy"}, small.options);
    ExpectRefusedLeavingNothing(run, "veltocust: --image " + image + ": " + c.cause, c.ending, small, path, before);
  }
}

// An EROFS image, raw or in its sparse form, whose one file (1 GiB of
// zeros, LZ4-compressed to almost nothing) is larger than the cache's free
// space: a question about another path, which would read it in part, is
// refused with the extraction's own line, and the sparse form's raw copy,
// made for the reading, goes with it.
TEST(ToolImageBounds, AnErofsImageTooLargeToExtractIsRefusedForAOnePathQuestionToo) {
  REQUIRE_IMAGE_TOOLS();
  DeviceImage work;
  SmallCache small = MakeSmallCache(work.path());
  if (!small.reason.empty()) GTEST_SKIP() << small.reason;
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor");
  tree.Write("etc/big.bin", "");
  ASSERT_EQ(truncate((tree.path() + "/etc/big.bin").c_str(), static_cast<off_t>(kGiB)), 0);
  std::string raw = work.path() + "/vendor.erofs";
  std::string sparse = work.path() + "/vendor.sparse";
  ASSERT_TRUE(Shell("mkfs.erofs --quiet -zlz4 " + raw + " " + tree.path()));
  ASSERT_TRUE(Shell("img2simg " + raw + " " + sparse));
  for (const std::string& path : {raw, sparse}) {
    SCOPED_TRACE(path);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::filesystem::remove(small.report);
    ToolRun run = RunTool({"--image=/vendor=" + path, "find", "xml/a.xml"}, small.options);
    ExpectRefusedLeavingNothing(run, "veltocust: --image /vendor=" + path + ": its files take more than ",
                                " bytes extracted, the cache's free space (", small, path, before);
  }
}

// The least free space and free inodes the cache's tmpfs had while the
// tool ran, read every half millisecond from outside its mount namespace
// (through /proc/PID/root of the shell that mounted it).
class FreeWatch {
 public:
  FreeWatch(SmallCache& small, const std::string& work) : work_(work) {
    // The shell waits for it; only a watched run is told to.
    small.options.wrapper.back() = work + "/tmpfs";
    thread_ = std::thread([this] { Watch(); });
  }
  ~FreeWatch() { Stop(); }
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string problem;  // why nothing was watched, or ""
  uint64_t size = 0;    // of the file system watched
  uint64_t leastFree = UINT64_MAX;
  uint64_t leastInodes = UINT64_MAX;
  unsigned long looks = 0;

 private:
  void Watch() {
    std::string pid;
    while (!done_ && (pid = ReadFile(work_ + "/tmpfs-pid")).empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pid.empty()) return;
    pid.erase(pid.find_last_not_of('\n') + 1);
    std::string inside = "/proc/" + pid + "/root" + work_ + "/cache";
    int fd = open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) problem = "cannot open " + inside + ": " + std::strerror(errno);
    // Told even when it cannot watch, so that the tool runs and the test says why.
    WriteBytes(work_ + "/tmpfs-watched", "");
    if (fd < 0) return;
    struct statvfs space {};
    if (fstatvfs(fd, &space) == 0) size = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
    while (!done_) {
      if (fstatvfs(fd, &space) == 0) {
        leastFree = std::min<uint64_t>(leastFree, static_cast<uint64_t>(space.f_bavail) * space.f_frsize);
        leastInodes = std::min<uint64_t>(leastInodes, space.f_favail);
        ++looks;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(fd);
  }

  std::string work_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct MakingCase {
  const char* name;
  const char* mountOptions;
  std::function<void(const std::string& path, const std::string& work)> make;
  std::string cause;   // after "veltocust: --image /vendor=...: "
  std::string ending;  // found in the line
  // Its regular files alone take more than the room: refused from what its
  // inodes say, before the extractor writes a byte.
  bool refusedUnwritten = false;
};

const std::string kOverFreeSpace = " bytes extracted, the cache's free space (48.0 MiB on ";

const MakingCase kMakingCases[] = {
    // debugfs writes each name of a symbolic link as a link of its own, up
    // to 4 KiB of the cache each, with no write() any count of writes sees.
    {"an ext4 image of 20,000 hard links to one long symbolic link", "size=64m",
     [](const std::string& path, const std::string& work) {
       DeviceImage tree;
       std::string target;
       for (int i = 0; i < 10; ++i) target += "/" + std::string(99, 'b');
       tree.Link("etc/xml/l/s0", target);
       ASSERT_TRUE(Shell("mkfs.ext4 -q -F -b 4096 -O ^metadata_csum,^dir_index -d " + tree.path() + " " + path + " 8M"));
       std::string commands;
       for (int i = 1; i <= 20000; ++i) {
         if (i % 200 == 1) commands += "expand_dir /etc/xml/l\n";
         commands += "ln /etc/xml/l/s0 /etc/xml/l/s" + std::to_string(i) + "\n";
       }
       commands += "sif /etc/xml/l/s0 links_count 20001\n";
       WriteBytes(work + "/links.cmd", commands);
       ASSERT_TRUE(Shell("debugfs -w -f " + work + "/links.cmd " + path));
       ASSERT_TRUE(Shell("e2fsck -fn " + path)) << "the image is clean";
     },
     "its files take more than ", kOverFreeSpace},
    // Each hard link is written out in full: 4 GiB, within the bound of
    // four times the image and 1 GiB, far past the free space.
    {"an ext4 image of 16 MiB holding a file of 8 MiB with 500 hard links", "size=64m",
     [](const std::string& path, const std::string&) {
       DeviceImage tree;
       tree.Write("etc/big.bin", std::string(8 * kMiB, 'x'));
       for (int i = 1; i <= 500; ++i) {
         std::filesystem::create_hard_link(tree.path() + "/etc/big.bin", tree.path() + "/etc/l" + std::to_string(i));
       }
       ASSERT_TRUE(Shell("mkfs.ext4 -q -F -d " + tree.path() + " " + path + " 16M"));
     },
     "its files take more than ", kOverFreeSpace, /*refusedUnwritten=*/true},
    {"a compressed EROFS image of 60 files of 16 MiB of zeros", "size=64m",
     [](const std::string& path, const std::string&) {
       DeviceImage tree;
       for (int i = 0; i < 60; ++i) {
         std::string file = tree.path() + "/etc/f" + std::to_string(i);
         tree.Write("etc/f" + std::to_string(i), "");
         ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(16 * kMiB)), 0);
       }
       ASSERT_TRUE(Shell("mkfs.erofs --quiet -zlz4hc " + path + " " + tree.path()));
     },
     "its files take more than ", kOverFreeSpace, /*refusedUnwritten=*/true},
    // The cache's tmpfs has 3000 inodes: the image is refused before any
    // is taken, by what its superblock counts or what its folders name.
    {"an ext4 image of 3000 files, the cache's inodes", "size=64m,nr_inodes=3000",
     [](const std::string& path, const std::string&) {
       DeviceImage tree;
       for (int i = 0; i < 3000; ++i) tree.Write("etc/f" + std::to_string(i), "");
       ASSERT_TRUE(Shell("mkfs.ext4 -q -F -N 4000 -d " + tree.path() + " " + path + " 16M"));
     },
     "its superblock counts ", " inodes, more than the cache's free inodes ("},
    {"an ext4 image of one file and 3000 hard links to it, the cache's inodes", "size=64m,nr_inodes=3000",
     [](const std::string& path, const std::string&) {
       DeviceImage tree;
       tree.Write("etc/f0", "");
       for (int i = 1; i <= 3000; ++i) {
         std::filesystem::create_hard_link(tree.path() + "/etc/f0", tree.path() + "/etc/l" + std::to_string(i));
       }
       ASSERT_TRUE(Shell("mkfs.ext4 -q -F -d " + tree.path() + " " + path + " 16M"));
     },
     "it holds more than ", " files, the cache's free inodes ("},
};

// What an image makes (links, hard links written out in full, expanded
// data, inodes) is stopped before the cache's file system is full: watched
// from outside while the tool runs, the tmpfs always keeps free space and
// free inodes.
TEST(ToolImageBounds, WhatAnImageMakesNeverFillsTheCache) {
  REQUIRE_IMAGE_TOOLS();
  for (const MakingCase& c : kMakingCases) {
    SCOPED_TRACE(c.name);
    DeviceImage work;
    SmallCache small = MakeSmallCache(work.path(), c.mountOptions);
    if (!small.reason.empty()) GTEST_SKIP() << small.reason;
    std::string path = work.path() + "/image";
    c.make(path, work.path());
    if (testing::Test::HasFatalFailure()) return;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    FreeWatch watch(small, work.path());
    ToolRun run = RunTool({"--image", "/vendor=" + path, "find", "etc/*"}, small.options);
    watch.Stop();
    ASSERT_EQ(watch.problem, "");
    ASSERT_EQ(watch.size, 64 * kMiB) << "the tmpfs of the cache is what is watched";
    ASSERT_GT(watch.looks, 0u);
    EXPECT_GT(watch.leastFree, 0u) << "the cache's file system was full";
    EXPECT_GT(watch.leastInodes, 0u) << "the cache's file system had no inode left";
    if (c.refusedUnwritten) {
      EXPECT_GT(watch.leastFree, watch.size - kMiB) << "written into the cache before refused";
    }
    ExpectRefusedLeavingNothing(run, "veltocust: --image /vendor=" + path + ": " + c.cause, c.ending, small, path,
                                before);
  }
}

// A loop device over a file; detached when it goes.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& file) {
    RunOptions options;
    ToolRun attached = RunProgram({"losetup", "-f", "--show", file}, options);
    if (attached.status == 0) path_ = attached.out.substr(0, attached.out.find('\n'));
    problem_ = attached.err;
  }
  ~LoopDevice() {
    if (!path_.empty()) RunProgram({"losetup", "-d", path_}, RunOptions());
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// A block device larger than the cache's free space is refused at once,
// before any of it is read or copied.
TEST(ToolImageBounds, ABlockDeviceLargerThanTheFreeSpaceIsRefusedAtOnce) {
  REQUIRE_IMAGE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "not root: a loop device needs root";
  DeviceImage work;
  SmallCache small = MakeSmallCache(work.path());
  if (!small.reason.empty()) GTEST_SKIP() << small.reason;
  std::string file = work.path() + "/device.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 " + file + " 8M"));
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(40 * kGiB)), 0);  // all hole past the file system
  LoopDevice device(file);
  if (device.path().empty()) GTEST_SKIP() << "no loop device here: " << device.problem();
  for (const std::string& image : {"/vendor=" + device.path(), device.path()}) {
    SCOPED_TRACE(image);
    ToolRun run = RunTool({"--image", image, "policy"}, small.options);
    std::string start = "veltocust: --image " + image +
                        ": refused: its copy would take 40.0 GiB, more than the cache's free space (";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" MiB on " + work.path() + "/cache/veltocust)\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 2);
    std::vector<std::string> after = Lines(ReadFile(small.report));
    ASSERT_FALSE(after.empty()) << "no report of the tmpfs";
    EXPECT_LT(std::stoull(after[0]), kMiB) << "bytes used on the tmpfs";
    EXPECT_EQ(after.size(), 1u) << "left in the cache: " << (after.size() > 1 ? after[1] : "");
  }
}

// What the tool has read so far, as the kernel counts it; 0 once it is gone.
unsigned long long ReadBytes(pid_t pid) {
  std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 7, nullptr, 10);
}

std::string Sha256Of(const std::string& file) {
  ToolRun summed = RunProgram({"sha256sum", file}, RunOptions());
  return summed.out.substr(0, summed.out.find(' '));
}

// The size of a file named raw.img in an unfinished folder of the cache
// (a device's copy being written), or -1.
off_t CopyBeingWritten(const std::string& cache) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, error)) {
    struct stat status {};
    if (entry.path().filename() == "raw.img" && entry.path().string().find("/.partial-") != std::string::npos &&
        stat(entry.path().c_str(), &status) == 0) {
      return status.st_size;
    }
  }
  return -1;
}

// A device rewritten while the tool copies it: whatever the question sees,
// the entry is cached under the SHA-256 of exactly the bytes it was
// extracted from, and the device is read once.
TEST(ToolImageBounds, ABlockDeviceRewrittenDuringAQuestionIsCachedUnderTheBytesItWasExtractedFrom) {
  REQUIRE_IMAGE_TOOLS();
  if (geteuid() != 0) GTEST_SKIP() << "not root: a loop device needs root";
  DeviceImage work;
  DeviceImage tree;
  // The bytes that change end a file of 48 MiB, far enough into the
  // device that its copy is seen begun before it reaches them.
  tree.Write("etc/xml/a.xml", std::string(48 * kMiB, 'x') + "first\n");
  std::string file = work.path() + "/device.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -O ^metadata_csum -d " + tree.path() + " " + file + " 64M"));
  constexpr uint64_t kDeviceBytes = 128 * kMiB;
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kDeviceBytes)), 0);
  std::string bytes = ReadFile(file);
  size_t at = bytes.find("first\n");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GT(at, 32 * kMiB);
  bytes.clear();
  std::string firstKey = "b-" + Sha256Of(file);
  LoopDevice device(file);
  if (device.path().empty()) GTEST_SKIP() << "no loop device here: " << device.problem();

  std::string cache = work.path() + "/cache";
  std::vector<std::string> args{kTool, "--image", "/vendor=" + device.path(), "find", "xml/a.xml"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string cacheVariable = "XDG_CACHE_HOME=" + cache;
  std::vector<char*> env{cacheVariable.data(), nullptr};
  std::string answer = work.path() + "/answer";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t tool = 0;
  ASSERT_EQ(posix_spawn(&tool, kTool, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Once the copy has begun, and before it reaches them, the bytes are
  // written anew through the device.
  unsigned long long mostRead = 0;
  bool rewritten = false;
  int status = 0;
  while (waitpid(tool, &status, WNOHANG) == 0) {
    mostRead = std::max(mostRead, ReadBytes(tool));
    off_t copied = rewritten ? -1 : CopyBeingWritten(cache);
    if (copied >= 0 && static_cast<size_t>(copied) < at) {
      int fd = open(device.path().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "again\n", 6, static_cast<off_t>(at)), 6);
      ASSERT_EQ(fsync(fd), 0);
      close(fd);
      rewritten = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(answer), "/vendor/etc/xml/a.xml\n");
  if (!rewritten) GTEST_SKIP() << "the question ended before its copy of the device was seen";
  EXPECT_LT(mostRead, kDeviceBytes + kDeviceBytes / 2) << "the device is read once";
  std::string againKey = "b-" + Sha256Of(file);
  ASSERT_NE(firstKey, againKey);

  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/veltocust")) entries.push_back(entry.path());
  ASSERT_EQ(entries.size(), 1u) << "only the finished entry is left";
  std::string extracted = ReadFile(entries[0] / "tree" / "etc" / "xml" / "a.xml");
  ASSERT_EQ(extracted.size(), 48 * kMiB + 6);
  std::string end = extracted.substr(48 * kMiB);
  ASSERT_TRUE(end == "first\n" || end == "again\n") << end;
  EXPECT_EQ(entries[0].filename(), end == "first\n" ? firstKey : againKey)
      << "the entry holds " << end << " under another key";
}

}  // namespace
}  // namespace vctool_test
