// What every fuzz target needs: a refusal to run outside the fake device
// root (they write at device paths), a quiet log, small file helpers, the
// entries of every kind a device can hold at a path, a reader of the
// input's bytes, and a way to report a broken invariant as a crash
// libFuzzer keeps.
#ifndef VELTOCUST_FUZZ_FUZZ_DEVICE_H
#define VELTOCUST_FUZZ_FUZZ_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vcfuzz {

// Exits unless inside tests/harness/device-root.sh; drops every log line.
// LLVMFuzzerInitialize, defined beside it, calls it for every target.
void EnterDevice(const char* program);

// Writes content (any bytes) at path, making the parent folders.
void WriteFile(const std::string& path, const std::string& content);
void RemoveFile(const std::string& path);
// Removes path and, when it is a folder, everything below it (links are
// removed, never followed).
void RemoveTree(const std::string& path);
void MakeFolders(const std::string& path);

// What a device can hold at a path the library reads.
enum class EntryKind : uint8_t {
  kAbsent,
  kRegular,         // the content
  kFolder,
  kFifo,            // nobody writes: a read ends at once
  kFifoWithWriter,  // the content waits in the FIFO and its writer stays: a read past it would block
  kSocket,
  kDevZero,         // a link to /dev/zero: NUL bytes without end
  kDanglingLink,
  kKindCount
};
EntryKind KindFrom(uint8_t byte);
const char* KindName(EntryKind kind);

// Replaces whatever is at path with an entry of that kind, making the
// parent folders. A FIFO with a writer holds the content, up to the pipe's
// capacity; returns what of the content the entry gives a reader (all of it
// for a regular file, what fitted for a FIFO, nothing for the others).
std::string MakeEntry(const std::string& path, EntryKind kind, const std::string& content);
// Ends the writers of every FIFO made since the last call.
void CloseWriters();

// The input read front to back; past its end every byte is 0 and every
// text empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint8_t Peek() const { return at_ < size_ ? data_[at_] : 0; }
  bool Bit() { return (Byte() & 1) != 0; }
  // A number in [low, high], from one byte (two when the range needs them).
  size_t InRange(size_t low, size_t high);
  // Up to the next byte equal to end (dropped), or to the end of the input.
  std::string Until(char end);
  std::string Rest();
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The text a C string reader sees: up to the first NUL byte.
std::string UpToNul(const std::string& bytes);

// Prints what broke and aborts, so that the input is saved as a crash.
[[noreturn]] void Broken(const std::string& what, const std::string& got, const std::string& want);

}  // namespace vcfuzz

#endif
