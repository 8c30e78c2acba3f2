// compare: which paths change the copy that takes effect between two views
// (two images, or one view with and without a COTA live-update policy
// file), and which downloadable files change their chosen copy or version.
// Each view is asked by a query of its own, in its own sandbox; the library
// answers in each, and the tool compares what they answered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "commands/commands.h"
#include "core/library.h"
#include "commands/compare_causes.h"
#include "commands/view_query.h"
#include "commands/copy_diff.h"
#include "layers/classify.h"
#include "layers/content_digest.h"
#include "layers/downloads.h"
#include "layers/entry_kind.h"
#include "layers/view_check.h"
#include "layers/walk.h"
#include "output/colour.h"
#include "output/json.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "veltocust.h"
#include "view/view.h"

namespace vctool {
namespace {

// get_one_cfg_file's answer for one relative path, and with --content
// what the copy that takes effect holds: its texts lie in the view's
// reply, where it was read (Snapshot::replies).
struct PathAnswer {
  std::string_view rel;
  std::optional<std::string_view> effective;
  long long size = -1;      // -1: no copy, or none that is a regular file that can be read
  std::string_view digest;  // 64 hex digits, where size is not -1
};

bool ByRel(const PathAnswer& a, const PathAnswer& b) { return a.rel < b.rel; }

std::optional<std::string> TextOf(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// What the library answers in one view.
struct Snapshot {
  // The replies the paths' texts lie in, each held where it was received
  // (by pointer, so that a text kept inside a short string never moves).
  std::vector<std::unique_ptr<const std::string>> replies;
  std::vector<PathAnswer> paths;  // sorted by rel, each once
  std::vector<Slot> dirs;  // the directory list
  std::optional<std::string> warning;  // the view is plainly wrong: why, shown already
  std::string slot;  // the slot of its super image, as it was picked; empty: none
  // (folder, variant) -> the chosen copy and its version; nullopt when no copy exists.
  std::map<std::pair<std::string, std::string>, std::optional<std::pair<std::string, std::string>>> downloads;
};

// What a second query asks of a view: the paths and downloads the other view had.
struct Followup {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> downloads;
};

bool IsBelow(std::string_view rel, std::string_view under) {
  return under.empty() || rel == under ||
         (rel.size() > under.size() && rel[under.size()] == '/' && rel.compare(0, under.size(), under) == 0);
}

Json Download(const std::string& folder, const std::string& variant) {
  bool vendor = variant == "vendor";
  veltocust::DownloadRecord chosen = ChosenDownload(vendor, folder, folder);
  if (!chosen.exists()) return {folder, variant, nullptr, nullptr};
  return {folder, variant, std::string(chosen.path()), std::string(chosen.version())};
}

// The paths of a view's answer go as one flat run of bytes, not as JSON:
// per path "rel\0", then "-" (no copy) or "+copy\0", then with content
// "size\0digest\0" where there is a copy. No path holds a NUL.
// The reply is that run, then the CBOR of the rest of the answer, then the
// run's length and its count of paths (8 bytes each, little-endian): the
// run is written once, into the reply itself, reserved from a bound on its
// size, and the tool reads each path's texts where they lie in it.
class PathRun {
 public:
  // Room for paths whose relative paths take relBytes in all, each copy a
  // directory of at most dirBytes before its relative path.
  PathRun(size_t paths, size_t relBytes, size_t dirBytes, bool content) : content_(content) {
    size_t perPath = 4 + dirBytes + (content ? 2 + 20 + 64 : 0);
    wire_.reserve(2 * relBytes + paths * perPath + kRestRoom);
  }

  // rel and its effective copy, the library's answer, from the walk where
  // it leaves no doubt (copies: what the walk found of rel; null: nothing),
  // and with content the copy's size and digest (-1 and "" when it is no
  // regular file that can be read).
  void Add(const LayerIndex& index, const CopyRange* copies, const std::string& rel, int type) {
    ++count_;
    std::optional<std::string> effective = EffectiveCopyOf(index, copies, rel, type);
    AppendText(rel);
    if (!effective) {
      wire_.push_back('-');
      return;
    }
    wire_.push_back('+');
    AppendText(*effective);
    if (!content_) return;
    ContentDigest digest = DigestOf(*effective);
    AppendText(std::to_string(digest.size));
    AppendText(digest.digest);
  }

  std::string Finish(const Json& rest) && {
    uint64_t runLength = wire_.size();
    Json::to_cbor(rest, wire_);
    AppendNumber(runLength);
    AppendNumber(count_);
    return std::move(wire_);
  }

 private:
  static constexpr size_t kRestRoom = size_t{64} << 10;  // the downloads, the policy

  void AppendText(std::string_view text) {
    wire_.append(text);
    wire_.push_back('\0');
  }

  void AppendNumber(uint64_t number) {
    for (int byte = 0; byte < 8; ++byte) wire_.push_back(static_cast<char>((number >> (8 * byte)) & 0xff));
  }

  std::string wire_;
  uint64_t count_ = 0;
  bool content_;
};

// Every path below the policy directories that is not only a folder, and
// every downloadable folder, with the library's answers.
// In a view (not the device in place), also what is plainly wrong with it.
// superSlot: the slot of the view's super image, which names the view; 0 for none.
std::string AskWhole(const Request& request, bool inView, const std::optional<std::string>& root, char superSlot) {
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  std::vector<Slot> slots = DirectorySlots(type);
  std::optional<std::string> problem = inView ? EmptyViewProblem(slots, root) : std::nullopt;
  LayerIndex index = WalkPolicyDirs(slots, under);
  CheckWalkAgainstLibrary(index, type);
  size_t relBytes = 0;
  size_t dirBytes = 0;
  for (const auto& [rel, copies] : index.paths) relBytes += rel.size();
  for (const Slot& slot : slots) dirBytes = std::max(dirBytes, slot.dir.size());
  PathRun paths(index.paths.size(), relBytes, dirBytes, request.content);
  for (const auto& [rel, copies] : index.paths) {
    bool onlyFolders = true;
    for (const Copy& copy : copies) onlyFolders = onlyFolders && copy.entry->kind == EntryKind::kDirectory;
    if (!onlyFolders) paths.Add(index, &copies, std::string(rel), type);
  }
  // Downloads are looked up in the configuration directories whatever the type.
  LayerIndex configIndex;
  if (type != CUST_TYPE_CONFIG) configIndex = WalkPolicyDirs(DirectorySlots(CUST_TYPE_CONFIG), under);
  Json downloads = Json::array();
  for (const DownloadableFolder& found : FindDownloadableFolders(type == CUST_TYPE_CONFIG ? index : configIndex)) {
    if (!IsBelow(found.folder, under)) continue;
    downloads.push_back(Download(found.folder, "system"));
    if (found.vendor) downloads.push_back(Download(found.folder, "vendor"));
  }
  Json dirs = Json::array();
  for (const Slot& slot : slots) dirs.push_back({slot.number, slot.dir});
  return std::move(paths).Finish({{"downloads", downloads},
                                  {"dirs", dirs},
                                  {"warning", problem ? Json(*problem) : Json(nullptr)},
                                  {"slot", superSlot != 0 ? Json(std::string(1, superSlot)) : Json(nullptr)}});
}

std::string AskAgain(const Request& request, const Followup& followup) {
  size_t relBytes = 0;
  for (const std::string& rel : followup.paths) relBytes += rel.size();
  // The copy the library gives may lie anywhere: the run grows where it must.
  PathRun paths(followup.paths.size(), relBytes, /*dirBytes=*/0, request.content);
  LayerIndex none;  // these paths the walk of this view did not find: the library is asked
  for (const std::string& rel : followup.paths) paths.Add(none, nullptr, rel, DirectoryType(request));
  Json downloads = Json::array();
  for (const auto& [folder, variant] : followup.downloads) downloads.push_back(Download(folder, variant));
  return std::move(paths).Finish({{"downloads", downloads}});
}

// The bytes of copies, to count and show what changed in them: [path,
// bytes or null, why not].
Json AskBytes(const std::vector<std::string>& copies) {
  Json answer = Json::array();
  for (const std::string& path : copies) {
    CopyBytes bytes = ReadBytes(path, kDiffLimit);
    answer.push_back({path, bytes.read ? Json::binary(std::vector<std::uint8_t>(bytes.bytes.begin(), bytes.bytes.end()))
                                       : Json(nullptr),
                      bytes.problem});
  }
  return answer;
}

// The next text of a flat run, up to its NUL; throws std::runtime_error
// past the end.
std::string_view NextText(std::string_view run, size_t& at) {
  size_t end = run.find('\0', at);
  if (end == std::string_view::npos) throw std::runtime_error("a path's answer is cut short");
  std::string_view text = run.substr(at, end - at);
  at = end + 1;
  return text;
}

long long NumberOf(std::string_view text) {
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) throw std::runtime_error("a size that is no number");
  return number;
}

void DecodePaths(std::string_view run, uint64_t count, bool content, std::vector<PathAnswer>& paths) {
  // With room for the paths the other view may have besides (Complete): a
  // page of it never written costs nothing.
  size_t many = static_cast<size_t>(std::min<uint64_t>(count, run.size()));
  paths.reserve(paths.size() + many + many / 8 + 16);
  for (size_t at = 0; at < run.size();) {
    PathAnswer path;
    path.rel = NextText(run, at);
    if (at == run.size()) throw std::runtime_error("a path's answer is cut short");
    if (run[at++] == '+') {
      path.effective = NextText(run, at);
      if (content) {
        path.size = NumberOf(NextText(run, at));
        path.digest = NextText(run, at);
      }
    }
    paths.push_back(path);
  }
}

// A reply of a path run, the CBOR of the rest and the two numbers: the
// paths into snapshot (their texts left in the reply, which it keeps), the
// rest back.
Json DecodeRun(Reply reply, bool content, Snapshot& snapshot) {
  if (reply.status != 0) throw ViewFailure(reply.status, reply.err);
  auto wire = std::make_unique<const std::string>(std::move(reply.out));
  try {
    if (wire->size() < 16) throw std::runtime_error("a reply cut short");
    const unsigned char* numbers = reinterpret_cast<const unsigned char*>(wire->data() + wire->size() - 16);
    uint64_t runLength = Little64(numbers);
    uint64_t count = Little64(numbers + 8);
    if (runLength > wire->size() - 16) throw std::runtime_error("a run longer than its reply");
    std::string_view whole(*wire);
    DecodePaths(whole.substr(0, runLength), count, content, snapshot.paths);
    snapshot.replies.push_back(std::move(wire));
    std::string_view rest = whole.substr(runLength, whole.size() - 16 - runLength);
    return Json::from_cbor(rest.begin(), rest.end());
  } catch (const std::exception&) {
    throw ViewFailure(kExitLibraryFailure, "veltocust: a query gave an answer the tool cannot read\n");
  }
}

Snapshot Decode(Reply reply, bool content) {
  Snapshot snapshot;
  Json data = DecodeRun(std::move(reply), content, snapshot);
  if (data.contains("warning") && data.at("warning").is_string()) snapshot.warning = data.at("warning").get<std::string>();
  if (data.contains("slot") && data.at("slot").is_string()) snapshot.slot = data.at("slot").get<std::string>();
  if (data.contains("dirs")) {
    for (const Json& slot : data.at("dirs")) snapshot.dirs.push_back({slot.at(0), slot.at(1)});
  }
  for (const Json& download : data.at("downloads")) {
    std::optional<std::pair<std::string, std::string>> chosen;
    if (!download.at(2).is_null()) chosen = std::make_pair(download.at(2), download.at(3));
    snapshot.downloads[{download.at(0), download.at(1)}] = chosen;
  }
  return snapshot;
}

struct View {
  std::optional<std::string> root;
  std::vector<Request::Mount> mounts;  // the maps and images of this view
  std::string slot;                    // the --slot of its super image; empty: none
  std::vector<FileOverlay> files;
  bool inPlace = false;  // the device the tool runs on, as it is
  std::string described;
  Json data;             // the same for JSON
  // Where the super image's slot is named, once its view is made: the end
  // of its words in described, and its entry in data's mounts.
  size_t superEnds = std::string::npos;
  size_t superMount = 0;
};

// answer is told the slot of the view's super image (0 for none).
Reply AskViewKnowing(const Request& request, const View& view, const std::function<Reply(char superSlot)>& answer) {
  auto work = [&answer](char superSlot) {
    Reply reply = answer(superSlot);
    FlushLibraryCalls();  // -v: the view's calls, before the next view's
    return reply;
  };
  if (view.inPlace) return work(0);
  Request ofView = request;
  ofView.mounts = view.mounts;
  ofView.slot = view.slot;
  return AskKnowingView(ofView, view.root, view.files,
                        [&work](const ViewLayout& layout) { return work(layout.superSlot); });
}

Reply AskViewFor(const Request& request, const View& view, const std::function<Json()>& ask) {
  return AskViewKnowing(request, view, [&ask](char) { return JsonReply(ask); });
}

Snapshot AskView(const Request& request, const View& view, const std::function<std::string()>& ask) {
  return Decode(AskViewKnowing(request, view, [&ask](char) { return TextReply(ask); }), request.content);
}

// rel's answer in paths, null when it has none.
const PathAnswer* FindPath(const std::vector<PathAnswer>& paths, std::string_view rel) {
  PathAnswer key;
  key.rel = rel;
  auto at = std::lower_bound(paths.begin(), paths.end(), key, ByRel);
  return at != paths.end() && at->rel == rel ? &*at : nullptr;
}

// rel's answer in paths, which has one for every path (Complete asked).
// Both views then answer the same paths in the same order, so the other
// view's answer is at the same place, and looked for only where it is not.
const PathAnswer& AnswerIn(const std::vector<PathAnswer>& paths, std::string_view rel, size_t place) {
  if (place < paths.size() && paths[place].rel == rel) return paths[place];
  const PathAnswer* found = FindPath(paths, rel);
  if (found == nullptr) throw std::logic_error("no answer for " + std::string(rel) + " in a view");
  return *found;
}

// The bytes of each copy, as the view holds it.
std::map<std::string, CopyBytes> AskViewBytes(const Request& request, const View& view,
                                              const std::vector<std::string>& copies) {
  std::map<std::string, CopyBytes> result;
  if (copies.empty()) return result;
  Json data = JsonOfReply(AskViewFor(request, view, [&copies] { return AskBytes(copies); }));
  for (const Json& copy : data) {
    CopyBytes& bytes = result[copy.at(0)];
    bytes.read = !copy.at(1).is_null();
    if (bytes.read) {
      const std::vector<std::uint8_t>& raw = copy.at(1).get_binary();
      bytes.bytes.assign(raw.begin(), raw.end());
    }
    bytes.problem = copy.at(2);
  }
  return result;
}

// What one view lacks of the other: asked again, since the library may find
// a path there that no walk of the layers shows.
Followup Missing(const Snapshot& from, const Snapshot& in) {
  Followup followup;
  // Both sorted: one walk through the two.
  auto held = in.paths.begin();
  for (const PathAnswer& path : from.paths) {
    while (held != in.paths.end() && held->rel < path.rel) ++held;
    if (held == in.paths.end() || held->rel != path.rel) followup.paths.emplace_back(path.rel);
  }
  for (const auto& [key, chosen] : from.downloads) {
    if (in.downloads.count(key) == 0) followup.downloads.push_back(key);
  }
  return followup;
}

void Complete(const Request& request, const View& view, const Snapshot& other, Snapshot& snapshot) {
  Followup followup = Missing(other, snapshot);
  if (followup.paths.empty() && followup.downloads.empty()) return;
  Snapshot more = AskView(request, view, [&] { return AskAgain(request, followup); });
  // The few paths asked again merged into the many, from the end, in
  // place: only the paths after the first one asked again move. No path
  // is in both.
  std::vector<PathAnswer>& paths = snapshot.paths;
  size_t held = paths.size();
  size_t asked = more.paths.size();
  paths.resize(held + asked);
  for (size_t to = held + asked; asked > 0;) {
    if (held > 0 && ByRel(more.paths[asked - 1], paths[held - 1])) {
      paths[--to] = paths[--held];
    } else {
      paths[--to] = more.paths[--asked];
    }
  }
  for (auto& reply : more.replies) snapshot.replies.push_back(std::move(reply));
  snapshot.downloads.insert(more.downloads.begin(), more.downloads.end());
}

// The number-th view given (0 for the first, or the only one): its root,
// the maps and images given in it (and, where there is one view, those
// given before it), named whole.
View ViewOfGiven(const Request& request, const std::optional<std::string>& root, int number, const std::string& slot) {
  View view{root, {}, slot, {}, false, root ? "--root " + ShowText(*root) : "", {}};
  Json mounts = Json::array();
  for (const Request::Mount& mount : request.mounts) {
    if (mount.view != -1 && mount.view != number) continue;
    view.mounts.push_back(mount);
    std::string named = mount.target.empty() ? mount.source : mount.target + "=" + mount.source;
    view.described += (view.described.empty() ? "" : ", ") + std::string(mount.image ? "--image " : "--map ") +
                      ShowText(named);
    if (mount.target.empty()) {
      view.superEnds = view.described.size();
      view.superMount = mounts.size();
    }
    mounts.push_back({{"option", mount.image ? "image" : "map"},
                      {"target", mount.target.empty() ? Json(nullptr) : Json(mount.target)},
                      {"source", mount.source}});
  }
  view.inPlace = !root && view.mounts.empty();
  if (view.inPlace) view.described = "this device";
  view.data = {{"root", root ? Json(*root) : Json(nullptr)}, {"mounts", mounts}, {"policy_file", nullptr}};
  return view;
}

// A super image's view names the slot it shows, as -v does: "--image
// super.img, slot b", and "slot" in its entry of mounts.
void NameSlot(View& view, const std::string& slot) {
  if (view.superEnds == std::string::npos || slot.empty()) return;
  view.described.insert(view.superEnds, ", slot " + slot);
  view.data.at("mounts").at(view.superMount)["slot"] = slot;
}

// A policy file of this machine is used only when it reads as a policy:
// one line of directories, each empty or absolute, ending with at most one
// line break (LF or CR LF). The answer shows its entries, and a file given
// by a link can be any file of this machine (a repository's policy.cfg ->
// /etc/shadow read by a CI job's root), so anything else is refused by its
// place alone.
std::string PolicyTextProblem(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  bool entryStarts = true;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    std::string place = "not a policy: line 1, column " + std::to_string(i + 1) + ": ";
    if (byte == '\n') return place + "a line break before the end (a policy is one line)";
    if (byte < 0x20 || byte == 0x7f) return place + "a control character";
    if (entryStarts && byte != '/' && byte != ':') return place + "an entry that does not start with '/'";
    entryStarts = byte == ':';
  }
  return "";
}

// A policy is small: a larger file is no policy, and is not read whole.
constexpr size_t kPolicyFileMax = 1024 * 1024;

// O_NONBLOCK: a FIFO put at the name since it was checked must not stall the tool.
std::string PolicyFileProblem(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat status;
  bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  bool large = regular && static_cast<unsigned long long>(status.st_size) > kPolicyFileMax;
  int readError = 0;
  std::string text = regular && !large ? ReadAtMost(fd, kPolicyFileMax, &readError) : std::string();
  close(fd);
  if (!regular) return "not a regular file";
  if (large) return "larger than " + std::to_string(kPolicyFileMax) + " bytes";
  if (readError != 0) return std::string("cannot be read: ") + std::strerror(readError);
  return PolicyTextProblem(text);
}

std::pair<View, View> ViewsOf(const Request& request) {
  if (!request.policyFile) {
    const Request::GivenView& first = request.views.at(0);
    const Request::GivenView& second = request.views.at(1);
    return {ViewOfGiven(request, first.root, 0, first.slot), ViewOfGiven(request, second.root, 1, second.slot)};
  }
  // One view, or none: every view option is its own, the --slot too.
  View before = ViewOfGiven(request, request.root, 0, request.slot);
  // The COTA live-update policy file of the data source, where the library reads it.
  std::string target = DataSourceType() == 1 ? COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH
                                                      : COTA_LIVE_UPDATE_CUST_DIRS_PATH;
  View after = before;
  after.inPlace = false;
  after.files.push_back({target, *request.policyFile, "--policy-file", PolicyFileProblem});
  after.described += ", with --policy-file " + ShowText(*request.policyFile) + " as " + ShowText(target);
  after.data["policy_file"] = *request.policyFile;
  after.data["at"] = target;
  return {before, after};
}

using Chosen = std::optional<std::pair<std::string, std::string>>;

std::string ChosenText(const Chosen& chosen) {
  return chosen ? ShowText(chosen->first) + " (version " + ShowText(chosen->second) + ")" : "(none)";
}

Json ChosenJson(const Chosen& chosen) {
  return chosen ? Json{{"path", chosen->first}, {"version", chosen->second}} : Json(nullptr);
}

ContentDigest DigestOfAnswer(const PathAnswer& path) {
  ContentDigest digest;
  digest.regular = path.size >= 0;
  digest.size = path.size;
  digest.digest = std::string(path.digest);
  return digest;
}

ContentDigest DigestIn(const Snapshot& snapshot, const std::string& rel) {
  const PathAnswer* found = FindPath(snapshot.paths, rel);
  return found != nullptr ? DigestOfAnswer(*found) : ContentDigest{};
}

// The copies that take effect at the same place in both views but hold
// other bytes: relative path -> the copy.
std::map<std::string, std::string> ChangedInPlace(const Snapshot& before, const Snapshot& after) {
  std::map<std::string, std::string> changed;
  for (size_t place = 0; place < before.paths.size(); ++place) {
    const PathAnswer& from = before.paths[place];
    if (!from.effective) continue;
    const PathAnswer& to = AnswerIn(after.paths, from.rel, place);
    if (to.effective != from.effective) continue;
    // A size of -1 has no digest: it is no regular file that could be read.
    if (from.size != to.size || from.digest != to.digest) changed[std::string(from.rel)] = std::string(*from.effective);
  }
  return changed;
}

// A copy that takes effect before and another that does after: relative
// path -> the two.
using CopyPair = std::pair<std::string, std::string>;
std::map<std::string, CopyPair, std::less<>> Moved(const Snapshot& before, const Snapshot& after) {
  std::map<std::string, CopyPair, std::less<>> moved;
  for (size_t place = 0; place < before.paths.size(); ++place) {
    const PathAnswer& from = before.paths[place];
    const std::optional<std::string_view>& now = AnswerIn(after.paths, from.rel, place).effective;
    if (from.effective && now && from.effective != now) {
      moved[std::string(from.rel)] = {std::string(*from.effective), std::string(*now)};
    }
  }
  return moved;
}

bool HoldSameBytes(const ContentDigest& from, const ContentDigest& to) {
  return from.regular && to.regular && from.size == to.size && from.digest == to.digest;
}

// Both regular files small enough that their lines are counted.
bool LinesCountable(const ContentDigest& from, const ContentDigest& to) {
  return from.regular && to.regular && from.size <= kDiffLimit && to.size <= kDiffLimit;
}

std::string SizeText(const ContentDigest& digest) {
  return digest.regular ? std::to_string(digest.size) + " bytes" : "no readable regular file";
}

// Every line of the changes says the relative path, then the copy before
// and after, whatever happened to it; tail says what happened to the bytes.
std::string ChangeLine(const Request& request, std::string_view rel, const std::optional<std::string_view>& was,
                       const std::optional<std::string_view>& now, const std::string& tail) {
  return ShowText(rel) + ": " + Paint(was ? ShowText(*was) : "(none)", Colour::kDim, request.colour) + " -> " +
         Paint(now ? ShowText(*now) : "(none)", Colour::kGreen, request.colour) + tail + "\n";
}

// One copy whose bytes compare, moved or in place: its line, the diff
// with --diff, and its JSON.
struct ContentChange {
  std::string text;
  Json data;
};

// How the bytes of the copy before (was) become those of the copy after
// (now): the lines added and removed for a text within the limits, else
// both sizes; with --diff its hunks or why there are none. Bytes null: not
// read, as they are too large or no regular file.
ContentChange DescribeBytes(const Request& request, const std::string& rel, const CopyPair& copies,
                            const ContentDigest& from, const ContentDigest& to, const CopyBytes* fromBytes,
                            const CopyBytes* toBytes) {
  const auto& [was, now] = copies;
  PairDiff diff;
  if (fromBytes != nullptr && toBytes != nullptr) {
    diff = DiffCopies(ShowText(was) + " (before)", *fromBytes, ShowText(now) + " (after)", *toBytes);
  } else {
    diff.instead = "Binary files " + ShowText(was) + " (before) and " + ShowText(now) + " (after) differ\n";
  }
  std::string counted = diff.text ? "+" + std::to_string(diff.changes.added) + " -" + std::to_string(diff.changes.removed)
                                  : SizeText(from) + " -> " + SizeText(to);
  bool inPlace = was == now;
  std::string tail = inPlace
                         ? ", " + Paint("changed", Colour::kYellow, request.colour) + " (" + counted + ")"
                         : ", moved (" + Paint("bytes changed", Colour::kYellow, request.colour) + ": " + counted + ")";
  ContentChange change;
  change.text = ChangeLine(request, rel, was, now, tail);
  if (request.diff) change.text += diff.text ? PaintDiff(diff.diff, request.colour) : diff.instead;
  change.data = {{"path", rel}, {"change", inPlace ? "changed" : "moved"}, {"before", was}, {"after", now}};
  if (!inPlace) change.data["same_bytes"] = false;
  change.data["size_before"] = from.regular ? Json(from.size) : Json(nullptr);
  change.data["size_after"] = to.regular ? Json(to.size) : Json(nullptr);
  change.data["added"] = diff.text ? Json(diff.changes.added) : Json(nullptr);
  change.data["removed"] = diff.text ? Json(diff.changes.removed) : Json(nullptr);
  if (request.diff) change.data["diff"] = diff.text ? Json(diff.diff) : Json(nullptr);
  return change;
}

// A move whose bytes need no reading: the same bytes, or none to compare
// (neither copy is a regular file that can be read).
ContentChange DescribeUnreadMove(const Request& request, const std::string& rel, const CopyPair& copies,
                                 const ContentDigest& from, const ContentDigest& to) {
  bool same = HoldSameBytes(from, to);
  ContentChange change;
  change.text = ChangeLine(request, rel, copies.first, copies.second,
                           same ? ", moved (same bytes)"
                                : ", moved (bytes not compared: neither is a readable regular file)");
  change.data = {{"path", rel},
                 {"change", "moved"},
                 {"before", copies.first},
                 {"after", copies.second},
                 {"same_bytes", same ? Json(true) : Json(nullptr)},
                 {"size_before", from.regular ? Json(from.size) : Json(nullptr)},
                 {"size_after", to.regular ? Json(to.size) : Json(nullptr)},
                 {"added", nullptr},
                 {"removed", nullptr}};
  if (request.diff) change.data["diff"] = nullptr;
  return change;
}

// The directory whose copy of rel copy is: "/data/cota" for "/data/cota/apn/x.xml" and "apn/x.xml".
std::optional<std::string> DirOf(const std::optional<std::string_view>& copy, std::string_view rel) {
  if (!copy || copy->size() <= rel.size() || (*copy)[copy->size() - rel.size() - 1] != '/' ||
      copy->compare(copy->size() - rel.size(), std::string_view::npos, rel) != 0) {
    return std::nullopt;
  }
  return std::string(copy->substr(0, copy->size() - rel.size() - 1));
}

// The downloadable folders where something changes and the choice after
// is not where the copies that take effect of its files are: each with the
// directory of those copies (the first file of the folder that moved, or
// else the first that has one).
std::map<FolderKey, std::string> FoldersToExplain(const Snapshot& before, const Snapshot& after) {
  std::map<FolderKey, std::string> folders;
  for (const auto& [key, was] : before.downloads) {
    const Chosen& now = after.downloads.at(key);
    std::optional<std::string> moved, held;
    for (size_t place = 0; place < after.paths.size(); ++place) {
      const PathAnswer& path = after.paths[place];
      if (path.rel == key.first || !IsBelow(path.rel, key.first)) continue;
      std::optional<std::string> dir = DirOf(path.effective, path.rel);
      if (!held) held = dir;
      if (!moved && path.effective != AnswerIn(before.paths, path.rel, place).effective) moved = dir;
    }
    std::optional<std::string> dir = moved ? moved : held;
    if ((was == now && !moved) || !dir) continue;
    if (now && DirOf(std::string_view(now->first), key.first) == dir) continue;
    folders[key] = *dir;
  }
  return folders;
}

// The entries of one list that the other lacks.
std::vector<Slot> EntriesNotIn(const std::vector<Slot>& from, const std::vector<Slot>& other) {
  std::vector<Slot> lacking;
  for (const Slot& slot : from) {
    bool found = false;
    for (const Slot& each : other) found = found || each.dir == slot.dir;
    if (!found) lacking.push_back(slot);
  }
  return lacking;
}

ViewFacts AskViewCauses(const Request& request, const View& view, const std::vector<FolderKey>& folders) {
  return DecodeCauses(JsonOfReply(AskViewFor(request, view, [&] { return AskCauses(request, folders); })));
}

// What changes in place and what moves, each described with what happens
// to its bytes; the bytes are asked of both views only for copies that
// differ and are small enough to count their lines.
std::map<std::string, ContentChange, std::less<>> ContentChanges(const Request& request, const View& beforeView,
                                                    const View& afterView, const Snapshot& before,
                                                    const Snapshot& after) {
  std::map<std::string, CopyPair, std::less<>> compared = Moved(before, after);
  for (const auto& [rel, copy] : ChangedInPlace(before, after)) compared[rel] = {copy, copy};
  std::vector<std::string> beforeWanted, afterWanted;
  for (const auto& [rel, copies] : compared) {
    ContentDigest from = DigestIn(before, rel);
    ContentDigest to = DigestIn(after, rel);
    if (!HoldSameBytes(from, to) && LinesCountable(from, to)) {
      beforeWanted.push_back(copies.first);
      afterWanted.push_back(copies.second);
    }
  }
  std::map<std::string, CopyBytes> beforeBytes = AskViewBytes(request, beforeView, beforeWanted);
  std::map<std::string, CopyBytes> afterBytes = AskViewBytes(request, afterView, afterWanted);
  std::map<std::string, ContentChange, std::less<>> described;
  for (const auto& [rel, copies] : compared) {
    ContentDigest from = DigestIn(before, rel);
    ContentDigest to = DigestIn(after, rel);
    bool moved = copies.first != copies.second;
    if (moved && (HoldSameBytes(from, to) || (!from.regular && !to.regular))) {
      described[rel] = DescribeUnreadMove(request, rel, copies, from, to);
      continue;
    }
    auto fromBytes = beforeBytes.find(copies.first);
    auto toBytes = afterBytes.find(copies.second);
    described[rel] = DescribeBytes(request, rel, copies, from, to,
                                   fromBytes != beforeBytes.end() ? &fromBytes->second : nullptr,
                                   toBytes != afterBytes.end() ? &toBytes->second : nullptr);
  }
  return described;
}

}  // namespace

Answer AnswerCompare(const Request& asked) {
  // --diff shows how the bytes change, so it compares them.
  Request request = asked;
  if (request.diff) request.content = true;
  auto [beforeView, afterView] = ViewsOf(request);
  // A view is passed, not captured: a lambda may not capture a structured binding.
  auto whole = [&request](const View& view) {
    return Decode(AskViewKnowing(request, view,
                                 [&request, &view](char superSlot) {
                                   return TextReply([&] { return AskWhole(request, !view.inPlace, view.root, superSlot); });
                                 }),
                  request.content);
  };
  Snapshot before = whole(beforeView);
  Snapshot after = whole(afterView);
  NameSlot(beforeView, before.slot);
  NameSlot(afterView, after.slot);
  Complete(request, beforeView, after, before);
  Complete(request, afterView, before, after);
  std::map<std::string, ContentChange, std::less<>> compared;  // with --content: what happens to the bytes
  if (request.content) compared = ContentChanges(request, beforeView, afterView, before, after);

  Answer answer;
  answer.text = "before: " + beforeView.described + "\nafter:  " + afterView.described + "\n";
  if (before.warning) answer.warnings += "veltocust: warning: before: " + *before.warning + "\n";
  if (after.warning) answer.warnings += "veltocust: warning: after: " + *after.warning + "\n";

  // Why: the entries of the policy that drop or appear, and the folders
  // whose choice is not where their files' copies are, from each view's facts.
  std::vector<Slot> dropped = EntriesNotIn(before.dirs, after.dirs);
  std::vector<Slot> added = EntriesNotIn(after.dirs, before.dirs);
  std::map<FolderKey, std::string> unexplained = FoldersToExplain(before, after);
  std::vector<FolderKey> folders;
  for (const auto& [key, dir] : unexplained) folders.push_back(key);
  ViewFacts beforeFacts, afterFacts;
  if (!dropped.empty()) beforeFacts = AskViewCauses(request, beforeView, {});
  if (!added.empty() || !folders.empty()) afterFacts = AskViewCauses(request, afterView, folders);
  Json policy = Json::array();
  for (const auto& [entries, change, facts] : {std::make_tuple(&dropped, "drops", &beforeFacts),
                                                std::make_tuple(&added, "appears", &afterFacts)}) {
    for (const Slot& slot : *entries) {
      std::string cause = EntryCause(slot, *facts);
      answer.text += "policy: entry " + std::to_string(slot.number) + " " + ShowText(slot.dir) + " " + change +
                     (cause.empty() ? "" : ": " + cause) + "\n";
      policy.push_back({{"slot", slot.number}, {"entry", slot.dir}, {"change", change},
                        {"cause", cause.empty() ? Json(nullptr) : Json(cause)}});
    }
  }
  answer.text += "the copy that takes effect, before -> after:\n";
  Json changes = Json::array();
  std::map<std::string, int> counts{{"moved", 0}, {"appeared", 0}, {"disappeared", 0}, {"changed", 0}};
  for (size_t place = 0; place < before.paths.size(); ++place) {
    std::string_view rel = before.paths[place].rel;
    const std::optional<std::string_view>& was = before.paths[place].effective;
    const std::optional<std::string_view>& now = AnswerIn(after.paths, rel, place).effective;
    auto bytes = compared.empty() ? compared.end() : compared.find(rel);
    if (bytes != compared.end()) {
      ++counts[was == now ? "changed" : "moved"];
      answer.text += bytes->second.text;
      changes.push_back(bytes->second.data);
      continue;
    }
    if (was == now) continue;
    const char* change = !was ? "appeared" : !now ? "disappeared" : "moved";
    ++counts[change];
    answer.text += ChangeLine(request, rel, was, now, "");
    changes.push_back({{"path", rel}, {"change", change}, {"before", TextOrNull(TextOf(was))},
                       {"after", TextOrNull(TextOf(now))}});
  }
  Json downloads = Json::array();
  Json kept = Json::array();  // folders whose choice stays, though their files' copies move
  for (const auto& [key, was] : before.downloads) {
    const Chosen& now = after.downloads.at(key);
    auto why = unexplained.find(key);
    std::string cause = why == unexplained.end() ? "" : DownloadCause(key, why->second, afterFacts);
    Json causeData = cause.empty() ? Json(nullptr) : Json(cause);
    std::string head = "download " + ShowText(key.first) + " (" + key.second + "): ";
    if (was == now) {
      if (cause.empty()) continue;
      answer.text += head + "stays " + ChosenText(now) + " " + cause + "\n";
      kept.push_back({{"folder", key.first}, {"variant", key.second}, {"chosen", ChosenJson(now)}, {"cause", causeData}});
      continue;
    }
    answer.text += head + Paint(ChosenText(was), Colour::kDim, request.colour) + " -> " +
                   Paint(ChosenText(now), Colour::kGreen, request.colour) + (cause.empty() ? "" : ", " + cause) + "\n";
    downloads.push_back({{"folder", key.first}, {"variant", key.second}, {"before", ChosenJson(was)},
                         {"after", ChosenJson(now)}, {"cause", causeData}});
  }
  size_t paths = changes.size();
  if (paths == 0 && downloads.empty()) {
    answer.text += "nothing changes\n";
  } else {
    answer.text += std::to_string(paths) + (paths == 1 ? " path changes" : " paths change") + " (" +
                   std::to_string(counts["moved"]) + " moved, " + std::to_string(counts["appeared"]) + " appeared, " +
                   std::to_string(counts["disappeared"]) + " disappeared" +
                   (request.content ? ", " + std::to_string(counts["changed"]) + " changed" : "") + "), " +
                   std::to_string(downloads.size()) + (downloads.size() == 1 ? " download\n" : " downloads\n");
    answer.status = kExitNotFound;
  }
  if (!request.content) {
    answer.text += "bytes not compared: a copy that keeps its place but changes its bytes is not counted (--content "
                   "compares them)\n";
  }
  answer.data = {{"before", beforeView.data},
                 {"after", afterView.data},
                 {"type", DirectoryTypeName(request)},
                 {"subdir", request.operands.empty() ? Json(nullptr) : Json(request.operands.at(0))},
                 {"content", request.content},
                 {"policy", policy},
                 {"changes", changes},
                 {"downloads", downloads},
                 {"kept", kept},
                 {"counts",
                  {{"moved", counts["moved"]},
                   {"appeared", counts["appeared"]},
                   {"disappeared", counts["disappeared"]},
                   {"changed", counts["changed"]},
                   {"downloads", downloads.size()}}}};
  return answer;
}

// ---- The row of compare ----

namespace {

void StoreContent(Request& request, const GivenOption& given) { request.content = given.flag; }
void StorePolicyFile(Request& request, const GivenOption& given) { request.policyFile = given.value; }

constexpr OptionInfo kContentOption = {
    nullptr, "--content", nullptr,
    "Also compare the bytes of each copy that takes effect in both views, at the same place or moved: a move "
    "says whether they stay the same, and where they change a text gets the lines it adds and removes, another "
    "file its sizes.",
    "\tAlso compare the bytes of each copy that takes effect in\n"
    "\tboth views, at the same place or moved: a move says whether they stay\n"
    "\tthe same, and where they change a text gets the lines it adds and\n"
    "\tremoves, another file its sizes.",
    OptionArity::kFlag, StoreContent};
constexpr OptionInfo kPolicyFileOption = {
    nullptr, "--policy-file", "FILE",
    "Compare the view as it is with the same view where FILE is the COTA live-update policy of the data "
    "source: what that policy would change.",
    "\tCompare the view with the same view where _FILE_ lies at the\n"
    "\tCOTA live-update policy path of the data source, where the library reads\n"
    "\tit: what that policy would change. _FILE_ must read as a policy: one\n"
    "\tline of directories separated by ':', each empty or starting with '/',\n"
    "\twith at most a line break at its end; any other file is refused by the\n"
    "\tplace of the fault, never shown.",
    OptionArity::kLast, StorePolicyFile, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kFile};

constexpr const OptionInfo* kCompareOptions[] = {&kMediaOption, &kContentOption, &kDiffOption, &kPolicyFileOption};

// compare asks two views, each a --root or a super image, or one view (or
// none: the device, or maps alone) and the same with --policy-file.
std::string ValidateCompare(const Request& request) {
  if (request.policyFile && request.views.size() > 1) {
    return request.views.size() == request.roots.size()
               ? "compare takes --policy-file with one view: at most one --root"
               : "compare takes --policy-file with one view: one --root or one --image SUPER at most";
  }
  if (!request.policyFile && request.views.size() != 2) {
    // Named as it was before super images were views, where none is given.
    return request.views.size() == request.roots.size()
               ? "compare needs two views: --root A --root B, or --policy-file FILE"
               : "compare needs two views, each a --root DIR or an --image SUPER: --image OLD --image NEW, or "
                 "--policy-file FILE";
  }
  return std::string();
}

}  // namespace

constexpr CommandInfo kCompareCommand = {
    "compare", {},
    "The paths whose copy that takes effect changes between two views (--root A --root B; a super image's "
    "--image FILE starts a view too, and what follows a view belongs to it), or when FILE is the COTA "
    "live-update policy (--policy-file FILE), and the downloadable files whose chosen copy or version "
    "changes. Exit status 0 when nothing changes, 1 when something does.",
    AnswerCompare, ListOf(kCompareOptions), ValidateCompare, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR", /*ownViews=*/true, /*pathReads=*/PathReads::kNone, /*views=*/2};

}  // namespace vctool
