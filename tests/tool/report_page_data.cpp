// The report page's data read back with zlib, as the page's script reads
// it with the browser's DecompressionStream.
#include "report_page_data.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace vctool_test {
namespace {

// Matched byte for byte: the same tag with its attributes in another order counts as no block.
const std::string kOpen = "<script type=\"text/plain\" id=\"veltocust-data\">";

// Each character adds 6 bits, and a byte leaves once 8 are held: "TWE=" gives 19, 22 and 4, so
// 0x4D and 0x61, with the last 2 bits dropped. Empty text gives empty bytes, not nullopt.
std::optional<std::string> FromBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  unsigned long group = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      if (i + 2 < text.size()) return std::nullopt;  // padding only at the end
      continue;
    }
    size_t value = kAlphabet.find(text[i]);
    if (value == std::string_view::npos) return std::nullopt;
    // Bytes already taken are never masked off; they shift out at the top, which is well defined
    // for an unsigned type.
    group = (group << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::optional<std::string> Inflated(const std::string& compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  int status = Z_OK;
  // A stream cut short cannot loop forever: with no input left and no progress, inflate returns
  // Z_BUF_ERROR.
  while (status == Z_OK) {
    char chunk[65536];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    text.append(chunk, sizeof(chunk) - z.avail_out);
  }
  // Bytes left over after the stream's end fail the piece too.
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> ReportDataBlock(const std::string& page) {
  size_t start = page.find(kOpen);
  if (start == std::string::npos) return std::nullopt;
  start += kOpen.size();
  // Searched from behind the opening tag, so the end of an earlier script is not taken.
  size_t end = page.find("</script>", start);
  if (end == std::string::npos) return std::nullopt;
  return page.substr(start, end - start);
}

std::optional<std::string> ReportDataText(const std::string& page) {
  std::optional<std::string> block = ReportDataBlock(page);
  if (!block) return std::nullopt;
  std::string text;
  // One space parts two pieces. An empty piece, as between two spaces, decodes to no bytes and
  // then fails in Inflated.
  for (size_t from = 0;;) {
    size_t space = block->find(' ', from);
    std::optional<std::string> bytes =
        FromBase64(std::string_view(*block).substr(from, space == std::string::npos ? space : space - from));
    if (!bytes) return std::nullopt;
    std::optional<std::string> piece = Inflated(*bytes);
    if (!piece) return std::nullopt;
    text += *piece;
    if (space == std::string::npos) return text;
    from = space + 1;
  }
}

}  // namespace vctool_test
