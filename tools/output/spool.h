// Where a large answer goes while it is made, so that it is never held
// whole in memory and still goes out only once it is complete: a file of
// the tool's own that no name leads to, copied out at the end.
#ifndef VELTOCUST_TOOL_OUTPUT_SPOOL_H
#define VELTOCUST_TOOL_OUTPUT_SPOOL_H

#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace vctool {

// Takes an answer's bytes as they are made, in order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// An answer's bytes in an unlinked file: O_TMPFILE in $TMPDIR (or /tmp),
// or a memfd where that folder cannot hold one. Nothing is made before
// the first byte. Writes are gathered in a buffer of its own; the first
// failure is kept and every later write dropped, so that the maker of the
// answer need not look after each row.
class Spool : public TextSink {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void Write(std::string_view bytes) override;
  // What is still gathered goes to the file; 0 or the errno of the first
  // failure, whether of making the file or of writing it.
  int Finish();
  uint64_t size() const { return size_; }
  // Every byte, from the first, to fd; 0 or the errno of the first read
  // or write that failed. Call after Finish.
  int CopyTo(int fd) const;
  // Every byte as one text, for a reader that needs it whole (the pager's
  // decision); empty with *readError set when the file cannot be read.
  std::string ReadAll(int* readError) const;

 private:
  void Flush();
  void WriteOut(std::string_view bytes);

  UniqueFd file_;
  std::string gathered_;
  uint64_t size_ = 0;
  int error_ = 0;
};

}  // namespace vctool

#endif
