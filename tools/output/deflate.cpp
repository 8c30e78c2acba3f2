// Text deflated as it is made, by zlib, the one place that names it.
#include "output/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <utility>

namespace vctool {
namespace {

// Level 1: at half a million paths the data is some 130 MB of JSON, whose
// rows and diffs repeat within zlib's window; the fastest level keeps the
// page at a tenth of the text for a third of a second (level 6: 0.65 of
// the size for three times the time).
constexpr int kLevel = 1;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

struct Deflater::Stream {
  z_stream z{};
  std::string out;
  unsigned char buffer[kChunk];  // deflate's output, before it joins out
};

Deflater::Deflater() : stream_(std::make_unique<Stream>()) {
  if (deflateInit(&stream_->z, kLevel) != Z_OK) throw std::bad_alloc();
}

Deflater::~Deflater() {
  if (stream_) deflateEnd(&stream_->z);
}

Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&& other) noexcept {
  if (this != &other) {
    if (stream_) deflateEnd(&stream_->z);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

namespace {

// Runs deflate over what is in the stream until it wants more input (flush
// Z_NO_FLUSH) or has written the stream's end (Z_FINISH).
void Drain(z_stream& z, unsigned char* buffer, std::string& out, int flush) {
  for (;;) {
    z.next_out = buffer;
    z.avail_out = static_cast<uInt>(kChunk);
    int status = deflate(&z, flush);
    out.append(reinterpret_cast<const char*>(buffer), kChunk - z.avail_out);
    if (status == Z_STREAM_END) return;
    if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();
    if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out > 0) return;
  }
}

}  // namespace

void Deflater::Add(std::string_view text) {
  z_stream& z = stream_->z;
  while (!text.empty()) {
    // avail_in is 32 bits wide: a larger text goes in pieces.
    size_t piece = std::min<size_t>(text.size(), 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(piece);
    Drain(z, stream_->buffer, stream_->out, Z_NO_FLUSH);
    text.remove_prefix(piece);
  }
}

std::string Deflater::Finish() {
  z_stream& z = stream_->z;
  z.next_in = nullptr;
  z.avail_in = 0;
  Drain(z, stream_->buffer, stream_->out, Z_FINISH);
  std::string out = std::move(stream_->out);
  deflateEnd(&z);
  stream_.reset();
  return out;
}

}  // namespace vctool
