// One candidate copy and the version its version.txt declares. The input's
// first four bytes choose the mode, the rest is version.txt's content, any
// bytes:
//  - byte 0: what version.txt is (a regular file, absent, a folder, a FIFO
//    nobody writes, a FIFO holding the content with its writer still there,
//    a socket, a link to /dev/zero or to nothing); with its bit 3 set, a
//    regular version.txt holds the content after a sparse hole that ends
//    just below 1 MiB (byte 3 says how far below); bits 4 and 5: the
//    candidate is a regular file, absent, a folder or a FIFO;
//  - byte 1: the length of relPath (0: a short name), past the 99
//    characters a composed candidate path may have;
//  - byte 2: the length of verDir, past the 100 characters a composed
//    version file path may have (0: empty, so the version file lies beside
//    the candidate).
// The record must be what a plain model of the reading rules gives: the
// candidate exists when its composed path fits and something is there; the
// version is read only then, and only from a version.txt that reads as
// bytes; reads of at most 99 characters, each up to and with its line
// break; a read is a line up to its first NUL; the first "=" splits it;
// key and value trimmed of blanks; the first read whose key is "version"
// with a non-empty value wins. No more than 1 MiB is read: a file longer
// than that gives only the lines complete within its first 1 MiB. A FIFO
// or a device gives at most 64 lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "download/download_internal.h"
#include "fuzz_device.h"

namespace {

constexpr const char* kDir = "/data/fuzz";
constexpr size_t kReadMax = 99;
constexpr size_t kComposedPathMax = 99;
constexpr size_t kVersionPathMax = 100;
constexpr size_t kReadLimit = size_t{1} << 20;
constexpr size_t kLinesOfAnEndlessFile = 64;

enum class Candidate { kRegular, kAbsent, kFolder, kFifo };

struct Mode {
  vcfuzz::EntryKind versionFile;
  bool afterHole;
  size_t holeEndsBelowLimit;  // bytes between the end of the hole and 1 MiB
  Candidate candidate;
  std::string relPath;
  std::string verDir;
};

Mode ReadMode(vcfuzz::Input& input) {
  Mode mode;
  uint8_t kinds = input.Byte();
  mode.versionFile = vcfuzz::KindFrom(kinds & 7);
  mode.afterHole = mode.versionFile == vcfuzz::EntryKind::kRegular && (kinds & 8) != 0;
  mode.candidate = static_cast<Candidate>((kinds >> 4) & 3);
  uint8_t relLength = input.Byte();
  mode.relPath = (relLength == 0) ? "f.cfg" : std::string(relLength % 101, 'r');
  if (mode.relPath.empty()) mode.relPath = "r";
  mode.verDir = std::string(input.Byte() % 91, 'v');
  mode.holeEndsBelowLimit = 1 + size_t{input.Byte()} * 4;
  return mode;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  while (first < last && IsBlank(text[first])) ++first;
  return text.substr(first, last - first);
}

// cut: the file is longer than the read limit, so only its first 1 MiB is
// read and a line it leaves incomplete fails. maxLines: lines read at most.
std::string ExpectedVersion(const std::string& content, bool cut, size_t maxLines) {
  const std::string& data = content;
  const size_t end = cut ? kReadLimit : content.size();
  size_t at = 0;
  size_t lines = 0;
  while (at < end) {
    size_t length = 0;
    bool complete = false;
    while (at + length < end) {
      if (data[at + length++] == '\n' || length == kReadMax) {
        complete = true;
        break;
      }
    }
    if (!complete && cut) return "";
    std::string line = vcfuzz::UpToNul(data.substr(at, length));
    at += length;
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string key = Trimmed(line.substr(0, equals));
      std::string value = Trimmed(line.substr(equals + 1));
      if (key == "version" && !value.empty()) return value;
    }
    if (++lines == maxLines) return "";
  }
  return "";
}

// The content after a hole of holeSize bytes, without writing the hole.
void WriteAfterHole(const std::string& path, size_t holeSize, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(holeSize + content.size())) != 0 ||
      (!content.empty() && pwrite(fd, content.data(), content.size(), static_cast<off_t>(holeSize)) !=
                               static_cast<ssize_t>(content.size()))) {
    vcfuzz::Broken("writing " + path + " after a hole", "", "");
  }
  close(fd);
}

// Makes the files of the mode; returns what version.txt gives a reader.
std::string MakeFiles(const Mode& mode, const std::string& content) {
  vcfuzz::CloseWriters();
  vcfuzz::RemoveTree(kDir);
  const std::string dir = kDir;
  const std::string candidate = dir + "/" + mode.relPath;
  switch (mode.candidate) {
    case Candidate::kRegular: vcfuzz::MakeEntry(candidate, vcfuzz::EntryKind::kRegular, "x"); break;
    case Candidate::kAbsent: break;
    case Candidate::kFolder: vcfuzz::MakeEntry(candidate, vcfuzz::EntryKind::kFolder, ""); break;
    case Candidate::kFifo: vcfuzz::MakeEntry(candidate, vcfuzz::EntryKind::kFifo, ""); break;
  }
  const std::string versionFile = dir + "/" + mode.verDir + "/version.txt";
  if (!mode.afterHole) return vcfuzz::MakeEntry(versionFile, mode.versionFile, content);
  vcfuzz::MakeFolders(dir + "/" + mode.verDir);
  const size_t holeSize = kReadLimit - mode.holeEndsBelowLimit;
  WriteAfterHole(versionFile, holeSize, content);
  return std::string(holeSize, '\0') + content;
}

std::string ExpectedVersionOf(const Mode& mode, const std::string& given) {
  const size_t versionPathLength = std::strlen(kDir) + 1 + mode.verDir.size() + std::strlen("/version.txt");
  if (versionPathLength > kVersionPathMax) return "";  // nothing is composed, nothing read
  switch (mode.versionFile) {
    case vcfuzz::EntryKind::kRegular: return ExpectedVersion(given, given.size() > kReadLimit, SIZE_MAX);
    case vcfuzz::EntryKind::kFifoWithWriter: return ExpectedVersion(given, false, kLinesOfAnEndlessFile);
    default: return "";  // nothing to read, or only NUL bytes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  const Mode mode = ReadMode(input);
  const std::string content = input.Rest();
  const std::string given = MakeFiles(mode, content);

  _cota_file_info info;
  std::memset(&info, 'z', sizeof(info));
  veltocust::GetFileInfo(kDir, mode.verDir.c_str(), mode.relPath.c_str(), &info);
  vcfuzz::CloseWriters();

  const std::string candidate = std::string(kDir) + "/" + mode.relPath;
  const bool exists = candidate.size() <= kComposedPathMax && mode.candidate != Candidate::kAbsent;
  const std::string kind = std::string(" (version.txt: ") + vcfuzz::KindName(mode.versionFile) +
                           (mode.afterHole ? ", after a hole" : "") + ")";
  if (info.exists != (exists ? 1 : 0)) vcfuzz::Broken("exists" + kind, std::to_string(info.exists), exists ? "1" : "0");
  if (std::memchr(info.path, '\0', sizeof(info.path)) == nullptr) vcfuzz::Broken("path unterminated", "", "");
  const std::string wantPath = exists ? candidate : "";
  if (wantPath != info.path) vcfuzz::Broken("path" + kind, info.path, wantPath);
  if (std::memchr(info.version, '\0', sizeof(info.version)) == nullptr) vcfuzz::Broken("version unterminated", "", "");
  const std::string want = exists ? ExpectedVersionOf(mode, given) : "";
  if (want != info.version) vcfuzz::Broken("version" + kind, info.version, want);
  // What the selection then does with it.
  (void)veltocust::GetDigitVersion(info.version);
  return 0;
}
