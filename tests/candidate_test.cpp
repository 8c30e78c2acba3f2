// One candidate copy of a downloadable file: whether {dir}/{relPath} exists,
// and what its {dir}/{verDir}/version.txt declares.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "download/download_internal.h"
#include "log_capture.h"

using veltocust::GetFileInfo;
using vctest::kError;
using vctest::LogCapture;
using vctest::LogLine;
using vctest::WriteDeviceFile;

namespace {

constexpr const char* kDir = "/data/cota/para";
constexpr const char* kVerDir = "ver";
constexpr const char* kRelPath = "xml/a.xml";
constexpr const char* kCandidate = "/data/cota/para/xml/a.xml";
constexpr const char* kVersionFile = "/data/cota/para/ver/version.txt";

constexpr const char* kPathError = "failed to snprintf_s info->path";
constexpr const char* kReadError = "failed to read content err: ";

// A record full of stale bytes, as a reused scratch record would be.
_cota_file_info Describe(const char* dir, const char* verDir, const char* relPath) {
  _cota_file_info info;
  std::memset(&info, 0x5a, sizeof(info));
  GetFileInfo(dir, verDir, relPath, &info);
  return info;
}

_cota_file_info Describe() { return Describe(kDir, kVerDir, kRelPath); }

// Beyond its terminator, a text field holds only zeros.
void ExpectZeroTail(const char* field, size_t size) {
  size_t length = strnlen(field, size);
  ASSERT_LT(length, size) << "not terminated";
  for (size_t k = length; k < size; ++k) ASSERT_EQ(field[k], '\0') << "stale byte at " << k;
}

void ExpectCleanRecord(const _cota_file_info& info) {
  ExpectZeroTail(info.path, sizeof(info.path));
  ExpectZeroTail(info.version, sizeof(info.version));
}

void ExpectPresent(const _cota_file_info& info, const std::string& path, const std::string& version) {
  EXPECT_EQ(info.exists, 1);
  EXPECT_EQ(std::string(info.path), path);
  EXPECT_EQ(std::string(info.version), version);
  ExpectCleanRecord(info);
}

void ExpectAbsent(const _cota_file_info& info) {
  EXPECT_EQ(info.exists, 0);
  EXPECT_STREQ(info.path, "");
  EXPECT_STREQ(info.version, "");
  ExpectCleanRecord(info);
}

// Read errors carry the errno text: only the start of those lines is
// compared here; ReadErrorsNameTheirRealCause checks the text itself.
std::vector<LogLine> WithoutErrnoText(std::vector<LogLine> lines) {
  for (LogLine& line : lines) {
    if (line.message.rfind(kReadError, 0) == 0) line.message = kReadError;
  }
  return lines;
}

std::string FailedToGetVersion(const std::string& composedPath) {
  return "failed to get version from " + composedPath;
}

}  // namespace

TEST(CandidateInfo, VersionFileLines) {
  const std::string hashes(99, '#');
  struct Case {
    const char* name;
    std::string content;
    std::string want;
    std::vector<LogLine> log;
  };
  const Case cases[] = {
      {"line break dropped", "version=1.2.3\n", "1.2.3", {}},
      {"no final line break", "version=1.2.3", "1.2.3", {}},
      {"blanks around key and value; first version line wins", " version = 2.0 \nversion=9\n", "2.0", {}},
      {"tabs, carriage return, vertical tab and form feed", "\t\vversion\f\t=\t 6\r\n", "6", {}},
      {"key is case-sensitive and exact", "VERSION=3\nver=3\nversions=3\nversion=4\n", "4", {}},
      {"empty key or value", "=3\nversion=\n  =  \nversion= \t\nversion=5\n", "5",
       {{kError, "invalid key or value"},
        {kError, "invalid key or value"},
        {kError, "invalid key or value"},
        {kError, "invalid key or value"}}},
      {"lines without '=' ignored", "# version 8\nversion\n\nversion=7", "7", {}},
      {"value keeps further '=' and inner blanks", "version = a=b c \n", "a=b c", {}},
      {"other keys before", "name=cfg\nversion=10.0.1.5\n", "10.0.1.5", {}},
      {"reading stops at the version line", "version=1\n=bad\n", "1", {}},
      {"no version line, final line break", "name=x\n# note\n", "", {{kError, kReadError}}},
      {"no version line, no final line break", "name=x\n# note", "", {}},
      {"empty file", "", "", {{kError, kReadError}}},
      {"only a line break", "\n", "", {{kError, kReadError}}},
      // fgets reads at most 99 characters; the rest of a longer line comes
      // back as a line of its own.
      {"98 characters and a line break fit", "version=" + std::string(90, '7') + "\n", std::string(90, '7'), {}},
      {"value cut at 99 characters", "version=" + std::string(92, '7') + "\n", std::string(91, '7'), {}},
      {"tail of a long line read as a line", hashes + "version=5\n", "5", {}},
      {"key split by the 99-character read", std::string(95, ' ') + "version=3\n", "",
       {{kError, kReadError}}},
      {"tail of a long key=value line", "name=" + std::string(94, 'x') + "version=6\nversion=2\n", "6", {}},
      {"tail starting with '='", hashes + "=3\nversion=1\n", "1", {{kError, "invalid key or value"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDeviceFile(kCandidate, "<cfg/>");
    WriteDeviceFile(kVersionFile, c.content);
    LogCapture log;
    _cota_file_info info = Describe();
    ExpectPresent(info, kCandidate, c.want);
    EXPECT_EQ(WithoutErrnoText(log.Lines()), c.log);
  }
}

TEST(CandidateInfo, MissingCandidateReadsNothingAndLogsNothing) {
  WriteDeviceFile(kVersionFile, "version=1\n");
  LogCapture log;
  ExpectAbsent(Describe());
  ExpectAbsent(Describe("/data/nowhere", kVerDir, kRelPath));
  EXPECT_EQ(log.Lines(), std::vector<LogLine>{});
}

TEST(CandidateInfo, WhatCountsAsAnExistingCandidate) {
  struct Case {
    const char* name;
    void (*make)();
    bool exists;
  };
  const Case cases[] = {
      {"regular file", [] { WriteDeviceFile(kCandidate, ""); }, true},
      {"directory", [] { vctest::MakeDeviceDir(kCandidate); }, true},
      {"FIFO, never opened", [] { vctest::MakeFifo(kCandidate); }, true},
      {"symlink to a file",
       [] {
         WriteDeviceFile("/data/elsewhere/a.xml", "");
         vctest::MakeParentDirs(kCandidate);
         ASSERT_EQ(symlink("/data/elsewhere/a.xml", kCandidate), 0);
       },
       true},
      {"dangling symlink",
       [] {
         vctest::MakeParentDirs(kCandidate);
         ASSERT_EQ(symlink("/data/gone/a.xml", kCandidate), 0);
       },
       false},
      {"only its folder", [] { vctest::MakeDeviceDir("/data/cota/para/xml"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kCandidate);
    rmdir(kCandidate);
    WriteDeviceFile(kVersionFile, "version=4\n");
    c.make();
    _cota_file_info info = Describe();
    if (c.exists) {
      ExpectPresent(info, kCandidate, "4");
    } else {
      ExpectAbsent(info);
    }
  }
}

TEST(CandidateInfo, PathIsComposedAsGivenNotNormalised) {
  WriteDeviceFile(kCandidate, "");
  WriteDeviceFile(kVersionFile, "version=3\n");
  ExpectPresent(Describe("/data/cota/para/", kVerDir, kRelPath), "/data/cota/para//xml/a.xml", "3");
  ExpectPresent(Describe("/data/cota/./para", "../para/ver", "xml/../xml/a.xml"),
                "/data/cota/./para/xml/../xml/a.xml", "3");
}

TEST(CandidateInfo, MissingVersionFileLeavesAnExistingCandidate) {
  WriteDeviceFile(kCandidate, "");
  struct Case {
    const char* name;
    const char* verDir;
    void (*make)();
  };
  const Case cases[] = {
      {"no version folder", "ver", [] {}},
      {"path as composed, not canonical", "./ver", [] {}},
      {"empty version folder", "ver", [] { vctest::MakeDeviceDir("/data/cota/para/ver"); }},
      {"dangling symlink", "ver",
       [] {
         vctest::MakeDeviceDir("/data/cota/para/ver");
         ASSERT_EQ(symlink("/data/gone/version.txt", kVersionFile), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kVersionFile);
    c.make();
    LogCapture log;
    ExpectPresent(Describe(kDir, c.verDir, kRelPath), kCandidate, "");
    const std::string composed = std::string(kDir) + "/" + c.verDir + "/version.txt";
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, "realpath fail"}, {kError, FailedToGetVersion(composed)}}));
  }
}

// The version file is found through its canonical path; the last error line
// names the path as composed.
TEST(CandidateInfo, VersionFileReadThroughItsCanonicalPath) {
  WriteDeviceFile(kCandidate, "");
  WriteDeviceFile("/data/shared/real-version.txt", "version=2.5\n");
  vctest::MakeDeviceDir("/data/cota/para/ver");
  ASSERT_EQ(symlink("/data/shared/real-version.txt", kVersionFile), 0);
  LogCapture log;
  ExpectPresent(Describe(), kCandidate, "2.5");
  EXPECT_EQ(log.Lines(), std::vector<LogLine>{});

  std::remove(kVersionFile);
  vctest::MakeSocket("/data/shared/socket");
  ASSERT_EQ(symlink("/data/shared/socket", kVersionFile), 0);
  log.Clear();
  ExpectPresent(Describe(), kCandidate, "");
  EXPECT_EQ(log.Lines(),
            (std::vector<LogLine>{{kError, std::string("failed to open path /data/shared/socket err ") + std::strerror(ENXIO)},
                                  {kError, FailedToGetVersion(kVersionFile)}}));
}

TEST(CandidateInfo, VersionFileThatIsAFolder) {
  WriteDeviceFile(kCandidate, "");
  vctest::MakeDeviceDir(kVersionFile);
  LogCapture log;
  ExpectPresent(Describe(), kCandidate, "");
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, std::string(kReadError) + std::strerror(EISDIR)}}));
}

// A composed path that does not fit is never tested or returned truncated:
// the candidate counts as absent even when the first 99 characters name an
// existing entry.
TEST(CandidateInfo, CandidatePathOverNinetyNineCharactersCountsAsAbsent) {
  // "/data/cota/para/" is 16 characters.
  const std::string fits = "xml/" + std::string(99 - 16 - 4, 'n');
  const std::string tooLong = fits + "x";
  ASSERT_EQ(std::string(kDir).size() + 1 + fits.size(), 99u);
  WriteDeviceFile(std::string(kDir) + "/" + fits, "");
  WriteDeviceFile(std::string(kDir) + "/" + tooLong, "");
  WriteDeviceFile(kVersionFile, "version=1\n");

  LogCapture log;
  ExpectPresent(Describe(kDir, kVerDir, fits.c_str()), std::string(kDir) + "/" + fits, "1");
  EXPECT_EQ(log.Lines(), std::vector<LogLine>{});

  ExpectAbsent(Describe(kDir, kVerDir, tooLong.c_str()));
  ExpectAbsent(Describe(kDir, kVerDir, (tooLong + std::string(300, 'y')).c_str()));
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, kPathError}, {kError, kPathError}}));
}

// A version file path that does not fit is not read, neither at its full
// length nor truncated.
TEST(CandidateInfo, VersionPathOverOneHundredCharacters) {
  WriteDeviceFile(kCandidate, "");
  // "/data/cota/para/" + verDir + "/version.txt": 28 characters around verDir.
  const std::string fits(100 - 28, 'v');
  const std::string tooLong = fits + "w";
  WriteDeviceFile(std::string(kDir) + "/" + fits + "/version.txt", "version=1\n");
  WriteDeviceFile(std::string(kDir) + "/" + tooLong + "/version.txt", "version=2\n");
  // What a cut at 100 characters would name.
  WriteDeviceFile((std::string(kDir) + "/" + tooLong + "/version.txt").substr(0, 100), "version=3\n");

  LogCapture log;
  ExpectPresent(Describe(kDir, fits.c_str(), kRelPath), kCandidate, "1");
  EXPECT_EQ(log.Lines(), std::vector<LogLine>{});

  ExpectPresent(Describe(kDir, tooLong.c_str(), kRelPath), kCandidate, "");
  std::vector<LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (LogLine{kError, kPathError}));
  EXPECT_EQ(lines[1], (LogLine{kError, "realpath fail"}));
  EXPECT_EQ(lines[2].priority, kError);
  EXPECT_EQ(lines[2].message.rfind("failed to get version from ", 0), 0u) << lines[2].message;
}

// Nobody writes to this FIFO: opening or reading it must not block the
// caller. Should the call block anyway, the FIFO is opened for writing to
// set it free, so that the test fails instead of hanging.
TEST(CandidateInfo, FifoAtVersionFileDoesNotBlock) {
  WriteDeviceFile(kCandidate, "");
  vctest::MakeFifo(kVersionFile);
  LogCapture log;
  _cota_file_info info;
  EXPECT_TRUE(vctest::ReturnsWithin(std::chrono::seconds(20), kVersionFile, "GetFileInfo",
                                    [&] { GetFileInfo(kDir, kVerDir, kRelPath, &info); }));
  ExpectPresent(info, kCandidate, "");
  EXPECT_EQ(WithoutErrnoText(log.Lines()), (std::vector<LogLine>{{kError, kReadError}}));
}

// errno is cleared before each read, so the read error names what happened
// to that read: at a plain end of the file, nothing ("Success"), whatever
// the calls before it (realpath's look at each part of the path leaves
// EINVAL) or the caller left in errno.
TEST(CandidateInfo, ReadErrorsNameTheirRealCause) {
  WriteDeviceFile(kCandidate, "");
  struct Case {
    const char* name;
    int (*make)();  // returns a descriptor to close afterwards, or -1
    int cause;
  };
  const Case cases[] = {
      {"no version line, a line break last", [] { WriteDeviceFile(kVersionFile, "name=x\n"); return -1; }, 0},
      {"empty file", [] { WriteDeviceFile(kVersionFile, ""); return -1; }, 0},
      {"FIFO without a writer", [] { vctest::MakeFifo(kVersionFile); return -1; }, 0},
      {"FIFO whose writer has written nothing",
       [] {
         vctest::MakeFifo(kVersionFile);
         return open(kVersionFile, O_RDWR | O_NONBLOCK | O_CLOEXEC);
       },
       EAGAIN},
      {"folder", [] { vctest::MakeDeviceDir(kVersionFile); return -1; }, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kVersionFile);
    int writer = c.make();
    LogCapture log;
    errno = EINVAL;
    _cota_file_info info = Describe();
    if (writer >= 0) close(writer);
    ExpectPresent(info, kCandidate, "");
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{kError, std::string(kReadError) + std::strerror(c.cause)}}));
  }
  std::remove(kVersionFile);
}

// A FIFO at version.txt gives what its writer has written before the read,
// and nothing more: the open and the reads never wait.
TEST(CandidateInfo, FifoAtVersionFileGivesWhatIsAlreadyWritten) {
  WriteDeviceFile(kCandidate, "");
  struct Case {
    const char* name;
    std::string written;
    bool writerStays;
    const char* version;
    std::vector<LogLine> log;
  };
  const std::string wouldBlock = std::string(kReadError) + std::strerror(EAGAIN);
  const Case cases[] = {
      {"the version line, writer still there", "version=7\n", true, "7", {}},
      {"a version line without its line break yet", "version=8", true, "8", {}},
      {"another line only", "name=x\n", true, "", {{kError, wouldBlock}}},
      {"the version line, writer gone", "version=9\n", false, "9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kVersionFile);
    vctest::MakeFifo(kVersionFile);
    int writer = open(kVersionFile, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    // A reader of its own keeps the written bytes in the FIFO once the
    // writer is gone.
    int keeper = open(kVersionFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    if (!c.writerStays) close(writer);
    LogCapture log;
    _cota_file_info info = Describe();
    if (c.writerStays) close(writer);
    close(keeper);
    ExpectPresent(info, kCandidate, c.version);
    EXPECT_EQ(log.Lines(), c.log);
  }
  std::remove(kVersionFile);
}

namespace {

// The version file read through stdio, fgets into a 100-byte buffer until
// the stream is at its end, with errno cleared before each read: how the
// lines of a version file are cut, when the end of the file is seen and
// when a read fails. What the library reads must be the same, line for line.
struct StdioReading {
  std::string version;
  std::vector<LogLine> log;
};

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string TrimmedText(const char* text) {
  std::string trimmed(text);
  size_t first = 0, last = trimmed.size();
  while (last > first && IsBlankByte(trimmed[last - 1])) --last;
  while (first < last && IsBlankByte(trimmed[first])) ++first;
  return trimmed.substr(first, last - first);
}

StdioReading ReadThroughStdio(const char* path) {
  StdioReading reading;
  FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) {
    ADD_FAILURE() << "fopen " << path;
    return reading;
  }
  char line[100];
  while (!std::feof(stream)) {
    std::memset(line, 0, sizeof(line));
    errno = 0;
    if (std::fgets(line, sizeof(line), stream) == nullptr) {
      reading.log.push_back({kError, std::string(kReadError) + std::strerror(errno)});
      break;
    }
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    *equals = '\0';
    std::string key = TrimmedText(line), value = TrimmedText(equals + 1);
    if (key.empty() || value.empty()) {
      reading.log.push_back({kError, "invalid key or value"});
      continue;
    }
    if (key != "version") continue;
    reading.version = value;
    break;
  }
  std::fclose(stream);
  return reading;
}

// Version files made of lines whose lengths sit around the 99 characters
// of one read, with blanks, NUL bytes, "=" and "version" keys about.
std::string RandomVersionFile(std::mt19937& random) {
  const std::string starts[] = {"version=", "version = ", " version\t=", "=", "ver", "name=", "",
                                std::string("\0version=", 9), std::string("version=\0", 9), "VERSION="};
  const char alphabet[] = {'1', '.', '7', 'a', ' ', '\t', '\r', '=', '\0', 'x'};
  const int lengths[] = {0, 1, 2, 8, 9, 40, 97, 98, 99, 100, 101, 197, 198, 199, 250};
  std::string content;
  int lineCount = std::uniform_int_distribution<int>(0, 5)(random);
  for (int k = 0; k < lineCount; ++k) {
    std::string line = starts[std::uniform_int_distribution<size_t>(0, std::size(starts) - 1)(random)];
    int length = lengths[std::uniform_int_distribution<size_t>(0, std::size(lengths) - 1)(random)];
    while (static_cast<int>(line.size()) < length) {
      line += alphabet[std::uniform_int_distribution<size_t>(0, std::size(alphabet) - 1)(random)];
    }
    line.resize(static_cast<size_t>(length));
    content += line;
    if (k + 1 < lineCount || std::bernoulli_distribution(0.5)(random)) content += '\n';
  }
  return content;
}

}  // namespace

TEST(CandidateInfo, ReadsVersionFilesLineForLineAsStdioDoes) {
  WriteDeviceFile(kCandidate, "<cfg/>");
  std::mt19937 random(20261223);
  int withVersion = 0, withReadError = 0, withInvalidLine = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string content = RandomVersionFile(random);
    WriteDeviceFile(kVersionFile, content);
    StdioReading want = ReadThroughStdio(kVersionFile);
    LogCapture log;
    _cota_file_info info = Describe();
    std::string escaped;
    for (char c : content) escaped += (c == '\0') ? std::string("\\0") : (c == '\n') ? std::string("\\n") : std::string(1, c);
    SCOPED_TRACE(escaped);
    ExpectPresent(info, kCandidate, want.version);
    ASSERT_EQ(log.Lines(), want.log);
    withVersion += want.version.empty() ? 0 : 1;
    for (const LogLine& line : want.log) {
      withReadError += line.message.rfind(kReadError, 0) == 0 ? 1 : 0;
      withInvalidLine += line.message == "invalid key or value" ? 1 : 0;
    }
  }
  // The inputs reach every outcome, many times.
  EXPECT_GT(withVersion, 300);
  EXPECT_GT(withReadError, 300);
  EXPECT_GT(withInvalidLine, 300);
}
