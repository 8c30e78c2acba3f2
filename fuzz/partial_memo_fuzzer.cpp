// The reading of a memo of readings in part (tools/view/partial_memo.h)
// over any bytes: the memo lies in the cache, which its owner can write.
// The input is the memo's body; the target closes it as the tool does
// (its head before it, the SHA-256 of both after it), so that the fields
// are reached, and reads the input as it is too. A memo the reading
// accepts must be of the key asked, within the bounds the tool writes
// (files' bytes their size and at most 64 KiB, link targets under 4 KiB,
// at most 32 questions), and written again it must read back the same.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_device.h"
#include "core/sha256.h"
#include "view/partial_memo.h"

namespace {

constexpr const char* kKey = "f-1-2-0-3-4.000000005-6.000000007";

void CheckAccepted(const vctool::Memo& memo) {
  if (memo.key != kKey) vcfuzz::Broken("the memo's key", memo.key, kKey);
  if (memo.questions.size() > vctool::kMemoQuestions) vcfuzz::Broken("the questions", "more", "at most 32");
  for (const vctool::MemoImage& part : memo.images) {
    for (const auto& [path, entry] : part.entries) {
      if (path.empty() || path[0] != '/') vcfuzz::Broken("a path", path, "absolute");
      if (entry.bytes.size() > vctool::kMemoFileBytes) vcfuzz::Broken("a file's bytes", "more", "at most 64 KiB");
      if (entry.copied && entry.kind == vctool::MemoEntry::Kind::kFile && entry.bytes.size() != entry.size) {
        vcfuzz::Broken("a file's bytes", std::to_string(entry.bytes.size()), std::to_string(entry.size));
      }
      if (entry.target.size() >= 4096) vcfuzz::Broken("a link's target", "longer", "under 4 KiB");
    }
  }
  std::string again = vctool::MemoBytes(memo);
  std::optional<vctool::Memo> reread = vctool::MemoFromBytes(again, kKey);
  if (!reread) vcfuzz::Broken("the memo written again", "refused", "read back");
  if (vctool::MemoBytes(*reread) != again) vcfuzz::Broken("the memo written again", "other bytes", "the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string closed = "veltocust memo 1\n" + body;
  closed += "sha256 " + vctool::Sha256::Hex(vctool::Sha256::Of(closed.data(), closed.size())) + "\n";
  for (const std::string& bytes : {closed, body}) {
    if (std::optional<vctool::Memo> memo = vctool::MemoFromBytes(bytes, kKey)) CheckAccepted(*memo);
  }
  return 0;
}
