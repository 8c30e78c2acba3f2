// Small helpers for tests inside the fake device root: fixtures at device
// paths, and host-process edits that undo themselves.
#ifndef VELTOCUST_TESTS_DEVICE_H
#define VELTOCUST_TESTS_DEVICE_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "veltocust.h"

namespace vctest {

// Writes content at path, making the parent folders. A FIFO left at path
// makes it throw, never wait for a reader.
void WriteDeviceFile(const std::string& path, const std::string& content);
// Makes a folder and its parents.
void MakeDeviceDir(const std::string& path);
// Makes the parents of path.
void MakeParentDirs(const std::string& path);
// A FIFO, a listening Unix socket (kept open until the process ends), a
// sparse file of the given size.
void MakeFifo(const std::string& path);
void MakeSocket(const std::string& path);
void MakeSparseFile(const std::string& path, long long size);

// Runs call on a thread of its own and waits at most limit for it. A call
// that does not return by then fails the test, naming what; the FIFO at
// fifo is then opened for writing and closed again, which sets free a
// reader blocked in open() or read(), so the test ends instead of hanging.
// True when the call returned in time.
bool ReturnsWithin(std::chrono::seconds limit, const std::string& fifo, const std::string& what,
                   const std::function<void()>& call);

// The number of entries in /proc/self/fd, to show a call leaves no
// descriptor open.
int OpenDescriptors();

// Sets (or, for null, unsets) an environment variable, and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Points an exported variable (or sets any variable) for a scope.
template <class T>
class ScopedValue {
 public:
  ScopedValue(T& variable, T value) : variable_(variable), saved_(variable) { variable_ = value; }
  ~ScopedValue() { variable_ = saved_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& variable_;
  T saved_;
};

// Sets the data source type for a scope, then back to 0.
class ScopedDataSource {
 public:
  explicit ScopedDataSource(int type) { KyCustSetDataSourceType(type); }
  ~ScopedDataSource() { KyCustSetDataSourceType(0); }
};

struct DirListFree {
  void operator()(CfgDirList* list) const { free_cfg_dir_list(list); }
};
using DirList = std::unique_ptr<CfgDirList, DirListFree>;

struct FileListFree {
  void operator()(CfgFileList* files) const { FreeCfgFileList(files); }
};
using FileList = std::unique_ptr<CfgFileList, FileListFree>;

struct CotaListFree {
  void operator()(CfgDirList* list) const { FreeCfgDirListAfterCotaLiveUpdate(list); }
};
using CotaList = std::unique_ptr<CfgDirList, CotaListFree>;

struct CFree {
  void operator()(void* block) const;
};
template <class T>
using CBlock = std::unique_ptr<T, CFree>;

// The COTA live-update policy file of the system data source.
constexpr const char* kCotaPolicyFile = "/data/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kVendorCotaPolicyFile = "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kRecoveryPolicyFile = "/tmp/cust_policy_dirs";

}  // namespace vctest

#endif
