// The C++ header, built as platform code builds it: without exceptions and
// without RTTI. Every wrapper's answer must be the C function's answer, and
// every owner must release through the C release function of its result.
//
// The whole program is built so, main included: it uses none of the test
// support that throws, and keeps its few fixtures here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "veltocust.hpp"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(__GXX_RTTI) || defined(__cpp_rtti)
#error "this test is built with -fno-exceptions -fno-rtti"
#endif

namespace {

// ---- fixtures inside the fake device root ----

void MakeParentDirs(const std::string& path) {
  // The search starts at 1 to pass over the leading slash. For "/odm/etc/a.xml" this makes "/odm"
  // and then "/odm/etc"; the last component is not made, since no slash follows it.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    // An existing directory is the normal case: PlacedFiles removes its files but leaves their
    // parents for the next case.
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << parent;
  }
}

void WriteDeviceFile(const std::string& path, const std::string& content) {
  MakeParentDirs(path);
  // O_TRUNC lets a case rewrite a file with shorter content without keeping the tail of the old
  // one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  // A short write counts as a failure too. ADD_FAILURE does not return, so the descriptor is still
  // closed below.
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ADD_FAILURE() << "write " << path;
  }
  close(fd);
}

// Sets (or, for null, unsets) an environment variable, and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. A variable that was unset leaves saved_ empty, which is not the same as one set to
    // "".
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Objects for the same variable may nest: the inner one is destroyed first and puts back the
  // outer one's value, then the outer one puts back the original.
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The C answers, held as a C++ caller without the header would hold them.
template <class T, void (*Release)(T*)>
struct CRelease {
  // unique_ptr calls its deleter only for a non-null pointer, so a null C answer never reaches
  // Release.
  void operator()(T* block) const { Release(block); }
};
// Gives free() the signature that CRelease<void, ...> takes as a template argument.
void FreeBlock(void* block) { std::free(block); }
using CDirList = std::unique_ptr<CfgDirList, CRelease<CfgDirList, free_cfg_dir_list>>;
using CFileList = std::unique_ptr<CfgFileList, CRelease<CfgFileList, FreeCfgFileList>>;
using CCotaList = std::unique_ptr<CfgDirList, CRelease<CfgDirList, FreeCfgDirListAfterCotaLiveUpdate>>;
// The deleter takes void*, to which a T* converts, so the same deleter type serves records and
// plain text alike.
template <class T>
using CBlock = std::unique_ptr<T, CRelease<void, FreeBlock>>;

// ---- comparing ----

using Entries = std::vector<std::pair<int, std::string>>;

// The non-null slots of a C list, with their slot numbers.
Entries CEntries(char* const* slots) {
  // All CFG_DIR_MAX slots are scanned instead of stopping at the first null, and each entry keeps
  // its slot number: slots {a, null, b} give {0, a}, {2, b}. The texts are copied, so the result
  // may outlive the list.
  Entries entries;
  if (slots == nullptr) return entries;
  for (int slot = 0; slot < CFG_DIR_MAX; ++slot) {
    if (slots[slot] != nullptr) entries.emplace_back(slot, slots[slot]);
  }
  return entries;
}

// What a range visits, with the slot each entry stands in.
Entries RangeEntries(const veltocust::Slots& range) {
  // The explicit iterator loop is needed for slot(), which a range-for hides. The expectations
  // below run on each call, so a test that compares through this function also checks that size()
  // and empty() agree with what iteration visits.
  Entries entries;
  for (auto entry = range.begin(); entry != range.end(); ++entry) entries.emplace_back(entry.slot(), *entry);
  // A range-for sees the same entries.
  std::vector<std::string> texts;
  for (const char* text : range) texts.emplace_back(text);
  EXPECT_EQ(texts.size(), entries.size());
  EXPECT_EQ(range.size(), entries.size());
  EXPECT_EQ(range.empty(), entries.empty());
  return entries;
}

// The order matters: FileCopiesAreTheCCopies uses the same index for its expected counts, config
// first and media second.
const int kTypes[] = {CUST_TYPE_CONFIG, CUST_TYPE_MEDIA};

// ManyDirs(3) gives "/d0/etc:/d1/etc:/d2/etc"; the colon goes before each directory but the first,
// so there are no empty segments.
std::string ManyDirs(int count) {
  std::string policy;
  for (int k = 0; k < count; ++k) policy += (k == 0 ? "/d" : ":/d") + std::to_string(k) + "/etc";
  return policy;
}

// Files placed for one case and removed after it.
class PlacedFiles {
 public:
  // The loop reads files_ and not the parameter, which has been moved from by then.
  explicit PlacedFiles(std::vector<std::string> files) : files_(std::move(files)) {
    for (const std::string& file : files_) WriteDeviceFile(file, "<cfg/>");
  }
  ~PlacedFiles() {
    for (const std::string& file : files_) std::remove(file.c_str());
  }
  PlacedFiles(const PlacedFiles&) = delete;
  PlacedFiles& operator=(const PlacedFiles&) = delete;

 private:
  std::vector<std::string> files_;
};

// The presence of this file decides whether the carrier directories of kCotaPolicy are listed:
// four directories with it, two without.
constexpr const char* kCotaMarker = "/data/custom_cota.bin";
// Five directories, of which a COTA list takes at most four. "/system/etc" is left out and uses up
// no slot, so "/cust/ecota/etc" stands in slot 0.
constexpr const char* kCotaPolicy = "/system/etc:/cust/ecota/etc:/odm/cust/a:/cust/cotalite/b:/cust/cota/cust/etc";

}  // namespace

// The owners hold one result each and cannot be copied or mixed up: a COTA
// list is never a DirList, so it never meets free_cfg_dir_list().
static_assert(!std::is_copy_constructible_v<veltocust::DirList> && !std::is_copy_assignable_v<veltocust::DirList>);
// Moves must not throw, so that an owner can be returned, stored and handed on with no failure
// path in which a block could be lost.
static_assert(std::is_nothrow_move_constructible_v<veltocust::DirList> &&
              std::is_nothrow_move_assignable_v<veltocust::DirList>);
static_assert(!std::is_copy_constructible_v<veltocust::CotaDirList> &&
              !std::is_copy_constructible_v<veltocust::FileList> && !std::is_copy_constructible_v<veltocust::Region>);
// Both lists are a CfgDirList underneath, so only the distinct owner types keep each one with its
// own release function.
static_assert(!std::is_constructible_v<veltocust::CotaDirList, veltocust::DirList&&> &&
              !std::is_constructible_v<veltocust::DirList, veltocust::CotaDirList&&> &&
              !std::is_assignable_v<veltocust::DirList&, veltocust::CotaDirList&&>);
static_assert(!std::is_convertible_v<CfgDirList*, veltocust::DirList>, "adopting a C list is explicit");
// Trivially copyable implies a trivial destructor: a record is a plain value that owns no block,
// and copies of it need no release.
static_assert(std::is_trivially_copyable_v<veltocust::DownloadRecord>);
// A forward iterator may be copied and the range walked again from the copy, which an input
// iterator would not promise.
static_assert(std::is_same_v<std::iterator_traits<veltocust::Slots::iterator>::iterator_category,
                             std::forward_iterator_tag>);

TEST(CppHeader, DirListsAreTheCLists) {
  // The case table keeps only kMany.c_str(), so the string has to live as long as the table.
  const std::string kMany = ManyDirs(40);
  struct Case {
    const char* name;
    const char* policy;  // null: the built-in policy
  };
  const Case cases[] = {
      {"built-in policy", nullptr},
      {"empty segments stay, as empty strings", ":/vendor/etc::/odm/etc:"},
      {"more directories than slots", kMany.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CUST_POLICY_DIRS", c.policy);
    for (int type : kTypes) {
      SCOPED_TRACE(type);
      // The C list and the wrapper's list are two separate blocks made under the same environment,
      // so they are compared by slot and text, not by address.
      CDirList want(get_cfg_dir_list_type(type));
      ASSERT_NE(want, nullptr);
      veltocust::DirList list = veltocust::GetCfgDirList(type);
      ASSERT_TRUE(list);
      EXPECT_EQ(RangeEntries(list.Dirs()), CEntries(want->dirs));
    }
    // Checks the default argument: GetCfgDirList() without a type must answer as
    // get_cfg_dir_list() does.
    CDirList config(get_cfg_dir_list());
    EXPECT_EQ(RangeEntries(veltocust::GetCfgDirList().Dirs()), CEntries(config->dirs));
  }
}

TEST(CppHeader, FileCopiesAreTheCCopies) {
  ScopedEnv env("CUST_POLICY_DIRS", "/system/etc:/vendor/etc:/odm/etc:/data/cust/etc");
  // The suffix alone has 4 + 130 + 4 = 138 characters, so no directory put before it can give a
  // candidate that fits.
  const std::string kTooLong = "xml/" + std::string(130, 'n') + ".xml";
  struct Case {
    const char* name;
    std::string suffix;
    std::vector<std::string> files;
    size_t copies[2];  // config, media: so that the fixture is seen to work
  };
  // In the third case the config type finds the copies under /system/etc, /vendor/etc and
  // /data/cust/etc, three in all. The media type looks beside the etc folders, so only
  // /vendor/xml/a.xml counts for it: {3, 1}.
  const Case cases[] = {
      {"no copy", "xml/a.xml", {}, {0, 0}},
      {"one copy", "xml/a.xml", {"/odm/etc/xml/a.xml"}, {1, 0}},
      {"copies in several directories, one for the media type only", "xml/a.xml",
       {"/system/etc/xml/a.xml", "/vendor/xml/a.xml", "/vendor/etc/xml/a.xml", "/data/cust/etc/xml/a.xml"}, {3, 1}},
      {"candidates too long to compose", kTooLong, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedFiles placed(c.files);
    for (size_t k = 0; k < 2; ++k) {
      int type = kTypes[k];
      SCOPED_TRACE(type);
      CFileList want(get_cfg_files(c.suffix.c_str(), type));
      ASSERT_NE(want, nullptr);
      veltocust::FileList files = veltocust::GetCfgFiles(c.suffix.c_str(), type);
      ASSERT_TRUE(files);
      Entries copies = RangeEntries(files.Copies());
      EXPECT_EQ(copies, CEntries(want->paths));
      // Equality with the C answer would also hold if both lists were empty by mistake; the count
      // rules that out.
      EXPECT_EQ(copies.size(), c.copies[k]);
    }
    CFileList config(get_cfg_files(c.suffix.c_str(), CUST_TYPE_CONFIG));
    EXPECT_EQ(RangeEntries(veltocust::GetCfgFiles(c.suffix.c_str()).Copies()), CEntries(config->paths));
  }
  // A null suffix: the C function gives no list, the owner is empty.
  ASSERT_EQ(CFileList(get_cfg_files(nullptr, CUST_TYPE_CONFIG)), nullptr);
  // An empty owner must still give a usable range, so that a caller may loop over Copies() without
  // testing the owner first.
  veltocust::FileList none = veltocust::GetCfgFiles(nullptr);
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.Copies().empty());
}

TEST(CppHeader, CotaDirsAreTheCDirs) {
  struct Case {
    const char* name;
    const char* policy;
    bool marker;
    size_t dirs;
  };
  const Case cases[] = {
      {"built-in policy: no COTA directory", nullptr, true, 0},
      {"common and carrier directories", kCotaPolicy, true, 4},
      {"without the marker, common ones only", kCotaPolicy, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CUST_POLICY_DIRS", c.policy);
    // The marker is removed at the end of each round, so the last case really runs without it. The
    // vector types are spelled out because a conditional expression cannot choose between bare
    // braces.
    PlacedFiles marker(c.marker ? std::vector<std::string>{kCotaMarker} : std::vector<std::string>{});
    CCotaList want(GetCfgDirListAfterCotaLiveUpdate());
    ASSERT_NE(want, nullptr);
    veltocust::CotaDirList list = veltocust::GetCotaDirList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list.get()->policyText, nullptr);
    Entries dirs = RangeEntries(list.Dirs());
    EXPECT_EQ(dirs, CEntries(want->dirs));
    // The count proves that the policy and the marker took effect; the comparison above would pass
    // on two equally wrong lists.
    EXPECT_EQ(dirs.size(), c.dirs);
  }
}

// A copy the library could not make leaves a null slot in the middle of a
// file list or a COTA list; the ranges step over it and keep counting slots.
// The holes are punched as the library leaves them: the slot's own string
// freed and the slot null, the rest still released by the C function.
TEST(CppHeader, RangesSkipNullSlots) {
  ScopedEnv env("CUST_POLICY_DIRS", "/system/etc:/vendor/etc:/odm/etc");
  PlacedFiles placed({"/system/etc/a.xml", "/vendor/etc/a.xml", "/odm/etc/a.xml"});
  struct Case {
    const char* name;
    std::vector<int> holes;
    Entries want;
  };
  const Case cases[] = {
      {"no hole", {}, {{0, "/system/etc/a.xml"}, {1, "/vendor/etc/a.xml"}, {2, "/odm/etc/a.xml"}}},
      {"a hole in the middle", {1}, {{0, "/system/etc/a.xml"}, {2, "/odm/etc/a.xml"}}},
      {"holes first and last", {0, 2}, {{1, "/vendor/etc/a.xml"}}},
      {"only holes", {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh list, since the holes are punched into the library's own block.
    veltocust::FileList files = veltocust::GetCfgFiles("a.xml");
    ASSERT_TRUE(files);
    // std::exchange nulls the slot and returns the old string to free. With the pointer left in
    // place, the owner's release would free the same string again.
    for (int hole : c.holes) std::free(std::exchange(files.get()->paths[hole], nullptr));
    EXPECT_EQ(RangeEntries(files.Copies()), c.want);
  }

  // This hides the policy set at the top of the test until the end of the scope.
  ScopedEnv cota("CUST_POLICY_DIRS", kCotaPolicy);
  PlacedFiles marker({kCotaMarker});
  veltocust::CotaDirList list = veltocust::GetCotaDirList();
  ASSERT_TRUE(list);
  // Asserted before the hole is punched, so that slot 1 is known to hold a string.
  ASSERT_EQ(RangeEntries(list.Dirs()).size(), 4u);
  std::free(std::exchange(list.get()->dirs[1], nullptr));
  // Slot 1 held "/odm/cust/a". The entries after it keep the numbers 2 and 3 and do not move up.
  EXPECT_EQ(RangeEntries(list.Dirs()), (Entries{{0, "/cust/ecota/etc"}, {2, "/cust/cotalite/b"}, {3, "/cust/cota/cust/etc"}}));
}

TEST(CppHeader, EmptyOwnersHaveNothing) {
  veltocust::DirList dirs;
  veltocust::FileList files;
  veltocust::CotaDirList cota;
  veltocust::Region region;
  // One check for all four: it fails as soon as any default-constructed owner claims to hold
  // something.
  EXPECT_FALSE(dirs || files || cota || region);
  EXPECT_TRUE(dirs.Dirs().empty());
  EXPECT_TRUE(files.Copies().empty());
  EXPECT_TRUE(cota.Dirs().empty());
  EXPECT_EQ(dirs.Dirs().size(), 0u);
  // The two accessors differ on an empty region: c_str() gives null, which a caller must test
  // before using it as text, while view() gives an empty view.
  EXPECT_EQ(region.c_str(), nullptr);
  EXPECT_EQ(region.view(), "");
}

// Each move hands the one block on; every block is released exactly once
// (the sanitizer and memcheck runs see a leak or a double release).
TEST(CppHeader, OwnersMoveAndHandOver) {
  veltocust::DirList first = veltocust::GetCfgDirList();
  ASSERT_TRUE(first);
  // The address is kept to show that each move passes on this very block and not a copy of it.
  CfgDirList* block = first.get();

  veltocust::DirList second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), block);

  // The target owns a list of its own before the assignment, so the move has something to release
  // first.
  veltocust::DirList third = veltocust::GetCfgDirList(CUST_TYPE_MEDIA);
  third = std::move(second);  // releases the media list
  EXPECT_FALSE(second);
  EXPECT_EQ(third.get(), block);

  // Self-move through a reference, which keeps the compiler from warning about it. An assignment
  // that released its own block before taking the other's would lose the list here.
  veltocust::DirList& same = third;
  third = std::move(same);
  EXPECT_EQ(third.get(), block);

  // release() gives up ownership without freeing, so from here the test itself must pass the block
  // to free_cfg_dir_list().
  CfgDirList* handed = third.release();
  EXPECT_EQ(handed, block);
  EXPECT_FALSE(third);
  free_cfg_dir_list(handed);

  veltocust::CotaDirList cota = veltocust::GetCotaDirList();
  ASSERT_TRUE(cota);
  cota.reset(GetCfgDirListAfterCotaLiveUpdate());  // releases the first COTA list
  EXPECT_TRUE(cota);
  cota.reset();
  EXPECT_FALSE(cota);

  // Results of the C functions can be adopted directly through the owners' constructors, which
  // then release them.
  veltocust::FileList files(get_cfg_files("a.xml", CUST_TYPE_CONFIG));
  EXPECT_TRUE(files);
  veltocust::Region region(get_version_region());
  EXPECT_TRUE(region);
  // Assigning from a temporary releases the adopted text and takes over the new one.
  region = veltocust::GetVersionRegion();
  EXPECT_TRUE(region);
}

TEST(CppHeader, EffectiveCopyIsTheCAnswer) {
  ScopedEnv env("CUST_POLICY_DIRS", "/system/etc:/vendor/etc:/odm/etc");
  const std::string kTooLong = std::string(130, 'n') + ".xml";
  struct Case {
    const char* name;
    std::string suffix;
    std::vector<std::string> files;
  };
  // In the second case the copy in /vendor/etc wins, because it stands later in the policy than
  // /system/etc.
  const Case cases[] = {
      {"no copy", "xml/a.xml", {}},
      {"the higher directory wins", "xml/a.xml", {"/system/etc/xml/a.xml", "/vendor/etc/xml/a.xml"}},
      {"a media copy", "xml/a.xml", {"/vendor/xml/a.xml"}},
      {"candidates too long to compose", kTooLong, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedFiles placed(c.files);
    for (int type : kTypes) {
      SCOPED_TRACE(type);
      char want[CFG_PATH_MAX];
      // The C function sets the buffer to "" when it finds nothing, so want can be compared below
      // in the cases without a copy too.
      const char* wantFound = get_one_cfg_file(c.suffix.c_str(), type, want);

      std::optional<std::string> found = veltocust::GetOneCfgFile(c.suffix.c_str(), type);
      ASSERT_EQ(found.has_value(), wantFound != nullptr);
      if (found) {
        EXPECT_EQ(*found, want);
      }

      char buf[CFG_PATH_MAX];
      // The fill makes a missing terminator or an untouched buffer show up in the comparison with
      // want.
      std::memset(buf, 'x', sizeof(buf));
      char* filled = veltocust::GetOneCfgFile(c.suffix.c_str(), type, buf);
      EXPECT_EQ(filled, wantFound != nullptr ? buf : nullptr);
      EXPECT_STREQ(buf, want);

      // The array overload takes any size from CFG_PATH_MAX up; buf tests the exact limit and this
      // one a size above it.
      char larger[CFG_PATH_MAX * 2];
      EXPECT_EQ(veltocust::GetOneCfgFile(c.suffix.c_str(), type, larger), wantFound != nullptr ? larger : nullptr);
      EXPECT_STREQ(larger, want);
    }
    char config[CFG_PATH_MAX];
    const char* configFound = get_one_cfg_file(c.suffix.c_str(), CUST_TYPE_CONFIG, config);
    EXPECT_EQ(veltocust::GetOneCfgFile(c.suffix.c_str()),
              configFound != nullptr ? std::optional<std::string>(config) : std::nullopt);
  }
  char buf[CFG_PATH_MAX];
  // The C answer is pinned first; then both forms of the wrapper must turn a null suffix into
  // their own "not found".
  ASSERT_EQ(get_one_cfg_file(nullptr, CUST_TYPE_CONFIG, buf), nullptr);
  EXPECT_EQ(veltocust::GetOneCfgFile(nullptr, CUST_TYPE_CONFIG), std::nullopt);
  EXPECT_EQ(veltocust::GetOneCfgFile(nullptr, CUST_TYPE_CONFIG, buf), nullptr);
}

TEST(CppHeader, DownloadRecordIsACopyOfTheCRecord) {
  using Select = _cota_file_info* (*)(const char*, const char*);
  using Wrap = std::optional<veltocust::DownloadRecord> (*)(const char*, const char*);
  // The system and vendor functions share their signatures, so pointers to them let one test body
  // run for both.
  struct Variant {
    const char* name;
    Select select;
    Wrap wrap;
  };
  const Variant variants[] = {
      {"system", get_download_cfg_file, veltocust::GetDownloadCfgFile},
      {"vendor", vendor_get_download_cfg_file, veltocust::GetVendorDownloadCfgFile},
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    bool found;  // by both variants
  };
  // The last case writes no vendor baseline, yet both variants must report a file, because the
  // copy in /odm/etc is enough for either.
  const Case cases[] = {
      {"no copy anywhere", {}, false},
      {"baselines only",
       {{"/data/cota/para/xml/a.xml", "<cfg/>"}, {"/data/cota/para/ver/version.txt", "version=1.2\n"},
        {"/data/vendor/cota/para/xml/a.xml", "<cfg/>"}, {"/data/vendor/cota/para/ver/version.txt", "version=1.3\n"}},
       true},
      {"a newer copy in a policy directory",
       {{"/data/cota/para/xml/a.xml", "<cfg/>"}, {"/data/cota/para/ver/version.txt", "version=1.2\n"},
        {"/odm/etc/xml/a.xml", "<cfg/>"}, {"/odm/etc/ver/version.txt", "version=2.0\n"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, content] : c.files) WriteDeviceFile(path, content);
    for (const Variant& variant : variants) {
      SCOPED_TRACE(variant.name);
      CBlock<_cota_file_info> want(variant.select("ver", "xml/a.xml"));
      // A file that is found nowhere still gives a record, with exists at 0; a null record comes
      // from null arguments, as tested at the end.
      ASSERT_NE(want, nullptr);
      std::optional<veltocust::DownloadRecord> record = variant.wrap("ver", "xml/a.xml");
      ASSERT_TRUE(record);
      // Compares the whole struct, including bytes after the terminators, so the wrapper must copy
      // the block byte for byte and not field by field as text.
      EXPECT_EQ(std::memcmp(&record->info(), want.get(), sizeof(_cota_file_info)), 0);
      EXPECT_EQ(record->path(), want->path);
      EXPECT_EQ(record->version(), want->version);
      EXPECT_EQ(record->exists(), want->exists != 0);
      EXPECT_EQ(record->exists(), c.found);
    }
    for (const auto& entry : c.files) std::remove(entry.first.c_str());
  }
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
    ASSERT_EQ(CBlock<_cota_file_info>(variant.select(nullptr, "xml/a.xml")), nullptr);
    EXPECT_FALSE(variant.wrap(nullptr, "xml/a.xml"));
    EXPECT_FALSE(variant.wrap("ver", nullptr));
  }
}

// A field that fills its array has no terminator: the record reads it to
// the array's end and no further.
TEST(CppHeader, DownloadRecordFieldsStopAtTheirArrays) {
  _cota_file_info full;
  std::memset(full.path, 'p', sizeof(full.path));
  std::memset(full.version, 'v', sizeof(full.version));
  full.exists = 1;
  veltocust::DownloadRecord record(full);
  // The expected text is exactly as long as the array; a read that looked for a terminator would
  // run past its end.
  EXPECT_EQ(record.path(), std::string(sizeof(full.path), 'p'));
  EXPECT_EQ(record.version(), std::string(sizeof(full.version), 'v'));
  EXPECT_TRUE(record.exists());

  _cota_file_info shortFields{};
  std::strcpy(shortFields.path, "/odm/etc/xml/a.xml");
  std::strcpy(shortFields.version, "2.0");
  // "2.0" takes bytes 0 to 2 and its terminator byte 3, so the filler starts at 4 and version()
  // must stop before it.
  std::memset(shortFields.version + 4, 'z', 10);  // after the terminator: not part of the text
  veltocust::DownloadRecord copy = veltocust::DownloadRecord(shortFields);
  EXPECT_EQ(copy.path(), "/odm/etc/xml/a.xml");
  EXPECT_EQ(copy.version(), "2.0");
  EXPECT_FALSE(copy.exists());
}

TEST(CppHeader, RegionIsTheCText) {
  struct Case {
    const char* operatorCode;
    const char* country;
  };
  const Case cases[] = {{"156", ""}, {"", "de"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operatorCode) + "/" + c.country);
    // Both properties are written in each round, if only with "", so that "156" from the first
    // case does not carry over into the second.
    property_set("zel.config.optb", c.operatorCode);
    property_set("zel.sys.country", c.country);
    CBlock<char> want(get_version_region());
    // Text is expected even when both properties are empty; a null would mean that the call
    // failed.
    ASSERT_NE(want, nullptr);
    veltocust::Region region = veltocust::GetVersionRegion();
    ASSERT_TRUE(region);
    EXPECT_STREQ(region.c_str(), want.get());
    EXPECT_EQ(region.view(), want.get());
  }
}
