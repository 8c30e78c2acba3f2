// The reading of what debugfs answers when an ext4 image is read in part
// (tools/view/debugfs_protocol.h), over any bytes: what an image makes
// debugfs print is outside input. Two kinds of input:
//  - 'M' first: a model. The bytes after it choose the inodes asked (paths
//    of plain names), what debugfs does with each (dumps it with a mode
//    and size from the input, finds nothing there, fails on it, or failed
//    on it in an earlier run), the copies asked, and at most one fault in
//    the answer (an echo dropped or repeated, a stray line on stdout or
//    stderr, a hex line broken, a "not found" dropped, a line after a
//    copy's echo). The target prints debugfs's answer as debugfs does, and
//    the reading must give exactly the model's inodes, absent and failed
//    paths when there is no fault, and nothing when there is one.
//  - otherwise, as the seeds made by fuzz/make-debugfs-seeds.sh from real
//    runs of debugfs are: the request file, stdout, stderr and the paths
//    failed before, apart by NUL bytes. Request lines whose paths the tool
//    would never write are dropped.
// For both, an answer the reading accepts must hold: stdout's echoes are
// the requests in order; every inode asked is dumped, absent or failed,
// and only those; a dumped inode's well-formed hex line gives its facts; an
// absent path has its "not found" line and a failed one its error; every
// stderr line is one the protocol allows. The reading answers the same
// twice.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_device.h"
#include "view/debugfs_protocol.h"

namespace {

using vctool::DebugfsAnswer;
using vctool::DebugfsAsk;
using vctool::InodeFacts;

constexpr const char* kEcho = "debugfs: ";
constexpr const char* kNotFoundLine = ": File not found by ext2_lookup";

// The model's own splitting, apart from the reading's: the lines, each
// without its '\n', none after a last '\n'.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char byte : text) {
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += byte;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool Begins(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string Trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A path the tool writes into a request: "/", or names that pass
// PlainRequestName after a '/' each.
bool IsRequestPath(const std::string& path) {
  if (path == "/") return true;
  if (path.empty() || path[0] != '/' || path.size() > 2048) return false;
  size_t start = 1;
  for (;;) {
    size_t end = path.find('/', start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!vctool::PlainRequestName(name)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

int HexDigit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// The facts of a hex line as debugfs prints it ("0000  " then groups of
// four lower-case digits), strictly; nothing for any other line.
std::optional<InodeFacts> StrictFacts(const std::string& line) {
  if (!Begins(line, "0000  ") || line.size() < 25) return std::nullopt;
  unsigned bytes[8];
  for (size_t i = 0; i < 8; ++i) {
    size_t at = 6 + (i / 2) * 5 + (i % 2) * 2;
    int high = HexDigit(line[at]);
    int low = HexDigit(line[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned>(high * 16 + low);
  }
  for (size_t space : {10, 15, 20}) {
    if (line[space] != ' ') return std::nullopt;
  }
  InodeFacts facts;
  facts.mode = bytes[0] + bytes[1] * 256;
  facts.size = bytes[4] + bytes[5] * 256ull + bytes[6] * 65536ull + bytes[7] * 16777216ull;
  return facts;
}

std::string Hex(unsigned long long byte) {
  char digits[3];
  std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>(byte & 0xff));
  return digits;
}

std::string Show(const std::set<std::string>& paths) {
  std::string shown;
  for (const std::string& path : paths) shown += path + " ";
  return shown;
}

std::string Show(const DebugfsAnswer& answer) {
  std::string shown = "inodes ";
  for (const auto& [path, facts] : answer.inodes) {
    shown += path + "=" + std::to_string(facts.mode) + "/" + std::to_string(facts.size) + " ";
  }
  return shown + "absent " + Show(answer.absent) + "failed " + Show(answer.failed);
}

bool Same(const DebugfsAnswer& one, const DebugfsAnswer& other) {
  if (one.absent != other.absent || one.failed != other.failed || one.inodes.size() != other.inodes.size()) {
    return false;
  }
  for (const auto& [path, facts] : one.inodes) {
    auto found = other.inodes.find(path);
    if (found == other.inodes.end() || found->second.mode != facts.mode || found->second.size != facts.size) {
      return false;
    }
  }
  return true;
}

// What every answer the reading accepts must hold, against stdout and
// stderr as the model splits them.
void CheckAccepted(const DebugfsAsk& ask, const std::string& out, const std::string& errors,
                   const std::set<std::string>& failedBefore, const DebugfsAnswer& answer) {
  std::vector<std::string> requests = vctool::DebugfsRequests(ask);
  std::vector<std::string> lines = Lines(out);
  std::vector<std::string> echoes;
  for (const std::string& line : lines) {
    if (Begins(line, kEcho)) echoes.push_back(line.substr(std::string(kEcho).size()));
  }
  if (echoes != requests) vcfuzz::Broken("the echoes", std::to_string(echoes.size()), "the requests, in order");
  if (!lines.empty() && !Begins(lines[0], kEcho)) vcfuzz::Broken("stdout's first line", lines[0], "an echo");
  std::map<std::string, std::string> firstLines;  // an inode_dump's path: the line after its echo
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!Begins(lines[i], kEcho) || Begins(lines[i + 1], kEcho)) continue;
    std::string request = lines[i].substr(std::string(kEcho).size());
    if (Begins(request, "rdump ")) vcfuzz::Broken("the line after a copy's echo", lines[i + 1], "refused");
    firstLines[request.substr(std::string("inode_dump ").size())] = lines[i + 1];
  }

  std::set<std::string> notFoundLines;
  std::set<std::string> erroredPaths;
  for (const std::string& raw : Lines(errors)) {
    std::string line = Trimmed(raw);
    if (line.empty() || Begins(line, "debugfs ") || line.find(" while changing ownership of ") != std::string::npos) {
      continue;
    }
    bool named = false;
    for (const std::string& path : ask.inodes) {
      if (line == path + kNotFoundLine) notFoundLines.insert(path);
      if (Begins(line, path + ": ")) {
        erroredPaths.insert(path);
        named = true;
      }
    }
    if (!named) vcfuzz::Broken("a stderr line", line, "refused: it names no inode asked");
  }

  for (const std::string& path : ask.inodes) {
    bool dumped = answer.inodes.count(path) != 0;
    bool absent = answer.absent.count(path) != 0;
    bool failed = answer.failed.count(path) != 0 || failedBefore.count(path) != 0;
    if (!dumped && !absent && !failed) vcfuzz::Broken("an inode asked", path, "dumped, absent or failed");
    if (absent && (dumped || failed)) vcfuzz::Broken("an absent inode", path, "neither dumped nor failed");
    if (absent && notFoundLines.count(path) == 0) vcfuzz::Broken("an absent inode", path, "its not-found line");
    if (answer.failed.count(path) != 0 && erroredPaths.count(path) == 0) {
      vcfuzz::Broken("a failed inode", path, "an error line naming it");
    }
    if (!dumped) continue;
    auto line = firstLines.find(path);
    if (line == firstLines.end()) vcfuzz::Broken("a dumped inode", path, "a line after its echo");
    std::optional<InodeFacts> strict = StrictFacts(line->second);
    const InodeFacts& facts = answer.inodes.at(path);
    if (strict && (strict->mode != facts.mode || strict->size != facts.size)) {
      vcfuzz::Broken("a dumped inode's facts", line->second, std::to_string(strict->mode) + "/" + std::to_string(strict->size));
    }
  }
  std::set<std::string> given;
  for (const auto& [path, facts] : answer.inodes) given.insert(path);
  given.insert(answer.absent.begin(), answer.absent.end());
  given.insert(answer.failed.begin(), answer.failed.end());
  for (const std::string& path : given) {
    if (ask.inodes.count(path) == 0) vcfuzz::Broken("a path answered", path, "one asked");
  }
}

std::optional<DebugfsAnswer> ReadTwice(const DebugfsAsk& ask, const std::string& out, const std::string& errors,
                                       const std::set<std::string>& failedBefore) {
  std::optional<DebugfsAnswer> answer = vctool::ReadDebugfsAnswer(ask, out, errors, failedBefore);
  std::optional<DebugfsAnswer> again = vctool::ReadDebugfsAnswer(ask, out, errors, failedBefore);
  if (answer.has_value() != again.has_value() || (answer && !Same(*answer, *again))) {
    vcfuzz::Broken("a second reading", again ? Show(*again) : "refused", answer ? Show(*answer) : "refused");
  }
  if (answer) CheckAccepted(ask, out, errors, failedBefore, *answer);
  return answer;
}

// The raw kind: REQUESTS \0 STDOUT \0 STDERR \0 FAILED-BEFORE.
void FuzzRaw(vcfuzz::Input& input) {
  std::string requestText = input.Until('\0');
  std::string out = input.Until('\0');
  std::string errors = input.Until('\0');
  std::string failedText = input.Rest();
  DebugfsAsk ask;
  for (const std::string& line : Lines(requestText)) {
    if (Begins(line, "inode_dump ")) {
      std::string path = line.substr(std::string("inode_dump ").size());
      if (IsRequestPath(path)) ask.inodes.insert(path);
      continue;
    }
    // "rdump PATH /out/SLOT"
    size_t space = line.find(' ', 6);
    if (!Begins(line, "rdump ") || space == std::string::npos || !Begins(line.substr(space), " /out/")) continue;
    std::string path = line.substr(6, space - 6);
    std::string slot = line.substr(space + 6);
    if (!IsRequestPath(path) || slot.empty() || slot.size() > 6 || slot.find_first_not_of("0123456789") != std::string::npos ||
        (slot.size() > 1 && slot[0] == '0')) {
      continue;
    }
    ask.copies.emplace_back(path, std::stoi(slot));
  }
  std::vector<std::string> failedLines = Lines(failedText);
  std::set<std::string> failedBefore(failedLines.begin(), failedLines.end());
  ReadTwice(ask, out, errors, failedBefore);
}

// What debugfs does with an inode asked, in the model.
enum class Fate { kDumped, kNotFound, kFailed, kFailedBefore, kDumpedAndFailed, kNotFoundFailedBefore, kCount };

// A fault the model puts into debugfs's answer; each must be refused.
enum class Fault { kNone, kEchoDropped, kEchoRepeated, kStrayLineFirst, kStrayError, kHexBroken, kNotFoundDropped,
                   kLineAfterCopy, kCount };

constexpr const char* kNames[] = {"etc", "xml", "a.xml", "vendor", "lib64", "x-y", "@:~", "+,="};

std::string ModelPath(vcfuzz::Input& input) {
  size_t depth = input.InRange(0, 3);
  std::string path;
  for (size_t i = 0; i < depth; ++i) path += std::string("/") + kNames[input.InRange(0, 7)];
  return path.empty() ? "/" : path;
}

// The first lines of an inode's hex dump as debugfs prints them, and the
// blank line after.
std::string HexDump(const InodeFacts& facts, vcfuzz::Input& input) {
  std::string owner = Hex(input.Byte());
  owner += Hex(input.Byte());
  std::string line = "0000  " + Hex(facts.mode) + Hex(facts.mode >> 8) + " " + owner + " " + Hex(facts.size) +
                     Hex(facts.size >> 8) + " " + Hex(facts.size >> 16) + Hex(facts.size >> 24) +
                     " 0930 3c6b 0930 3c6b  .A.......0<k.0<k\n";
  return line + "0020  0930 3c6b 0000 0000 0000 0400 0200 0000  .0<k............\n*\n\n";
}

// The model's run of debugfs: what it was asked, what it answers, and the
// fault put into that answer.
struct Model {
  DebugfsAsk ask;
  Fault fault = Fault::kNone;
  DebugfsAnswer want;  // what the reading must give when there is no fault
  std::set<std::string> failedBefore;
  std::map<std::string, std::string> dumps;  // what stdout holds after each dumped inode's echo
  std::vector<std::string> errorLines = {"debugfs 1.47.0 (5-Feb-2023)"};
  std::string onlyNotFound;  // a path whose not-found line alone accounts for it
};

// What debugfs does with the inode at path, from the input.
void ChooseFate(Model& model, const std::string& path, vcfuzz::Input& input) {
  Fate fate = static_cast<Fate>(input.InRange(0, static_cast<size_t>(Fate::kCount) - 1));
  if (fate == Fate::kDumped || fate == Fate::kDumpedAndFailed) {
    // One byte at a time: the order of two reads in one expression is the compiler's.
    InodeFacts facts;
    for (int shift = 0; shift < 16; shift += 8) facts.mode |= static_cast<unsigned>(input.Byte()) << shift;
    for (int shift = 0; shift < 32; shift += 8) facts.size |= static_cast<unsigned long long>(input.Byte()) << shift;
    model.want.inodes[path] = facts;
    model.dumps[path] = HexDump(facts, input);
  }
  if (fate == Fate::kNotFound || fate == Fate::kNotFoundFailedBefore) {
    model.errorLines.push_back(path + kNotFoundLine + " ");
    if (fate == Fate::kNotFound) {
      model.want.absent.insert(path);
      model.onlyNotFound = path;
    }
  }
  if (fate == Fate::kFailed || fate == Fate::kDumpedAndFailed) {
    model.errorLines.push_back(path +
                               (input.Bit() ? ": Ext2 inode is not a directory " : ": Inode checksum does not match inode "));
    model.want.failed.insert(path);
  }
  if (fate == Fate::kFailedBefore || fate == Fate::kNotFoundFailedBefore) model.failedBefore.insert(path);
}

Model ChooseModel(vcfuzz::Input& input) {
  Model model;
  size_t count = input.InRange(0, 8);
  for (size_t i = 0; i < count; ++i) model.ask.inodes.insert(ModelPath(input));
  size_t copies = input.InRange(0, 3);
  for (size_t i = 0; i < copies; ++i) model.ask.copies.emplace_back(ModelPath(input), static_cast<int>(i));
  model.fault = static_cast<Fault>(input.InRange(0, static_cast<size_t>(Fault::kCount) - 1));
  for (const std::string& path : model.ask.inodes) ChooseFate(model, path, input);
  for (size_t i = 0; i < copies; ++i) {
    if (input.Bit()) {
      model.errorLines.push_back("rdump: Operation not permitted while changing ownership of /out/" + std::to_string(i) +
                                 "/x");
    }
  }
  return model;
}

// debugfs's stdout, the faults of stdout put in at the echo picked (or
// the first dump); faulty: one was.
std::string PrintStdout(const Model& model, size_t picked, bool& faulty) {
  std::vector<std::string> echoes = vctool::DebugfsRequests(model.ask);
  std::string out;
  if (model.fault == Fault::kStrayLineFirst) {
    out += "0000  ed41 0000 0004 0000\n";
    faulty = true;
  }
  for (size_t i = 0; i < echoes.size(); ++i) {
    std::string echo = std::string(kEcho) + echoes[i] + "\n";
    if (i == picked && (model.fault == Fault::kEchoDropped || model.fault == Fault::kEchoRepeated)) {
      echo = model.fault == Fault::kEchoDropped ? "" : echo + echo;
      faulty = true;
    }
    out += echo;
    if (i >= model.ask.inodes.size()) {  // a copy's: rdump says nothing on stdout
      if (model.fault == Fault::kLineAfterCopy) {
        out += "rdump wrote this\n";
        faulty = true;
      }
      continue;
    }
    auto dump = model.dumps.find(echoes[i].substr(std::string("inode_dump ").size()));
    if (dump == model.dumps.end()) continue;
    if (model.fault == Fault::kHexBroken && !faulty) {
      out += "0000  zz41 0000\n\n";
      faulty = true;
    } else {
      out += dump->second;
    }
  }
  return out;
}

// debugfs's stderr, with the faults of stderr; faulty: one was put in.
std::string PrintStderr(const Model& model, bool& faulty) {
  std::vector<std::string> lines = model.errorLines;
  if (model.fault == Fault::kStrayError) {
    lines.push_back("/never-asked: Ext2 inode is not a directory");
    faulty = true;
  }
  if (model.fault == Fault::kNotFoundDropped && !model.onlyNotFound.empty()) {
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      if (*line == model.onlyNotFound + kNotFoundLine + " ") {
        lines.erase(line);
        faulty = true;
        break;
      }
    }
  }
  std::string errors;
  for (const std::string& line : lines) errors += line + "\n";
  return errors;
}

void FuzzModel(vcfuzz::Input& input) {
  Model model = ChooseModel(input);
  size_t requests = model.ask.inodes.size() + model.ask.copies.size();
  size_t picked = requests == 0 ? 0 : input.InRange(0, requests - 1);
  bool faulty = false;
  std::string out = PrintStdout(model, picked, faulty);
  std::string errors = PrintStderr(model, faulty);
  std::optional<DebugfsAnswer> got = ReadTwice(model.ask, out, errors, model.failedBefore);
  if (faulty && got) vcfuzz::Broken("an answer with a fault", Show(*got), "refused");
  if (!faulty && !got) vcfuzz::Broken("a sound answer", "refused", Show(model.want));
  if (!faulty && !Same(*got, model.want)) vcfuzz::Broken("a sound answer", Show(*got), Show(model.want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  if (input.Peek() == 'M') {
    input.Byte();
    FuzzModel(input);
  } else {
    FuzzRaw(input);
  }
  return 0;
}
