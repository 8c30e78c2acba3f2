// The write budget of an image's extraction and the bound in files.
#include "view/write_budget.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "view/image_problem.h"

namespace vctool {
namespace {

// What one extraction may make: an image of a million empty files costs
// little room but as many inodes of the host.
constexpr unsigned long long kDefaultFileLimit = 250000;
// What an image may make in the cache, all the steps of its extraction
// together: its files can take far more room than the image (sparse files
// and hard links are written out in full, compressed data expanded), so
// an image made to fill the disk is stopped at four times the bytes of
// the image file and 1 GiB more.
constexpr unsigned long long kExpansion = 4;
constexpr unsigned long long kExpansionSlack = 1ULL << 30;
// What an extraction leaves free on the cache's file system: a twentieth
// of it, at least 16 MiB (more than an extractor writes in the few
// milliseconds between two looks at what it made, on a busy machine too)
// and at most 256 MiB; of its inodes a twentieth, at least 1024.
constexpr unsigned long long kFreeReserveLeast = 16ULL << 20;
constexpr unsigned long long kFreeReserveMost = 256ULL << 20;
constexpr unsigned long long kInodeReserveLeast = 1024;

const char* const kFileBoundWords = "the bound on one extraction (VELTOCUST_IMAGE_MAX_FILES sets another)";

unsigned long long ExpansionLimit(unsigned long long fileBytes) {
  unsigned long long most = ~0ULL;
  if (fileBytes > (most - kExpansionSlack) / kExpansion) return most;
  return fileBytes * kExpansion + kExpansionSlack;
}

}  // namespace

std::string Amount(unsigned long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
  return text;
}

WriteBudget::WriteBudget(unsigned long long fileBytes, int cache, std::string cachePath)
    : fileBytes_(fileBytes), cache_(cache), cachePath_(std::move(cachePath)) {}

unsigned long long WriteBudget::left() const { return ExpansionLimit(fileBytes_) - spent_; }

unsigned long long WriteBudget::Room() const {
  struct statvfs space;
  if (fstatvfs(cache_, &space) != 0) return ~0ULL;
  unsigned long long free = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  unsigned long long reserve = std::max(
      std::min(static_cast<unsigned long long>(space.f_blocks) * space.f_frsize / 20, kFreeReserveMost),
      kFreeReserveLeast);
  return free > reserve ? free - reserve : 0;
}

unsigned long long WriteBudget::InodeRoom() const {
  struct statvfs space;
  if (fstatvfs(cache_, &space) != 0 || space.f_files == 0) return ~0ULL;
  unsigned long long reserve = std::max<unsigned long long>(space.f_files / 20, kInodeReserveLeast);
  return space.f_favail > reserve ? space.f_favail - reserve : 0;
}

std::string WriteBudget::InodeWords(unsigned long long room) const {
  return "the cache's free inodes (" + std::to_string(room) + " on " + cachePath_ + ")";
}

std::string WriteBudget::RoomWords(unsigned long long room) const {
  return "the cache's free space (" + Amount(room) + " on " + cachePath_ + ")";
}

std::string WriteBudget::Refusal(unsigned long long bytes, const std::string& noun, unsigned long long room) const {
  std::string taking = "refused: " + noun + " would take " + Amount(bytes) + ", more than ";
  if (bytes > left()) return taking + BoundWords();
  if (bytes >= room) return taking + RoomWords(room);
  return std::string();
}

void WriteBudget::Take(unsigned long long bytes, const std::string& noun, const std::string& what) {
  std::string refusal = Refusal(bytes, noun, Room());
  if (!refusal.empty()) throw ImageProblem(what + ": " + refusal);
  spent_ += bytes;
}

void WriteBudget::Spend(unsigned long long bytes) { spent_ += std::min(bytes, left()); }

unsigned long long WriteBudget::StepLimit(std::string& words) const {
  unsigned long long room = Room();
  if (room < left()) {
    words = RoomWords(room);
    return room;
  }
  // Nothing spent yet: the image file is the raw image itself.
  words = spent_ == 0 ? "four times the raw image and 1 GiB more" : BoundWords();
  return left();
}

std::string WriteBudget::BoundWords() const {
  std::string bound = "the bound of " + std::to_string(kExpansion) + " times the image file (" + Amount(fileBytes_) +
                      ") and 1 GiB";  // kExpansionSlack
  return spent_ == 0 ? bound : "what is left (" + Amount(left()) + ") of " + bound;
}

unsigned long long FileLimit() {
  const char* given = std::getenv("VELTOCUST_IMAGE_MAX_FILES");
  if (given == nullptr || given[0] < '0' || given[0] > '9') return kDefaultFileLimit;
  return std::strtoull(given, nullptr, 10);
}

FileBound Files(const WriteBudget& budget) {
  unsigned long long bound = FileLimit();
  unsigned long long inodes = budget.InodeRoom();
  if (inodes < bound) return {inodes, budget.InodeWords(inodes)};
  return {bound, kFileBoundWords};
}

}  // namespace vctool
