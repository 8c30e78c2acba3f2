/*
 * libveltocust for C++: the results of veltocust.h held by owning types that
 * release each with its own function.
 *
 * Header-only, C++17, and usable with -fno-exceptions -fno-rtti. It has no
 * behaviour of its own: every answer is the C function's, and it allocates
 * nothing but the std::string of GetOneCfgFile()'s optional form.
 *
 *   GetCfgDirList(type)         -> DirList      (free_cfg_dir_list)
 *   GetCfgFiles(suffix, type)   -> FileList     (FreeCfgFileList)
 *   GetCotaDirList()            -> CotaDirList  (FreeCfgDirListAfterCotaLiveUpdate)
 *   GetVersionRegion()          -> Region       (free)
 *   GetOneCfgFile(suffix, type) -> std::optional<std::string>
 *   GetOneCfgFile(suffix, type, buf) fills a char[N >= CFG_PATH_MAX]
 *   GetDownloadCfgFile(verDir, relPath), GetVendorDownloadCfgFile(...)
 *                               -> std::optional<DownloadRecord>, a copy
 *
 * An owner is empty where the C function returned null. Owners are
 * move-only; Dirs() and Copies() visit the non-null slots in slot order,
 * lowest priority first.
 */
#ifndef VELTOCUST_HPP
#define VELTOCUST_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "veltocust.hpp is for C++17 and later; C callers include veltocust.h"
#endif

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veltocust.h"

namespace veltocust {

// The non-null slots of a list, in slot order. Valid while the list lives.
class Slots {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const char*;
    using difference_type = std::ptrdiff_t;
    using pointer = const char* const*;
    using reference = const char* const&;

    iterator() noexcept = default;
    reference operator*() const noexcept { return slots_[slot_]; }
    pointer operator->() const noexcept { return &slots_[slot_]; }
    iterator& operator++() noexcept {
      ++slot_;
      SkipNullSlots();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const noexcept { return slot_ == other.slot_; }
    bool operator!=(const iterator& other) const noexcept { return slot_ != other.slot_; }
    // The slot this entry stands in: with null slots skipped it need not be
    // the entry's position in the range.
    int slot() const noexcept { return slot_; }

   private:
    friend class Slots;
    iterator(const char* const* slots, int slot) noexcept : slots_(slots), slot_(slot) { SkipNullSlots(); }
    void SkipNullSlots() noexcept {
      while (slot_ < CFG_DIR_MAX && slots_[slot_] == nullptr) ++slot_;
    }

    const char* const* slots_ = nullptr;
    int slot_ = CFG_DIR_MAX;
  };
  using const_iterator = iterator;

  // slots: CFG_DIR_MAX entries, or null for none at all.
  explicit Slots(const char* const* slots) noexcept : slots_(slots) {}
  iterator begin() const noexcept { return slots_ != nullptr ? iterator(slots_, 0) : end(); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin() == end(); }
  // The number of non-null slots.
  std::size_t size() const noexcept { return static_cast<std::size_t>(std::distance(begin(), end())); }

 private:
  const char* const* slots_;
};

namespace detail {

// Holds one C result and gives it to Release, once.
template <class T, void (*Release)(T*)>
class Owner {
 public:
  Owner() noexcept = default;
  explicit Owner(T* block) noexcept : block_(block) {}
  Owner(Owner&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Owner& operator=(Owner&& other) noexcept {
    reset(std::exchange(other.block_, nullptr));
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { reset(); }

  explicit operator bool() const noexcept { return block_ != nullptr; }
  T* get() const noexcept { return block_; }
  // Hands the block over; the caller releases it with the same function.
  T* release() noexcept { return std::exchange(block_, nullptr); }
  void reset(T* block = nullptr) noexcept {
    T* old = std::exchange(block_, block);
    if (old != nullptr) Release(old);
  }

 protected:
  T* block_ = nullptr;
};

inline void FreeText(char* text) noexcept { std::free(text); }
inline void FreeDownloadRecord(_cota_file_info* info) noexcept { std::free(info); }

}  // namespace detail

// A list of get_cfg_dir_list_type(), released with free_cfg_dir_list().
class DirList : public detail::Owner<CfgDirList, free_cfg_dir_list> {
 public:
  using Owner::Owner;
  // The directories, lowest priority first; none for an empty owner.
  Slots Dirs() const noexcept { return Slots(block_ != nullptr ? block_->dirs : nullptr); }
};

// A list of get_cfg_files(), released with FreeCfgFileList().
class FileList : public detail::Owner<CfgFileList, FreeCfgFileList> {
 public:
  using Owner::Owner;
  // The existing copies, lowest priority first. A copy the library could
  // not make leaves a null slot, which is skipped.
  Slots Copies() const noexcept { return Slots(block_ != nullptr ? block_->paths : nullptr); }
};

// A list of GetCfgDirListAfterCotaLiveUpdate(), released with
// FreeCfgDirListAfterCotaLiveUpdate(): a type of its own, so that it cannot
// meet free_cfg_dir_list().
class CotaDirList : public detail::Owner<CfgDirList, FreeCfgDirListAfterCotaLiveUpdate> {
 public:
  using Owner::Owner;
  // The COTA directories, lowest priority first; an entry the library could
  // not copy leaves a null slot, which is skipped.
  Slots Dirs() const noexcept { return Slots(block_ != nullptr ? block_->dirs : nullptr); }
};

// The text of get_version_region(), released with free().
class Region : public detail::Owner<char, detail::FreeText> {
 public:
  using Owner::Owner;
  // The text, or null for an empty owner.
  const char* c_str() const noexcept { return block_; }
  // The text; empty for an empty owner.
  std::string_view view() const noexcept { return block_ != nullptr ? std::string_view(block_) : std::string_view(); }
};

// A copy of a _cota_file_info record.
class DownloadRecord {
 public:
  explicit DownloadRecord(const _cota_file_info& info) noexcept : info_(info) {}

  // {dir}/{relPath} when it exists, else empty.
  std::string_view path() const noexcept { return Field(info_.path); }
  // The "version" value of its version.txt, or empty.
  std::string_view version() const noexcept { return Field(info_.version); }
  bool exists() const noexcept { return info_.exists != 0; }
  const _cota_file_info& info() const noexcept { return info_; }

 private:
  // A field up to its terminator, never past its end.
  template <std::size_t N>
  static std::string_view Field(const char (&field)[N]) noexcept {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string_view(field, length);
  }

  _cota_file_info info_;
};

// ---- The calls ----

inline DirList GetCfgDirList(int type = CUST_TYPE_CONFIG) noexcept { return DirList(::get_cfg_dir_list_type(type)); }

inline FileList GetCfgFiles(const char* pathSuffix, int type = CUST_TYPE_CONFIG) noexcept {
  return FileList(::get_cfg_files(pathSuffix, type));
}

inline CotaDirList GetCotaDirList() noexcept { return CotaDirList(::GetCfgDirListAfterCotaLiveUpdate()); }

inline Region GetVersionRegion() noexcept { return Region(::get_version_region()); }

// The copy of pathSuffix in the highest-priority directory, written into
// the caller's buffer: buf, or null when no directory holds it (buf is then
// empty). Allocates nothing.
template <std::size_t N>
char* GetOneCfgFile(const char* pathSuffix, int type, char (&buf)[N]) noexcept {
  static_assert(N >= CFG_PATH_MAX, "get_one_cfg_file writes up to CFG_PATH_MAX bytes");
  return ::get_one_cfg_file(pathSuffix, type, buf);
}

// The copy of pathSuffix in the highest-priority directory, or none.
inline std::optional<std::string> GetOneCfgFile(const char* pathSuffix, int type = CUST_TYPE_CONFIG) {
  char found[CFG_PATH_MAX];
  if (GetOneCfgFile(pathSuffix, type, found) == nullptr) return std::nullopt;
  return std::string(found);
}

namespace detail {
using DownloadBlock = Owner<_cota_file_info, FreeDownloadRecord>;
inline std::optional<DownloadRecord> CopyDownloadRecord(const DownloadBlock& block) noexcept {
  if (!block) return std::nullopt;
  return DownloadRecord(*block.get());
}
}  // namespace detail

// The record of get_download_cfg_file(); none where it returned null (bad
// arguments, out of memory). The C block is freed before this returns.
inline std::optional<DownloadRecord> GetDownloadCfgFile(const char* verDir, const char* relPath) noexcept {
  return detail::CopyDownloadRecord(detail::DownloadBlock(::get_download_cfg_file(verDir, relPath)));
}

// The same for vendor_get_download_cfg_file().
inline std::optional<DownloadRecord> GetVendorDownloadCfgFile(const char* verDir, const char* relPath) noexcept {
  return detail::CopyDownloadRecord(detail::DownloadBlock(::vendor_get_download_cfg_file(verDir, relPath)));
}

}  // namespace veltocust

#endif  // VELTOCUST_HPP
