// Text deflated as it is made (zlib's format, by zlib), for the report
// page's data block: a large view's text is never held whole, and the page
// the browser opens is a tenth of its size.
#ifndef VELTOCUST_TOOL_OUTPUT_DEFLATE_H
#define VELTOCUST_TOOL_OUTPUT_DEFLATE_H

#include <memory>
#include <string>
#include <string_view>

namespace vctool {

// One zlib stream: text goes in piece by piece, the compressed bytes come
// out once it is finished. What zlib cannot do (out of memory) throws
// std::bad_alloc, as a string that cannot grow does.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(Deflater&&) noexcept;
  Deflater& operator=(Deflater&&) noexcept;

  void Add(std::string_view text);
  // The whole stream, its end written; the deflater is spent.
  std::string Finish();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace vctool

#endif
