// Fuzzes the HTTP response reader with the input cut into reads of varying sizes (the first
// byte picks the cut size), then the head and status-line parsers and the chunk decoder alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "net/http.hpp"

using namespace qx::net;

namespace {

class Canned final : public ResponseSource {
 public:
  Canned(const uint8_t* d, size_t n, size_t step) : d_(d), n_(n), step_(step) {}
  std::expected<void, IoError> set_recv_timeout(Duration) override { return {}; }
  std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
    const size_t k = std::min({buf.size(), n_ - pos_, step_});
    std::memcpy(buf.data(), d_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t step_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t(data[0] % 64) + 1;
  Canned src(data + 1, size - 1, step);
  auto r = read_response_from(src, Clock::now() + std::chrono::seconds(60));
  if (r && r->body.size() > size) std::abort();

  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto h = parse_head(text)) (void)parse_status_line(h->status_line);
  ChunkDecoder d;
  std::vector<uint8_t> body;
  size_t off = 1;
  while (off < size && !d.done()) {
    const size_t k = std::min(step, size - off);
    auto f = d.feed(std::span<const uint8_t>(data + off, k), body);
    if (!f) break;
    if (*f > k) std::abort();
    off += k;
  }
  if (body.size() > size) std::abort();
  return 0;
}
