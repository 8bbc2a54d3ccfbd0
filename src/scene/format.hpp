#pragma once
// Label text buffers and the size formatter of every chart: fixed-point
// quantities written in the Short, Normal or Full detail, without allocating.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::scene {

// 96 bytes of inline label text and the length in use; appends truncate.
struct TextBuf {
  uint8_t bytes[96] = {};
  uint8_t len = 0;
};
static_assert(sizeof(TextBuf) == 97);
static_assert(offsetof(TextBuf, len) == 96);

// How many digits sizes show: 0 Short, 1 Normal, 2 Full (anything else reads as Short).
using NumberDetail = uint8_t;
inline constexpr NumberDetail kDetailShort = 0;
inline constexpr NumberDetail kDetailNormal = 1;
inline constexpr NumberDetail kDetailFull = 2;

// The process-wide detail mode the formatters read at each call (Short at start).
NumberDetail number_detail_mode();
void set_number_detail_mode(NumberDetail mode);
// The mode of the "appearance.number_detail" setting text: "normal" 1, "full" 2, else 0.
NumberDetail number_detail_from_setting(std::string_view text);

// Each formatter writes value x 10^-decimals into out and returns the byte count, 0 when it does not fit.
size_t scene_fmt_size(NumberDetail mode, int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len);
size_t scene_fmt_size_short(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len);
size_t scene_fmt_size_normal(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len);
// Exact decimal text of digits x 10^-decimals (decimals <= 19), trailing zeros kept.
size_t scene_write_digits(uint64_t digits, uint32_t decimals, char* out, size_t out_len);

// Appends a size in the process-wide mode; appends nothing when it does not fit.
size_t textbuf_push_size(TextBuf& buf, int64_t value, uint8_t decimals, bool plus);
// Appends n in decimal, dropping the digits that do not fit.
void textbuf_push_u32(TextBuf& buf, uint32_t n);
// Appends "L1 " or "ticks ", then "done / target".
void textbuf_push_progress(TextBuf& buf, uint32_t done, uint32_t target, bool l1);
// Appends text, truncated to the free room.
void textbuf_push_str(TextBuf& buf, std::string_view text);
// The text in use when it is valid UTF-8, else empty.
std::string_view textbuf_as_str(const TextBuf& buf);

}  // namespace qx::scene
