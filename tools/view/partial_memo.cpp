// The memo of readings in part: its entry in the cache, read back whole
// and replaced whole (its form: partial_memo_form.cpp).
#include "view/partial_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "view/image_cache.h"
#include "view/tree_walk.h"
#include "view/write_budget.h"

namespace vctool {
namespace {

constexpr const char* kMemoFile = "memo";

// The file's key less any suffix, cut after its identity: "f-DEV-INO-" and
// the rest of what the key says of the file, or "" for another form.
std::pair<std::string, std::string> FileOfKey(const std::string& key) {
  std::vector<std::string> pieces = Split(key, '-');
  if (pieces.size() < 7 || pieces[0] != "f") return {"", ""};
  std::string file = pieces[0] + "-" + pieces[1] + "-" + pieces[2] + "-";
  std::string state = pieces[3] + "-" + pieces[4] + "-" + pieces[5] + "-" + pieces[6];
  return {file, state};
}

// The memos of the same file under keys it no longer has: written,
// touched or replaced since.
void RemoveStaleMemos(int cache, const std::string& key) {
  auto [file, state] = FileOfKey(key);
  if (file.empty()) return;
  std::vector<std::string> stale;
  {
    FolderListing names(UniqueFd(openat(cache, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
    while (const dirent* entry = names.Next()) {
      std::string name = entry->d_name;
      if (!EndsWith(name, kMemoSuffix) || !StartsWith(name, file)) continue;
      std::pair<std::string, std::string> other = FileOfKey(name);
      if (other.first == file && other.second != state) stale.push_back(name);
    }
  }
  for (const std::string& name : stale) RemoveEntryUnlessInUse(cache, name);
}

// bytes into the held entry as its memo: a temporary file, then rename.
bool ReplaceMemoFile(int entry, const std::string& bytes) {
  std::string temporary = ".memo-" + std::to_string(getpid());
  (void)unlinkat(entry, temporary.c_str(), 0);
  UniqueFd file(openat(entry, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return false;
  if (WriteAll(file.get(), bytes) != 0 || renameat(entry, temporary.c_str(), entry, kMemoFile) != 0) {
    (void)unlinkat(entry, temporary.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::optional<Memo> ReadMemo(int cache, const std::string& key) {
  std::string name = key + kMemoSuffix;
  try {
    UniqueFd entry = OpenHeldEntry(cache, name, name, name);
    if (!entry) return std::nullopt;
    UniqueFd file(openat(entry.get(), kMemoFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        static_cast<unsigned long long>(status.st_size) > kMemoMostBytes) {
      return std::nullopt;
    }
    int readError = 0;
    // Its size, and a byte more to see it did not grow meanwhile.
    std::string bytes = ReadAtMost(file.get(), static_cast<size_t>(status.st_size) + 1, &readError);
    if (readError != 0 || bytes.size() > kMemoMostBytes) return std::nullopt;
    return MemoFromBytes(bytes, key);
  } catch (const ImageProblem&) {
    return std::nullopt;  // an entry not as the tool left it: written anew
  }
}

void WriteMemo(int cache, const std::string& cachePath, const Memo& memo) {
  std::string bytes = MemoBytes(memo);
  if (bytes.size() > kMemoMostBytes) return;
  // The cache's own reserve of free space is kept, as an extraction keeps it.
  WriteBudget budget(0, cache, cachePath);
  if (budget.Room() < bytes.size() + 65536) return;
  std::string name = memo.key + kMemoSuffix;
  try {
    if (UniqueFd entry = OpenHeldEntry(cache, name, name, name)) {
      if (!ReplaceMemoFile(entry.get(), bytes)) return;
    } else {
      UniqueFd opened(fcntl(cache, F_DUPFD_CLOEXEC, 0));
      if (!opened) return;
      (void)FillEntry(opened, cachePath, name, name, [&bytes](int partial, const std::string& path) {
        if (!WriteRecord(partial, kImageRecord, kMemoKind) || !ReplaceMemoFile(partial, bytes)) {
          throw ImageProblem("cannot write into " + path);
        }
      });
    }
    RemoveStaleMemos(cache, memo.key);
  } catch (const ImageProblem&) {
    // Left as it was: the next question reads the image again.
  }
}

}  // namespace vctool
