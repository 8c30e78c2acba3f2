// What an image may make in the cache: one budget of bytes for all the
// steps of its extraction, the cache's free space and inodes less their
// reserve, and the bound in files of one extraction.
#ifndef VELTOCUST_TOOL_VIEW_WRITE_BUDGET_H
#define VELTOCUST_TOOL_VIEW_WRITE_BUDGET_H

#include <string>

namespace vctool {

// "44 bytes", "164.0 KiB", "2.0 TiB".
std::string Amount(unsigned long long bytes);

// One bound on what an image may make in the cache, from the bytes the
// image file holds, never from what its headers claim; every step of its
// extraction takes what it writes off the same budget (a device's copy,
// the raw image simg2img writes, the partitions a super image is split
// into, each extractor's files), and none may write more than the cache's
// file system has free. A step that writes a size known before it starts
// is refused before it writes anything: its logical size, holes included,
// since the extractor after it reads every byte of it.
class WriteBudget {
 public:
  WriteBudget(unsigned long long fileBytes, int cache, std::string cachePath);

  unsigned long long left() const;

  // What the cache's file system has free for this user now, less its
  // reserve (kFreeReserveLeast), so that an image never fills it; all of
  // it when the file system does not say.
  unsigned long long Room() const;

  // The inodes the cache's file system has free for this user, less its
  // reserve; every inode when it keeps no count (f_files 0).
  unsigned long long InodeRoom() const;
  std::string InodeWords(unsigned long long room) const;

  int cache() const { return cache_; }
  std::string RoomWords(unsigned long long room) const;

  // "" when a step may write bytes (named by noun: "its partitions") with
  // room free, else the refusal naming the bound it passes.
  std::string Refusal(unsigned long long bytes, const std::string& noun, unsigned long long room) const;

  // Takes bytes off the budget, or throws the refusal (ImageProblem).
  void Take(unsigned long long bytes, const std::string& noun, const std::string& what);

  // What a step has written, counted once it is done.
  void Spend(unsigned long long bytes);

  // What an extractor may write: what is left, or the free space when
  // that is less; words names the bound for its refusal.
  unsigned long long StepLimit(std::string& words) const;

 private:
  std::string BoundWords() const;

  unsigned long long fileBytes_;
  int cache_;
  std::string cachePath_;
  unsigned long long spent_ = 0;
};

// The bound on files of one extraction (VELTOCUST_IMAGE_MAX_FILES, or its
// default).
unsigned long long FileLimit();

// What one extraction may make in files: the bound, or the cache's free
// inodes less their reserve when they are fewer; words names it.
struct FileBound {
  unsigned long long most;
  std::string words;
};

FileBound Files(const WriteBudget& budget);

}  // namespace vctool

#endif
