// Running the extractors: Debian's programs that turn an image into files,
// each in a sandbox of its own (program.h) that sees what ExtractorMounts
// gives and nothing else, bounded in bytes and in files, and stopped by
// SIGINT and SIGTERM; then the tree they wrote checked whole.
#ifndef VELTOCUST_TOOL_VIEW_EXTRACT_H
#define VELTOCUST_TOOL_VIEW_EXTRACT_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "view/image_format.h"
#include "view/view_layout.h"
#include "view/write_budget.h"

namespace vctool {

// What every sandbox that reads an image mounts: the image, read-only, at
// /image (imageWords names it in messages) and, when out is given, an
// empty folder there is to write, at /out. Every extractor's view, and
// every look at an image's header or names, is made of these.
std::vector<ViewMount> ExtractorMounts(int image, const std::string& imageWords, int out = -1,
                                       const std::string& outWords = "the cache entry");

// Inside such a sandbox: the image at /image, opened to be read, never
// through a link, and without waiting on a FIFO or taking a terminal.
UniqueFd OpenImageInside();

// The host's own program (/usr/sbin/debugfs ...); throws ImageProblem
// naming the package when it is not installed.
std::string ProgramPath(const std::string& name, const std::string& package);

// What stopped a program, when it is not the image's fault: the words of
// the host's own limits in what it said; "" when none is.
std::string HostCause(const std::string& errors);

// A line on stderr saying how long a large extraction takes, when shown.
class Progress {
 public:
  Progress(bool shown, const std::string& what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Tick(const std::string& step);

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  std::string what_;
  Clock::time_point start_;
  long long lastShown_ = -1;
  bool printed_ = false;
};

// Refuses a raw ext4 or EROFS image that holds a name an extraction would
// write as another path, before anything is written from it, and one with
// more entries than an extraction may write. False when its folders could
// not all be read: the extraction, reading the same, fails on it too.
// offset: where the image begins in the file (a partition of a super
// image read in place; ext4 only, an EROFS one is never sure). With
// fileBytes, a sure check puts there what the image's regular files take
// written out in full.
bool CheckNames(int image, const ImageForm& form, const std::string& what, const FileBound& bound,
                uint64_t offset = 0, uint64_t* fileBytes = nullptr);

// What CheckNames makes of the names check's reply (a checkNames row's,
// or IdentifyForReading's): true, false, or the refusal thrown.
bool TakeNamesCheck(const Reply& reply, const ImageForm& form, const std::string& what, const FileBound& bound,
                    uint64_t* fileBytes = nullptr);

// Extracts the raw image into tree, an empty folder the program sees as
// /out and nothing else of the cache, and checks the tree whole.
void ExtractRaw(int image, const ImageForm& form, int tree, const std::string& what, Progress& progress,
                WriteBudget& budget);

// The Android sparse image (form, its identification) unsparsed by
// simg2img into folder/raw.img, the size its header gives taken off the
// budget first; returns raw.img opened to be read. Throws ImageProblem.
UniqueFd Unsparse(int image, int folder, const ImageForm& form, const std::string& what, Progress& progress,
                  WriteBudget& budget);

// A partition image (raw or Android sparse, ext4 or EROFS) into
// partial/tree; returns its kind ("Android sparse ext4"). image is the
// file itself, or a block device's copy; unsparsed, when not -1, the raw
// copy of a sparse image made already (images.h), read instead of
// unsparsing it again.
std::string ExtractPartitionImage(int image, int partial, const std::string& what, Progress& progress,
                                  WriteBudget& budget, int unsparsed = -1);

struct DeviceCopy {
  UniqueFd raw;     // the copy, what every step reads
  std::string key;  // "b-" and the SHA-256 of its bytes
};

// A block device's first size bytes, copied into folder/raw.img by the
// tool itself (a device cannot be read through the sandbox's nodev
// mounts), and hashed as they are copied: the key is that of the very
// bytes then extracted, whatever is written to the device meanwhile, and
// the device is read once.
DeviceCopy CopyDevice(int device, unsigned long long size, int folder, const std::string& what, Progress& progress);

// Why an extraction stopped when its folder went from under it.
extern const char* const kTreeRemoved;

}  // namespace vctool

#endif
