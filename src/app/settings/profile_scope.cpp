/*
 * Labels time-range texts, queues the patch that replaces a chart's column list, and hashes a text
 * with two numbers into a stable id. The hash feeds all its input through one `Sip` object as a
 * single byte stream and reads the result once at the end.
 */
#include "app/settings/profile_scope.hpp"

#include <cstring>

namespace qx::app {
namespace {

// SipHash-2-4 over a byte string, its 128-bit key folded from the four words.
class Sip {
 public:
  explicit Sip(const UiHashKey& key) {
    const uint64_t k0 = key[0] ^ key[2], k1 = key[1] ^ key[3];
    v0_ = k0 ^ 0x736f6d6570736575ull;
    v1_ = k1 ^ 0x646f72616e646f6dull;
    v2_ = k0 ^ 0x6c7967656e657261ull;
    v3_ = k1 ^ 0x7465646279746573ull;
  }
  // Collects bytes, lowest first, until eight fill a block. `tail_` and `len_` carry over between
  // calls, so how the input is split into calls does not change the result.
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
      tail_ |= uint64_t(p[i]) << (8 * (len_ % 8));
      if (++len_ % 8 == 0) {
        block(tail_);
        tail_ = 0;
      }
    }
  }
  // Written out byte by byte so that the hash is the same on any machine byte order.
  void word(uint64_t w) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(w >> (8 * i));
    bytes(b, 8);
  }
  // Call it once, last: the closing block holds the leftover bytes with the low byte of the total
  // length on top, and mixing it in changes the state.
  uint64_t finish() {
    block(tail_ | (uint64_t(len_ & 0xFF) << 56));
    v2_ ^= 0xFF;
    for (int i = 0; i < 4; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_, v1_ = rotl(v1_, 13), v1_ ^= v0_, v0_ = rotl(v0_, 32);
    v2_ += v3_, v3_ = rotl(v3_, 16), v3_ ^= v2_;
    v0_ += v3_, v3_ = rotl(v3_, 21), v3_ ^= v0_;
    v2_ += v1_, v1_ = rotl(v1_, 17), v1_ ^= v2_, v2_ = rotl(v2_, 32);
  }
  void block(uint64_t m) {
    v3_ ^= m;
    round();
    round();
    v0_ ^= m;
  }
  uint64_t v0_, v1_, v2_, v3_, tail_ = 0, len_ = 0;
};

}  // namespace

std::string profile_scope_label(std::string_view scope) {
  // Tested before the table because the text after "anchored:" varies and no table entry could
  // match it.
  if (scope.size() >= 9 && scope.substr(0, 9) == "anchored:") return "From a candle";
  for (const ProfileScopeChoice& c : kProfileScopeChoices)
    if (c.value == scope) return std::string(c.label);
  return std::string(scope);
}

void queue_profiles_patch(uint64_t panel, std::vector<UiAction>& queue, std::vector<std::string> profiles) {
  core::JsonValue list = core::JsonValue::array();
  list.arr.reserve(profiles.size());
  // `profiles` is the function's own copy, so its texts can be moved into the patch.
  for (std::string& p : profiles) list.arr.push_back(core::JsonValue::string(std::move(p)));
  core::JsonValue patch = core::JsonValue::object();
  patch.obj.emplace_back("profiles", std::move(list));
  queue.push_back(ui_panel_patch(std::move(patch), panel));
}

uint64_t ui_hash_str_u64_b(const UiHashKey& key, std::string_view text, uint64_t first, uint64_t second) {
  Sip h(key);
  h.bytes(text.data(), text.size());
  // The length marks where the text ends; without it, the last bytes of a longer text could pass
  // for the first bytes of a number.
  h.word(text.size());
  h.word(first);
  h.word(second);
  return h.finish();
}

}  // namespace qx::app
