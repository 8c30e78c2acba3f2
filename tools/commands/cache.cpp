// cache: where the cache of extracted partition images is and what it
// holds; cache clean: the extracted images go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_words.h"
#include "output/text.h"
#include "view/images.h"

namespace vctool {
namespace {

// The room a folder's tree takes on disk, as du counts it; links are not
// followed, and folders the tool may not enter (an image's mode 0) are passed over.
long long DiskBytes(const std::filesystem::path& folder) {
  long long bytes = 0;
  struct stat status;
  if (lstat(folder.c_str(), &status) == 0) bytes += static_cast<long long>(status.st_blocks) * 512;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (lstat(walk->path().c_str(), &status) == 0) bytes += static_cast<long long>(status.st_blocks) * 512;
  }
  return bytes;
}

// What an entry records it holds: KEY/kind, opened without following a link.
std::string EntryKind(const std::filesystem::path& entry) {
  int fd = open((entry / "kind").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "?";
  char text[128];
  ssize_t got = read(fd, text, sizeof(text));
  close(fd);
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : "?";
}

std::string Amount(long long bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

struct CacheEntry {
  std::string name;
  std::string kind;  // empty for an unfinished extraction
  long long bytes;
};

struct CacheContents {
  bool exists = false;
  std::vector<CacheEntry> images;   // finished entries, KEY/kind and KEY/tree
  std::vector<CacheEntry> partial;  // extractions cut short, or running now
};

// What the cache holds; with measure, each entry's kind and room.
CacheContents ListCache(const std::string& folder, bool measure) {
  CacheContents contents;
  std::error_code error;
  contents.exists = std::filesystem::is_directory(std::filesystem::symlink_status(folder, error));
  if (!contents.exists) return contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    long long bytes = measure ? DiskBytes(entry.path()) : 0;
    if (name.rfind(".partial-", 0) == 0) {
      contents.partial.push_back({name, "", bytes});
    } else if (name[0] != '.') {
      contents.images.push_back({name, measure ? EntryKind(entry.path()) : "", bytes});
    }
  }
  return contents;
}

Answer CacheStatus(const std::string& folder) {
  CacheContents contents = ListCache(folder, /*measure=*/true);
  const std::vector<CacheEntry>& images = contents.images;
  const std::vector<CacheEntry>& partial = contents.partial;
  bool exists = contents.exists;
  Answer answer;
  long long total = 0;
  Json imageData = Json::array();
  Json partialData = Json::array();
  std::string rows;
  for (const CacheEntry& image : images) {
    total += image.bytes;
    rows += "  " + PadRight(ShowText(image.kind), 20) + "  " + PadRight(Amount(image.bytes), 10) + "  " +
            ShowText(image.name) + "\n";
    imageData.push_back({{"key", image.name}, {"kind", image.kind}, {"bytes", image.bytes}});
  }
  for (const CacheEntry& cut : partial) {
    total += cut.bytes;
    rows += "  " + PadRight("unfinished", 20) + "  " + PadRight(Amount(cut.bytes), 10) + "  " + ShowText(cut.name) + "\n";
    partialData.push_back({{"name", cut.name}, {"bytes", cut.bytes}});
  }
  if (!exists) {
    answer.text = "the cache " + ShowText(folder) + " does not exist yet: no image has been extracted\n";
  } else if (images.empty() && partial.empty()) {
    answer.text = "the cache " + ShowText(folder) + " is empty\n";
  } else {
    answer.text = "the cache " + ShowText(folder) + " holds " + std::to_string(images.size()) +
                  (images.size() == 1 ? " image" : " images") + ", " + Amount(total) + " in all" +
                  (partial.empty() ? std::string()
                                   : ", and " + std::to_string(partial.size()) +
                                         (partial.size() == 1 ? " unfinished extraction" : " unfinished extractions") +
                                         " (cut short, or running now)") +
                  (rows.empty() ? "\n" : ":\n" + rows);
    if (!images.empty() || !partial.empty()) answer.text += "veltocust cache clean removes it\n";
  }
  // Under sudo the cache is root's, where the caller's own images are not.
  const char* sudoUser = std::getenv("SUDO_USER");
  if (geteuid() == 0 && sudoUser != nullptr && sudoUser[0] != '\0') {
    answer.note = "veltocust: under sudo this is root's cache, not " + ShowText(sudoUser) + "'s";
  }
  answer.data = {{"cache", folder}, {"exists", exists}, {"bytes", total}, {"images", imageData},
                 {"unfinished", partialData}};
  return answer;
}

std::string Counted(unsigned long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

Answer CacheClean(const std::string& folder) {
  Answer answer;
  CacheCleaning cleaning = CleanCache(folder);
  answer.data = {{"cache", folder},
                 {"removed", cleaning.images},
                 {"unfinished", cleaning.unfinished},
                 {"running", cleaning.running},
                 {"in_use", cleaning.inUse}};
  std::string removed = std::to_string(cleaning.images) + " images" +
                        (cleaning.unfinished == 0
                             ? std::string()
                             : ", " + Counted(cleaning.unfinished, "unfinished extraction", "unfinished extractions"));
  std::string left;
  if (cleaning.running != 0) {
    left += "; left " + Counted(cleaning.running, "running extraction", "running extractions") + " alone";
  }
  if (cleaning.inUse != 0) {
    left += "; left " + Counted(cleaning.inUse, "image", "images") + " in use by a question alone";
  }
  if (cleaning.error) {
    answer.note = "veltocust: cannot remove " + ShowText(folder) + ": " + cleaning.error.message();
    answer.status = kExitUsage;
  } else if (!cleaning.existed) {
    answer.text = "the cache " + ShowText(folder) + " is empty\n";
  } else if (left.empty()) {
    answer.text = "removed the cache " + ShowText(folder) + " (" + removed + ")\n";
  } else {
    answer.text = "removed from the cache " + ShowText(folder) + " " + removed + left + "\n";
  }
  return answer;
}

}  // namespace

Answer AnswerCache(const Request& request) {
  std::string folder;
  try {
    folder = CacheFolder();
  } catch (const ImageProblem& problem) {
    Answer answer;
    answer.note = std::string("veltocust: ") + problem.what();
    answer.status = kExitUsage;
    answer.data = {{"cache", nullptr}, {"removed", 0}};
    return answer;
  }
  return request.operands.empty() ? CacheStatus(folder) : CacheClean(folder);
}

// ---- The row of cache ----

constexpr CommandInfo kCacheCommand = {
    "cache", {},
    "Where the tool's cache of extracted partition images is ($XDG_CACHE_HOME/veltocust, or "
    "~/.cache/veltocust: under sudo, root's) and what it holds: each image's kind and size, and unfinished "
    "extractions. 'cache clean' removes it.",
    AnswerCache, /*options=*/{}, /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/true,
    /*optionalOperand=*/"clean"};

}  // namespace vctool
