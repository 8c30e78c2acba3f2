// Text deflated as it is made (tools/output/deflate.h): what comes out is
// one whole zlib stream of exactly what went in, however it was cut, and
// when it is larger than deflate's buffer of output.
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/deflate.h"

namespace {

std::string Inflated(const std::string& compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[4096];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    text.append(chunk, sizeof(chunk) - z.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
  inflateEnd(&z);
  return text;
}

// Text that deflates badly (a little-repeating sequence), so that a few
// hundred KB of it outgrow deflate's 64 KiB of output many times over.
std::string Noise(size_t size) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>(state >> 16);
  }
  return text;
}

struct Cut {
  const char* name;
  std::string text;
  std::vector<size_t> pieces;  // the sizes it goes in by, the rest at the end
};

TEST(Deflater, GivesOneWholeStreamOfWhatWentIn) {
  const std::string large = Noise(600 * 1024);
  const Cut cuts[] = {
      {"nothing", "", {}},
      {"one byte", "x", {}},
      {"a row at a time", std::string(5000, 'a') + "[0,\"b\",\"E.\",[[0,3],0]]", {1, 1, 7, 100, 4000}},
      {"larger than the buffer, whole", large, {}},
      {"larger than the buffer, in pieces", large, {1, 65535, 65536, 65537, 200000}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    vctool::Deflater deflater;
    size_t at = 0;
    for (size_t piece : cut.pieces) {
      deflater.Add(std::string_view(cut.text).substr(at, piece));
      at += piece;
    }
    deflater.Add(std::string_view(cut.text).substr(at));
    std::string compressed = deflater.Finish();
    EXPECT_EQ(Inflated(compressed), cut.text);
  }
}

TEST(Deflater, AMovedDeflaterCarriesItsStreamOn) {
  vctool::Deflater first;
  first.Add("the head, ");
  vctool::Deflater second = std::move(first);
  second.Add("then the rows");
  vctool::Deflater third;
  third = std::move(second);
  EXPECT_EQ(Inflated(third.Finish()), "the head, then the rows");
}

}  // namespace
