// The requests written to debugfs and the reading of its answers; see
// debugfs_protocol.h. What debugfs prints can be shaped by the image it
// reads, so nothing is taken from it but lines no image can shape: each
// request's echo, the first line of an inode's hex dump, and its errors
// that name a path asked about.
#include "view/debugfs_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/strings.h"

namespace vctool {
namespace {

// debugfs's words for what it was asked about.
constexpr const char* kEcho = "debugfs: ";
constexpr const char* kNotFound = ": File not found by ext2_lookup";
constexpr const char* kInodeDump = "inode_dump ";

bool IsRequestByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         std::strchr("._-+,=@:~", byte) != nullptr;
}

bool IsInodeDump(const std::string& request) { return StartsWith(request, kInodeDump); }

std::string InodeDumpPath(const std::string& request) { return request.substr(std::strlen(kInodeDump)); }

// The lines of text, each without its '\n'. Not Split: a last '\n' ends
// the text, it opens no empty line (which on stdout would be read as an
// answer to the last request).
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line on stderr is debugfs's banner, a path asked about that is
// not there, or the owners an unprivileged copy cannot keep; any other
// (a corrupt inode, a failed copy) leaves the question to the extraction.
bool ReadErrors(std::string_view errors, const std::set<std::string>& inodes, std::set<std::string>& notFound,
                std::set<std::string>& failed) {
  for (std::string& line : LinesOf(errors)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty() || StartsWith(line, "debugfs ")) continue;
    if (line.find(" while changing ownership of ") != std::string::npos) continue;
    size_t cut = line.size() >= std::strlen(kNotFound) ? line.size() - std::strlen(kNotFound) : std::string::npos;
    if (cut != std::string::npos && line.compare(cut, std::string::npos, kNotFound) == 0 &&
        inodes.count(line.substr(0, cut)) != 0) {
      notFound.insert(line.substr(0, cut));
      continue;
    }
    size_t colon = line.find(": ");
    if (colon != std::string::npos && inodes.count(line.substr(0, colon)) != 0) {
      failed.insert(line.substr(0, colon));
      continue;
    }
    return false;
  }
  return true;
}

// "0000  MMMM UUUU SSSS SSSS ...", the first line of an inode's hex dump:
// the mode, the owner, the size's low 32 bits, each two bytes in the order
// they are stored (little-endian).
std::optional<InodeFacts> ReadInodeLine(const std::string& line) {
  if (line.size() < 10 || line.compare(0, 6, "0000  ") != 0) return std::nullopt;
  unsigned char bytes[8] = {};
  if (std::sscanf(line.c_str() + 6, "%2hhx%2hhx %2hhx%2hhx %2hhx%2hhx %2hhx%2hhx", &bytes[0], &bytes[1], &bytes[2],
                  &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7]) != 8) {
    return std::nullopt;
  }
  InodeFacts facts;
  facts.mode = Little16(bytes);
  facts.size = Little32(bytes + 4);
  return facts;
}

// stdout echoes each request, in order and exactly once, and after an
// inode_dump the inode's bytes in hex. No line an image could shape is
// read as anything else. answered: which requests had their dump.
bool ReadDumps(std::string_view out, const std::vector<std::string>& requests, std::vector<bool>& answered,
               std::map<std::string, InodeFacts>& inodes) {
  size_t next = 0;
  long current = -1;
  bool first = false;
  for (const std::string& line : LinesOf(out)) {
    if (StartsWith(line, kEcho)) {
      if (next >= requests.size() || line.compare(std::strlen(kEcho), std::string::npos, requests[next]) != 0) {
        return false;
      }
      current = static_cast<long>(next++);
      first = true;
      continue;
    }
    if (current < 0) return false;
    if (!first) continue;
    first = false;
    const std::string& request = requests[static_cast<size_t>(current)];
    if (!IsInodeDump(request)) return false;  // rdump says nothing here
    std::optional<InodeFacts> facts = ReadInodeLine(line);
    if (!facts) return false;
    inodes[InodeDumpPath(request)] = *facts;
    answered[static_cast<size_t>(current)] = true;
  }
  return next == requests.size();
}

}  // namespace

bool PlainRequestName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char byte : name) {
    if (!IsRequestByte(static_cast<unsigned char>(byte))) return false;
  }
  return true;
}

std::vector<std::string> DebugfsRequests(const DebugfsAsk& ask) {
  std::vector<std::string> requests;
  for (const std::string& path : ask.inodes) requests.push_back(kInodeDump + path);
  for (const auto& [path, slot] : ask.copies) {
    requests.push_back("rdump " + path + " " + kDebugfsOut + "/" + std::to_string(slot));
  }
  return requests;
}

std::string DebugfsRequestText(const std::vector<std::string>& requests) {
  std::string text;
  for (const std::string& request : requests) text += request + "\n";
  return text;
}

std::optional<DebugfsAnswer> ReadDebugfsAnswer(const DebugfsAsk& ask, std::string_view out, std::string_view errors,
                                               const std::set<std::string>& failedBefore) {
  DebugfsAnswer answer;
  std::set<std::string> notFound;
  if (!ReadErrors(errors, ask.inodes, notFound, answer.failed)) return std::nullopt;
  std::vector<std::string> requests = DebugfsRequests(ask);
  std::vector<bool> answered(requests.size(), false);
  if (!ReadDumps(out, requests, answered, answer.inodes)) return std::nullopt;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (answered[i] || !IsInodeDump(requests[i])) continue;
    std::string path = InodeDumpPath(requests[i]);
    if (answer.failed.count(path) != 0 || failedBefore.count(path) != 0) continue;
    if (notFound.count(path) == 0) return std::nullopt;
    answer.absent.insert(path);
  }
  return answer;
}

}  // namespace vctool
