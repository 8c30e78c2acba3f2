// A version file's content becoming a version. The input is version.txt,
// any bytes; the candidate beside it exists. The record must name the
// candidate and carry exactly the version a plain model of the reading rules
// finds: reads of at most 99 characters, each up to and with its line
// break; a read is a line up to its first NUL; the first "=" splits it; key
// and value trimmed of blanks; the first read whose key is "version" with a
// non-empty value wins.
#include <cstdint>
#include <cstring>
#include <string>

#include "download/download_internal.h"
#include "fuzz_device.h"

namespace {

constexpr const char* kDir = "/data/fuzz";
constexpr const char* kVerDir = "ver";
constexpr const char* kRelPath = "f.cfg";
constexpr size_t kReadMax = 99;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  while (first < last && IsBlank(text[first])) ++first;
  return text.substr(first, last - first);
}

std::string ExpectedVersion(const std::string& content) {
  size_t at = 0;
  while (at < content.size()) {
    size_t length = 0;
    while (length < kReadMax && at + length < content.size()) {
      if (content[at + length++] == '\n') break;
    }
    std::string line = vcfuzz::UpToNul(content.substr(at, length));
    at += length;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Trimmed(line.substr(0, equals));
    std::string value = Trimmed(line.substr(equals + 1));
    if (key.empty() || value.empty() || key != "version") continue;
    return value;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  vcfuzz::EnterDevice((*argv)[0]);
  vcfuzz::WriteFile(std::string(kDir) + "/" + kRelPath, "x");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  vcfuzz::WriteFile(std::string(kDir) + "/" + kVerDir + "/version.txt", content);
  _cota_file_info info;
  std::memset(&info, 'z', sizeof(info));
  veltocust::GetFileInfo(kDir, kVerDir, kRelPath, &info);
  if (info.exists != 1) vcfuzz::Broken("exists", std::to_string(info.exists), "1");
  if (std::memchr(info.path, '\0', sizeof(info.path)) == nullptr) vcfuzz::Broken("path unterminated", "", "");
  if (std::string(info.path) != std::string(kDir) + "/" + kRelPath) vcfuzz::Broken("path", info.path, kRelPath);
  if (std::memchr(info.version, '\0', sizeof(info.version)) == nullptr) vcfuzz::Broken("version unterminated", "", "");
  const std::string want = ExpectedVersion(content);
  if (want != info.version) vcfuzz::Broken("version", info.version, want);
  // What the selection then does with it.
  (void)veltocust::GetDigitVersion(info.version);
  return 0;
}
