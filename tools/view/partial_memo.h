// The memo of readings in part: what a reading of an image in part
// learned (the kinds, bits and sizes of the entries on the way, link
// targets, small files' bytes, and what the image's identification said),
// kept in the cache as an entry of its own under the image's key and
// kMemoSuffix, so that a question asked again is answered without reading
// the image. Its life is the key's: an image written, touched or replaced
// has another key, and the memo of its old key goes when the new one is
// written. It is read back as a sandbox's reply is, every length checked,
// and used only whole: one whose digest, key or form is not as the tool
// writes it is ignored and written anew.
#ifndef VELTOCUST_TOOL_VIEW_PARTIAL_MEMO_H
#define VELTOCUST_TOOL_VIEW_PARTIAL_MEMO_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vctool {

// What a memo entry's name ends with, past the image's key.
constexpr const char* kMemoSuffix = "-memo";
// The record such an entry holds, as `veltocust cache` lists it.
constexpr const char* kMemoKind = "memo";

struct MemoEntry {
  enum class Kind { kAbsent, kFolder, kFile, kLink };
  Kind kind = Kind::kAbsent;
  unsigned mode = 0;            // the inode's permission bits
  unsigned long long size = 0;  // as the reading gave it
  std::string target;           // a link's, once read
  bool copied = false;          // a file's bytes (or a link's target) are held
  std::string bytes;            // a file's
  unsigned placedMode = 0;      // a file's bits as its copy lay in the tree
};

// One partition image read in part: a partition image of its own (name
// ""), or a partition of a super image.
struct MemoImage {
  std::string name;
  std::string kind;  // "ext4", "EROFS", "Android sparse ext4" or "Android sparse EROFS"
  uint64_t offset = 0;
  uint64_t length = 0;
  // What its identification said, checked again against the cache's
  // bounds as they are when the memo is used.
  unsigned long long usedInodes = 0;
  unsigned long long filesMost = 0;  // the bound on files its names were checked under
  unsigned long long fileBytes = 0;  // an EROFS image's files, written out
  std::map<std::string, MemoEntry> entries;  // by the path in the image
};

struct Memo {
  std::string key;        // the image's, as the cache knows it
  unsigned umask = 0;     // the mask its copies were made under
  std::string superKind;  // "" for a partition image, else "super" or "Android sparse super"
  char slot = 0;
  std::vector<std::string> leftOut;
  unsigned long long spent = 0;  // taken off the budget before the reading: a raw copy, a split
  std::vector<MemoImage> images;
  // The paths questions read past the policy's sources, as the view told
  // them (NUL-ended), by a digest of the question: the most recent last.
  std::vector<std::pair<std::string, std::string>> questions;
};

// The questions a memo keeps, and the bytes of what each read.
constexpr size_t kMemoQuestions = 32;
constexpr size_t kMemoQuestionBytes = 64 * 1024;

// A file's bytes are kept up to this; a larger one is read again.
constexpr size_t kMemoFileBytes = 64 * 1024;
// The whole memo is read up to this: a few thousand entries and a few
// small files. One that would grow past it is not written.
constexpr size_t kMemoMostBytes = 1 << 20;

// The bytes of a memo, and a memo from its bytes: nothing unless they are
// whole and as the tool writes them, for the key expected.
std::string MemoBytes(const Memo& memo);
std::optional<Memo> MemoFromBytes(const std::string& bytes, const std::string& key);

// The memo of key in the cache; nothing when there is none, or it cannot
// be trusted whole.
std::optional<Memo> ReadMemo(int cache, const std::string& key);

// The memo written whole (a temporary file, then rename) into its entry,
// made when missing; the memos of the same file under older keys go.
// Nothing is written past the bound on a memo's bytes or the cache's
// free space, and a failure leaves what was there: a memo only spares
// readings.
void WriteMemo(int cache, const std::string& cachePath, const Memo& memo);

// The mask the process makes files under.
mode_t CurrentUmask();

}  // namespace vctool

#endif
