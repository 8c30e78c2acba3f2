// The table of image formats and the identification that reads it.
#include "view/image_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/image_magic.h"
#include "base/unique_fd.h"
#include "core/exit_status.h"
#include "view/extract.h"
#include "view/extractor_paths.h"
#include "view/image_names.h"
#include "view/image_problem.h"
#include "view/tree_walk.h"

namespace vctool {
namespace {

// Where ext4's superblock starts, its magic 56 bytes in.
constexpr off_t kExt4SuperOffset = 1024;

std::string Truncated(const char* kind, uint64_t want, uint64_t have) {
  return std::string("a truncated ") + kind + " image: its superblock gives " + std::to_string(want) +
         " bytes, the file has " + std::to_string(have);
}

Reply IdentifySparse(const unsigned char* header, uint64_t) {
  uint64_t rawSize = static_cast<uint64_t>(Little32(header + 12)) * Little32(header + 16);
  return {0, "sparse\n" + std::to_string(rawSize), ""};
}

Reply IdentifyExt4(const unsigned char* super, uint64_t size) {
  uint32_t logBlockSize = Little32(super + 24);
  if (logBlockSize > 6) return {kExitUsage, "", "a corrupt ext4 image: block size 2^(10+" + std::to_string(logBlockSize) + ")"};
  uint64_t blocks = Little32(super + 4);
  if ((Little32(super + 96) & 0x80) != 0) blocks |= static_cast<uint64_t>(Little32(super + 0x150)) << 32;
  uint64_t want = blocks << (10 + logBlockSize);
  if (size < want) return {kExitUsage, "", Truncated("ext4", want, size)};
  // The inodes in use, as the superblock counts them: what an extraction
  // would make at the least.
  uint32_t inodes = Little32(super);
  uint32_t freeInodes = Little32(super + 16);
  return {0, "ext4\n" + std::to_string(size) + "\n" + std::to_string(inodes >= freeInodes ? inodes - freeInodes : ~0U), ""};
}

Reply IdentifyErofs(const unsigned char* super, uint64_t size) {
  unsigned blockBits = super[12];
  if (blockBits < 9 || blockBits > 16) {
    return {kExitUsage, "", "a corrupt EROFS image: block size 2^" + std::to_string(blockBits)};
  }
  uint64_t want = static_cast<uint64_t>(Little32(super + 36)) << blockBits;
  if (size < want) return {kExitUsage, "", Truncated("EROFS", want, size)};
  // The inodes the image holds, as its superblock counts them.
  uint64_t inodes = Little32(super + 16) | static_cast<uint64_t>(Little32(super + 20)) << 32;
  return {0, "EROFS\n" + std::to_string(size) + "\n" + std::to_string(inodes), ""};
}

Reply IdentifySuper(const unsigned char*, uint64_t size) { return {0, "super\n" + std::to_string(size), ""}; }

// The reply's text is "clean" and the bytes of its files on the next line,
// "many" (more entries than most), "unsure", or "refused" and the cause on
// the next line.
Reply NamesReply(const NamesCheck& check) {
  switch (check.outcome) {
    case NamesCheck::kClean: return {0, "clean\n" + std::to_string(check.fileBytes), ""};
    case NamesCheck::kTooMany: return {0, "many", ""};
    case NamesCheck::kUnsure: return {0, "unsure", ""};
    case NamesCheck::kRefused: break;
  }
  return {0, "refused\n" + check.problem, ""};
}

// libext2fs reads an image at an offset of the file named as debugfs
// takes it: "FILE?offset=N".
Reply CheckExt4NamesInside(unsigned long long most, uint64_t offset) {
  std::string path = kImageInside;
  if (offset != 0) path += "?offset=" + std::to_string(offset);
  return NamesReply(CheckExt4Names(path.c_str(), most));
}

Reply CheckErofsNamesInside(unsigned long long most, uint64_t offset) {
  // The names reader reads a file from its start: one at an offset is
  // checked when it is copied out (CheckNames says it cannot be sure).
  if (offset != 0) return {0, "unsure", ""};
  UniqueFd fd = OpenImageInside();
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0) return {kExitUsage, "", std::strerror(errno)};
  return NamesReply(CheckErofsNames(fd.get(), static_cast<uint64_t>(status.st_size), most));
}

// A reading in part checks an EROFS image (or a partition where it lies
// in a super image, its bytes bounded as its copy's would be), and is
// unsure of one whose extraction the tool refuses from the tree it
// writes: a device file or a socket, which cannot be made without
// privileges, or folders deeper than the tool walks. The extraction then
// says so, as it would have.
Reply CheckErofsNamesAt(unsigned long long most, uint64_t offset, uint64_t size) {
  UniqueFd fd = OpenImageInside();
  if (!fd) return {kExitUsage, "", std::strerror(errno)};
  NamesCheck check = CheckErofsNames(fd.get(), size, most, offset);
  if (check.outcome == NamesCheck::kClean && (check.special || check.depth + 1 >= kDepthLimit)) {
    return {0, "unsure", ""};
  }
  return NamesReply(check);
}

// In the order they are tried: a sparse image's magic is at its first
// byte, where a raw image may hold anything; a super image's geometry
// comes after the superblocks, which a file too short for them lacks.
constexpr ImageFormat kImageFormats[] = {
    {"sparse", 0, 20, 0, kSparseMagic, 4, false, IdentifySparse, nullptr,
     {"simg2img", "android-sdk-libsparse-utils", {VCTOOL_IMAGE_INSIDE, VCTOOL_OUT_INSIDE "/raw.img", nullptr}, "",
      "a truncated or corrupt Android sparse image", "unsparsing"}},
    {"ext4", kExt4SuperOffset, 1024, kExt4MagicOffset, kExt4Magic, 2, true, IdentifyExt4, CheckExt4NamesInside,
     {"debugfs", "e2fsprogs", {"-R", "rdump / " VCTOOL_OUT_INSIDE, VCTOOL_IMAGE_INSIDE, nullptr}, "debugfs ", "a corrupt ext4 image",
      "extracting ext4"}},
    {"EROFS", kErofsSuperOffset, 1024, kErofsSuperOffset, kErofsMagic, 4, true, IdentifyErofs, CheckErofsNamesInside,
     {"fsck.erofs", "erofs-utils", {"--extract=" VCTOOL_OUT_INSIDE, "--no-preserve-owner", VCTOOL_IMAGE_INSIDE, nullptr}, "",
      "a corrupt EROFS image", "extracting EROFS"}},
    {"super", kSuperGeometryOffset, 4, kSuperGeometryOffset, kSuperGeometryMagic, 4, false, IdentifySuper, nullptr,
     {nullptr, nullptr, {nullptr}, "", "", ""}},
};

bool HasMagic(const ImageFormat& format, const unsigned char* header) {
  const unsigned char* at = header + (format.magicAt - format.headerAt);
  return (format.magicBytes == 2 ? Little16(at) : Little32(at)) == format.magic;
}

}  // namespace

// The row whose magic the image has, identified (image_format.h); a file
// too short for a row that refuses such is neither image.
Reply IdentifyInside(uint64_t offset, uint64_t length) {
  UniqueFd image = OpenImageInside();
  if (!image) return {kExitUsage, "", std::strerror(errno)};
  int fd = image.get();
  struct stat status;
  if (fstat(fd, &status) != 0) return {kExitUsage, "", std::strerror(errno)};
  uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  if (offset > fileSize) return {kExitUsage, "", "cannot be read"};
  uint64_t size = length != 0 ? std::min(length, fileSize - offset) : fileSize - offset;
  for (const ImageFormat& format : kImageFormats) {
    std::vector<unsigned char> header(format.headerBytes);
    if (static_cast<uint64_t>(format.headerAt) + header.size() > size ||
        !ReadFullyAt(fd, header.data(), header.size(), static_cast<off_t>(offset) + format.headerAt)) {
      if (!format.tooShortRefuses) continue;
      return {kExitUsage, "", "neither an ext4 nor an EROFS image, raw or Android sparse (" + std::to_string(size) +
                                  " bytes, too short for a superblock)"};
    }
    if (HasMagic(format, header.data())) return format.identify(header.data(), size);
  }
  return {kExitUsage, "", "neither an ext4 nor an EROFS image, raw or Android sparse"};
}

const ImageFormat* FindImageFormat(std::string_view name) {
  for (const ImageFormat& format : kImageFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

std::string BareProblem(std::string text) {
  if (StartsWith(text, "veltocust: ")) text.erase(0, 11);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

namespace {

// What IdentifyImage said, read; throws ImageProblem with its cause.
ImageForm FormOf(const Reply& reply) {
  if (reply.status != 0) throw ImageProblem(reply.err.empty() ? "cannot be read" : BareProblem(reply.err));
  size_t line = reply.out.find('\n');
  if (line == std::string::npos) throw ImageProblem("cannot be read");
  ImageForm form{reply.out.substr(0, line), std::strtoull(reply.out.c_str() + line + 1, nullptr, 10)};
  size_t third = reply.out.find('\n', line + 1);
  if (third != std::string::npos) form.usedInodes = std::strtoull(reply.out.c_str() + third + 1, nullptr, 10);
  return form;
}

}  // namespace

ImageForm Identify(int image, uint64_t offset, uint64_t length) {
  ViewLayout view;
  view.mounts = ExtractorMounts(image, "the image");
  return FormOf(RunInView(view, [offset, length] { return IdentifyInside(offset, length); }));
}

namespace {

// The sandbox's work for IdentifyForReading. The names check's reply
// follows the identification's text after a NUL, which neither holds: its
// status, a NUL, its text; its errors are the reply's own.
std::function<Reply()> ReadingWork(unsigned long long most, uint64_t offset, uint64_t length) {
  return [most, offset, length] {
    Reply identified = IdentifyInside(offset, length);
    if (identified.status != 0) return identified;
    ImageForm form;
    try {
      form = FormOf(identified);
    } catch (const ImageProblem&) {
      return identified;
    }
    if ((form.kind != "ext4" && form.kind != "EROFS") || form.usedInodes > most) return identified;
    Reply names = form.kind == "ext4" ? CheckExt4NamesInside(most, offset) : CheckErofsNamesAt(most, offset, form.rawSize);
    return Reply{0, identified.out + std::string(1, '\0') + std::to_string(names.status) + std::string(1, '\0') + names.out,
                 names.err};
  };
}

IdentifiedForReading ReadingOf(const Reply& reply) {
  IdentifiedForReading found;
  size_t cut = reply.out.find('\0');
  found.form = FormOf(reply.status != 0 || cut == std::string::npos ? reply : Reply{0, reply.out.substr(0, cut), ""});
  if (cut == std::string::npos) return found;
  size_t second = reply.out.find('\0', cut + 1);
  if (second == std::string::npos) throw ImageProblem("cannot be read");
  found.checked = true;
  found.names = {std::atoi(reply.out.substr(cut + 1, second - cut - 1).c_str()), reply.out.substr(second + 1), reply.err};
  return found;
}

}  // namespace

IdentifiedForReading IdentifyForReading(int image, unsigned long long most, uint64_t offset, uint64_t length) {
  ViewLayout view;
  view.mounts = ExtractorMounts(image, "the image");
  return ReadingOf(RunInView(view, ReadingWork(most, offset, length)));
}

IdentifiedForReading IdentifyForReading(int image, unsigned long long most,
                                        const std::function<void(const ImageForm&)>& identified) {
  ViewLayout view;
  view.mounts = ExtractorMounts(image, "the image");
  // The identification answers first; the names check's reply, its status
  // and text after a NUL, follows once the tool has heard it.
  std::optional<Reply> first;
  auto between = [&](const Reply& told) {
    first = told;
    if (told.status != 0) return false;
    ImageForm form;
    try {
      form = FormOf(told);
    } catch (const ImageProblem&) {
      return false;
    }
    if ((form.kind != "ext4" && form.kind != "EROFS") || form.usedInodes > most) return false;
    identified(form);
    return true;
  };
  // The form as the child read it, for its check: never the tool's word.
  ImageForm seen;
  std::optional<Reply> names = RunInViewTwice(
      view,
      [&seen] {
        Reply told = IdentifyInside(0, 0);
        try {
          if (told.status == 0) seen = FormOf(told);
        } catch (const ImageProblem&) {
        }
        return told;
      },
      between,
      [most, &seen] {
        const ImageForm& form = seen;
        Reply checked = form.kind == "ext4" ? CheckExt4NamesInside(most, 0) : CheckErofsNamesAt(most, 0, form.rawSize);
        return Reply{0, std::to_string(checked.status) + std::string(1, '\0') + checked.out, checked.err};
      });
  if (!first) throw ImageProblem("cannot be read");
  if (!names) return ReadingOf(*first);
  if (names->status != 0 || names->out.find('\0') == std::string::npos) throw ImageProblem("cannot be read");
  return ReadingOf(Reply{0, first->out + std::string(1, '\0') + names->out, names->err});
}

IdentifiedTogether::IdentifiedTogether(const std::vector<Part>& parts, unsigned long long most) {
  std::vector<std::pair<ViewLayout, std::function<Reply()>>> works;
  for (const Part& part : parts) {
    ViewLayout view;
    view.mounts = ExtractorMounts(part.image, "the image");
    works.emplace_back(std::move(view), ReadingWork(most, part.offset, part.length));
  }
  replies_ = RunInViews(works);
}

IdentifiedForReading IdentifiedTogether::Take(size_t part) const { return ReadingOf(replies_.at(part)); }

bool IsMountedPartition(const std::string& name) {
  for (const char* known : {"system", "vendor", "odm", "product", "system_ext", "vendor_dlkm", "odm_dlkm"}) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace vctool
