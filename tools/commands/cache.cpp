// cache: where the cache of extracted partition images is and what it
// holds; cache clean: the extracted images go.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_words.h"
#include "output/text.h"
#include "view/image_cache.h"

namespace vctool {
namespace {

// Turns a byte count into text with one decimal, in KiB below 1048576 bytes and in MiB from there
// on: 1536 gives "1.5 KiB", 1572864 gives "1.5 MiB". There is no smaller or larger unit, so 0
// reads "0.0 KiB". The 32 bytes hold even the largest long long.
std::string Amount(long long bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// Builds the same listing twice in one pass, as aligned rows for the text and as Json for the
// data, then picks the sentence that goes around the rows. Nothing here sets a status, so a folder
// that does not exist is an ordinary answer.
Answer CacheStatus(const std::string& folder) {
  CacheListing contents = ListCache(folder, /*measure=*/true);
  // References into contents, which has to stay alive and unchanged while they are read.
  const std::vector<CacheListing::Entry>& images = contents.images;
  const std::vector<CacheListing::Entry>& partial = contents.partial;
  bool exists = contents.exists;
  Answer answer;
  long long total = 0;
  // Started as arrays so that a cache without entries still gives empty lists in the data.
  Json imageData = Json::array();
  Json partialData = Json::array();
  std::string rows;
  for (const CacheListing::Entry& image : images) {
    total += image.bytes;
    // ShowText comes before PadRight, so the column width is counted on the text as shown; the
    // Json below takes the names as they are.
    rows += "  " + PadRight(ShowText(image.kind), 20) + "  " + PadRight(Amount(image.bytes), 10) + "  " +
            ShowText(image.name) + "\n";
    imageData.push_back({{"key", image.name}, {"kind", image.kind}, {"bytes", image.bytes}});
  }
  // Unfinished extractions count towards total too, so the size given "in all" can exceed the sum
  // of the images.
  for (const CacheListing::Entry& cut : partial) {
    total += cut.bytes;
    rows += "  " + PadRight("unfinished", 20) + "  " + PadRight(Amount(cut.bytes), 10) + "  " + ShowText(cut.name) + "\n";
    partialData.push_back({{"name", cut.name}, {"bytes", cut.bytes}});
  }
  // Memos are listed apart: they hold no image, and only spare readings.
  long long memoBytes = 0;
  Json memoData = Json::array();
  std::string memoRows;
  for (const CacheListing::Entry& memo : contents.memos) {
    memoBytes += memo.bytes;
    memoRows += "  " + PadRight(ShowText(memo.kind), 20) + "  " + PadRight(Amount(memo.bytes), 10) + "  " +
                ShowText(memo.name) + "\n";
    memoData.push_back({{"key", memo.name}, {"bytes", memo.bytes}});
  }
  // Ends in a newline, either its own or that of the last memo row, so the sentence about cache
  // clean can follow directly.
  std::string memos = std::to_string(contents.memos.size()) +
                      (contents.memos.size() == 1 ? " memo" : " memos") + " of readings in part, " +
                      Amount(memoBytes) + ":\n" + memoRows;
  // The order matters: a missing folder also has empty lists and would otherwise be called empty,
  // and a cache with memos alone must be told apart before the test for an empty one.
  if (!exists) {
    answer.text = "the cache " + ShowText(folder) + " does not exist yet: no image has been extracted\n";
  } else if (images.empty() && partial.empty() && !contents.memos.empty()) {
    answer.text = "the cache " + ShowText(folder) + " holds no images, and " + memos + "veltocust cache clean removes it\n";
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
    if (!contents.memos.empty()) answer.text += "and " + memos;
    if (!images.empty() || !partial.empty()) answer.text += "veltocust cache clean removes it\n";
  }
  // Under sudo the cache is root's, where the caller's own images are not.
  const char* sudoUser = std::getenv("SUDO_USER");
  if (geteuid() == 0 && sudoUser != nullptr && sudoUser[0] != '\0') {
    answer.note = "veltocust: under sudo this is root's cache, not " + ShowText(sudoUser) + "'s";
  }
  answer.data = {{"cache", folder}, {"exists", exists}, {"bytes", total}, {"images", imageData},
                 {"unfinished", partialData}};
  // The memo keys appear only when there are memos, and their bytes stay out of "bytes": images of
  // 300 and memos of 20 give 300 and 20, not 320.
  if (!contents.memos.empty()) {
    answer.data["memos"] = memoData;
    answer.data["memo_bytes"] = memoBytes;
  }
  return answer;
}

std::string Counted(unsigned long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Runs the cleaning first, then words its counts. The data is filled before the error is looked
// at, so a cleaning that failed still reports what it counted.
Answer CacheClean(const std::string& folder) {
  Answer answer;
  CacheCleaning cleaning = CleanCache(folder);
  answer.data = {{"cache", folder},
                 {"removed", cleaning.images},
                 {"unfinished", cleaning.unfinished},
                 {"running", cleaning.running},
                 {"in_use", cleaning.inUse}};
  if (cleaning.memos != 0) answer.data["memos"] = cleaning.memos;
  // Memos and unfinished extractions are named only when there were some: 3 images, 1 memo and
  // none unfinished give "3 images, 1 memo".
  std::string removed = std::to_string(cleaning.images) + " images" +
                        (cleaning.memos == 0 ? std::string() : ", " + Counted(cleaning.memos, "memo", "memos")) +
                        (cleaning.unfinished == 0
                             ? std::string()
                             : ", " + Counted(cleaning.unfinished, "unfinished extraction", "unfinished extractions"));
  // Collects what the cleaning left in place. Whether it stays empty also chooses the wording
  // below: "removed the cache" when nothing was left, "removed from the cache" otherwise.
  std::string left;
  if (cleaning.running != 0) {
    left += "; left " + Counted(cleaning.running, "running extraction", "running extractions") + " alone";
  }
  if (cleaning.inUse != 0) {
    left += "; left " + Counted(cleaning.inUse, "image", "images") + " in use by a question alone";
  }
  // Tested first, so that a failure is never reported as an empty or removed cache; the answer
  // then has a note and a status but no text.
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

// Finds the folder once for both forms of the command. Only the operand's presence is tested here,
// not its word, so a second operand word would need its own branch before CacheClean is reached.
Answer AnswerCache(const Request& request) {
  std::string folder;
  try {
    folder = CacheFolder();
  } catch (const ImageProblem& problem) {
    // Without a folder there is nothing to list or clean, so both forms get this same answer, with
    // a null "cache" and the problem's own words as the note.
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
