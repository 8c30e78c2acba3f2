// The memo of readings in part: its form, fields of any bytes each after
// its length, closed by a SHA-256 of the rest, and read back with every
// length checked, as a sandbox's reply is.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "core/sha256.h"
#include "view/partial_memo.h"

namespace vctool {
namespace {

// Checked in Fields before each field is taken, so a body of exactly this many passes and one more
// refuses the whole. An entry takes nine fields ("e" and eight values), so the cap leaves room for
// some 22,000 entries.
constexpr size_t kMemoMostFields = 200000;
// Stands before the fields and is not one itself, but the digest covers it too.
constexpr const char* kMemoHead = "veltocust memo 1\n";
// Its seven characters are the 7 in MemoFromBytes' kDigestLine: the two must change together.
constexpr const char* kDigestWord = "sha256 ";

// A field: its length in decimal, ':', its bytes, '\n'. Any bytes at all,
// NUL and newlines too.
void PutField(std::string& out, const std::string& field) {
  // "key" becomes "3:key\n" and an empty field "0:\n". The length alone says where a field ends,
  // so its bytes need no escaping.
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}

void PutNumber(std::string& out, unsigned long long number) { PutField(out, std::to_string(number)); }

// The fields of body, every length checked; nothing when one is cut or
// malformed.
std::optional<std::vector<std::string>> Fields(const std::string& body) {
  // For "3:key\n" the colon is at 1 and start is 2; three bytes and the newline fit in the four
  // left, "key" is taken and at becomes 6, the end. An empty body gives no fields and no failure
  // here; TakeMemo then refuses it for want of its first word.
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < body.size()) {
    if (fields.size() >= kMemoMostFields) return std::nullopt;
    size_t colon = body.find(':', at);
    // At least one digit and at most eight, so length stays under 100,000,000 and the sum below
    // cannot overflow.
    if (colon == std::string::npos || colon == at || colon - at > 8) return std::nullopt;
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (body[i] < '0' || body[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(body[i] - '0');
    }
    size_t start = colon + 1;
    // Compared by subtraction, since start is never past the end and start + length is then not
    // formed from an unchecked length. The middle test makes sure a byte is left for the newline
    // before the last one reads it.
    if (length > body.size() - start || body.size() - start - length < 1 || body[start + length] != '\n') {
      return std::nullopt;
    }
    fields.push_back(body.substr(start, length));
    at = start + length + 1;
  }
  return fields;
}

// A number as the tool writes it: decimal digits alone, no sign, within
// 64 bits.
std::optional<unsigned long long> Number(const std::string& text) {
  // Twenty digits is the length of the largest 64-bit number, 18446744073709551615. The digits are
  // checked one by one because strtoull itself would take leading blanks and a sign.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
  }
  // strtoull sets errno only on failure, so an older error must be cleared first. Twenty nines
  // pass the length test and are refused here as out of range.
  errno = 0;
  unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return number;
}

// The inverse of KindOfLetter: a new kind needs its letter in both, or memos holding it are not
// read back.
char KindLetter(MemoEntry::Kind kind) {
  switch (kind) {
    case MemoEntry::Kind::kAbsent: return 'a';
    case MemoEntry::Kind::kFolder: return 'd';
    case MemoEntry::Kind::kFile: return 'f';
    case MemoEntry::Kind::kLink: return 'l';
  }
  return 'a';
}

std::optional<MemoEntry::Kind> KindOfLetter(const std::string& letter) {
  if (letter == "a") return MemoEntry::Kind::kAbsent;
  if (letter == "d") return MemoEntry::Kind::kFolder;
  if (letter == "f") return MemoEntry::Kind::kFile;
  if (letter == "l") return MemoEntry::Kind::kLink;
  return std::nullopt;
}

// Reads the fields in order, each taken once; any step past the end, or
// a number that is none, spoils the whole.
class FieldCursor {
 public:
  explicit FieldCursor(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  bool AtEnd() const { return next_ >= fields_.size(); }
  bool Text(std::string& into) {
    if (AtEnd()) return false;
    // Moved out, not copied: a field can be as large as a file's kept bytes, and next_ never goes
    // back to it.
    into = std::move(fields_[next_++]);
    return true;
  }
  // most is inclusive and has to fit Out, since the cast comes after that check alone. On failure
  // into keeps its value but the field is spent, so callers give up the whole memo.
  template <class Out>
  bool Count(Out& into, unsigned long long most) {
    std::string text;
    if (!Text(text)) return false;
    std::optional<unsigned long long> number = Number(text);
    if (!number || *number > most) return false;
    into = static_cast<Out>(*number);
    return true;
  }

 private:
  std::vector<std::string> fields_;
  size_t next_ = 0;
};

// All 64 bits set, so Count's bound refuses nothing: for fields as wide as the number itself.
constexpr unsigned long long kAny = ~0ULL;

// Takes the eight fields after "e" in the order MemoBytes puts them. part is touched only by the
// last line, once all the checks have passed.
bool TakeEntry(FieldCursor& cursor, MemoImage& part) {
  std::string path;
  std::string letter;
  MemoEntry entry;
  unsigned copied = 0;
  if (!cursor.Text(path) || !cursor.Text(letter) || !cursor.Count(entry.mode, 07777) || !cursor.Count(entry.size, kAny) ||
      !cursor.Count(copied, 1) || !cursor.Text(entry.target) || !cursor.Text(entry.bytes) ||
      !cursor.Count(entry.placedMode, 07777)) {
    return false;
  }
  std::optional<MemoEntry::Kind> kind = KindOfLetter(letter);
  // Paths as the reading names them: absolute, no empty name, no NUL.
  if (!kind || path.empty() || path[0] != '/' || (path.size() > 1 && path.back() == '/') ||
      path.find("//") != std::string::npos || path.find('\0') != std::string::npos) {
    return false;
  }
  entry.kind = *kind;
  entry.copied = copied == 1;
  // What each kind holds and nothing else: a file's copy its whole size
  // and no more, a link's target one that could be made.
  if (entry.kind == MemoEntry::Kind::kFile) {
    if (!entry.target.empty() || (entry.copied && (entry.bytes.size() != entry.size || entry.size > kMemoFileBytes)) ||
        (!entry.copied && !entry.bytes.empty())) {
      return false;
    }
  } else if (entry.kind == MemoEntry::Kind::kLink) {
    // For a link, copied says just that the target is not empty. The longest target taken is 4095
    // bytes, which with its ending NUL fills Linux's path limit of 4096.
    if (!entry.bytes.empty() || entry.copied != !entry.target.empty() || entry.target.size() >= 4096 ||
        entry.target.find('\0') != std::string::npos) {
      return false;
    }
  } else if (entry.copied || !entry.target.empty() || !entry.bytes.empty()) {
    return false;
  }
  // emplace does not replace: a path given twice in one image returns false and spoils the memo.
  return part.entries.emplace(std::move(path), std::move(entry)).second;
}

// Five named values come first in fixed order, then records told apart by their first word, until
// "end".
std::optional<Memo> TakeMemo(std::vector<std::string> fields, const std::string& key) {
  FieldCursor cursor(std::move(fields));
  Memo memo;
  std::string word;
  std::string slot;
  // The key inside must be the one asked for, so a memo lying under another key's name is not
  // used.
  if (!cursor.Text(word) || word != "key" || !cursor.Text(memo.key) || memo.key != key) return std::nullopt;
  if (!cursor.Text(word) || word != "umask" || !cursor.Count(memo.umask, 0777)) return std::nullopt;
  if (!cursor.Text(word) || word != "super" || !cursor.Text(memo.superKind)) return std::nullopt;
  if (!cursor.Text(word) || word != "slot" || !cursor.Text(slot) || slot.size() > 1) return std::nullopt;
  if (!cursor.Text(word) || word != "spent" || !cursor.Count(memo.spent, kAny)) return std::nullopt;
  if (memo.superKind != "" && memo.superKind != "super" && memo.superKind != "Android sparse super") return std::nullopt;
  memo.slot = slot.empty() ? 0 : slot[0];
  if (memo.slot != 0 && memo.slot != 'a' && memo.slot != 'b') return std::nullopt;
  // Each pass takes at least one field, so the loop ends even without an "end": Text then fails
  // and the memo is refused.
  for (;;) {
    if (!cursor.Text(word)) return std::nullopt;
    if (word == "end") break;
    if (word == "left") {
      std::string left;
      if (!cursor.Text(left)) return std::nullopt;
      memo.leftOut.push_back(std::move(left));
    } else if (word == "image") {
      MemoImage part;
      if (!cursor.Text(part.name) || !cursor.Text(part.kind) || !cursor.Count(part.offset, kAny) ||
          !cursor.Count(part.length, kAny) || !cursor.Count(part.usedInodes, kAny) ||
          !cursor.Count(part.filesMost, kAny) || !cursor.Count(part.fileBytes, kAny)) {
        return std::nullopt;
      }
      if (part.kind != "ext4" && part.kind != "Android sparse ext4" && part.kind != "EROFS" &&
          part.kind != "Android sparse EROFS") {
        return std::nullopt;
      }
      memo.images.push_back(std::move(part));
    } else if (word == "e") {
      // An entry belongs to the image last begun, so one before any image is refused; the empty
      // test must come first, as back() needs an element.
      if (memo.images.empty() || !TakeEntry(cursor, memo.images.back())) return std::nullopt;
    } else if (word == "q") {
      std::string digest;
      std::string words;
      // The paths are either none at all or a run in which the last one too ends in NUL, so a
      // reader can split them without a special case for the tail.
      if (!cursor.Text(digest) || !cursor.Text(words) || digest.size() != 64 || words.size() > kMemoQuestionBytes ||
          memo.questions.size() >= kMemoQuestions || (!words.empty() && words.back() != '\0')) {
        return std::nullopt;
      }
      memo.questions.emplace_back(std::move(digest), std::move(words));
    } else {
      return std::nullopt;
    }
  }
  // "end" must be the last field, and a memo with no image is refused.
  if (!cursor.AtEnd() || memo.images.empty()) return std::nullopt;
  return memo;
}

}  // namespace

// The order here is the one TakeMemo expects: a field added, dropped or moved must be so in both,
// and kMemoHead is what tells one form from another.
std::string MemoBytes(const Memo& memo) {
  std::string body;
  PutField(body, "key");
  PutField(body, memo.key);
  PutField(body, "umask");
  PutNumber(body, memo.umask);
  PutField(body, "super");
  PutField(body, memo.superKind);
  PutField(body, "slot");
  PutField(body, memo.slot == 0 ? std::string() : std::string(1, memo.slot));
  PutField(body, "spent");
  PutNumber(body, memo.spent);
  for (const std::string& left : memo.leftOut) {
    PutField(body, "left");
    PutField(body, left);
  }
  for (const MemoImage& part : memo.images) {
    PutField(body, "image");
    PutField(body, part.name);
    PutField(body, part.kind);
    PutNumber(body, part.offset);
    PutNumber(body, part.length);
    PutNumber(body, part.usedInodes);
    PutNumber(body, part.filesMost);
    PutNumber(body, part.fileBytes);
    // The map goes by path, so the same entries give the same bytes whatever order they were
    // learned in.
    for (const auto& [path, entry] : part.entries) {
      PutField(body, "e");
      PutField(body, path);
      PutField(body, std::string(1, KindLetter(entry.kind)));
      PutNumber(body, entry.mode);
      PutNumber(body, entry.size);
      PutNumber(body, entry.copied ? 1 : 0);
      PutField(body, entry.target);
      PutField(body, entry.bytes);
      PutNumber(body, entry.placedMode);
    }
  }
  for (const auto& [digest, words] : memo.questions) {
    PutField(body, "q");
    PutField(body, digest);
    PutField(body, words);
  }
  PutField(body, "end");
  std::string bytes = kMemoHead + body;
  return bytes + kDigestWord + Sha256::Hex(Sha256::Of(bytes.data(), bytes.size())) + "\n";
}

std::optional<Memo> MemoFromBytes(const std::string& bytes, const std::string& key) {
  // The digest line is the last 72 bytes: "sha256 " and 64 hex digits, "\n".
  constexpr size_t kDigestLine = 7 + 64 + 1;
  std::string head = kMemoHead;
  // The size test keeps the subtraction below from wrapping: head and digest line alone are 17 +
  // 72 = 89 bytes.
  if (bytes.size() < head.size() + kDigestLine || !StartsWith(bytes, head)) return std::nullopt;
  size_t cut = bytes.size() - kDigestLine;
  std::string_view digestLine = std::string_view(bytes).substr(cut);
  std::string wanted = kDigestWord + Sha256::Hex(Sha256::Of(bytes.data(), cut)) + "\n";
  // Compared before any field is parsed, so a memo cut short or damaged is dropped here.
  if (digestLine != wanted) return std::nullopt;
  std::optional<std::vector<std::string>> fields = Fields(bytes.substr(head.size(), cut - head.size()));
  if (!fields) return std::nullopt;
  return TakeMemo(std::move(*fields), key);
}

}  // namespace vctool
