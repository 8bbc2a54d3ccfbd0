#pragma once
// A small runtime formatter for the tab's texts: "{}" (texts as they are, integers in
// decimal, doubles as the shortest decimal that reads back), "{:.Nf}" (N digits after
// the point), "{:0W}" (integers zero-padded to W) and "{:02x}" (two hex digits).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qx::macro_ui {

using TextArg = std::variant<std::string_view, int64_t, uint64_t, double>;

// ASCII letters in lower case, the rest unchanged.
std::string macro_lower(std::string_view text);

std::string macro_format_args(std::string_view pattern, std::initializer_list<TextArg> args);

template <class T>
TextArg text_arg(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return int64_t(v);
  else if constexpr (std::is_floating_point_v<T>)
    return double(v);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return int64_t(v);
  else if constexpr (std::is_integral_v<T>)
    return uint64_t(v);
  else
    return std::string_view(v);
}

template <class... A>
std::string macro_format(std::string_view pattern, const A&... a) {
  return macro_format_args(pattern, {text_arg(a)...});
}

// "HH:MM:SS ET" of an instant in ms, the Eastern offset chosen by its UTC date; "-"
// for 0 and below.
std::string format_et_clock(int64_t unix_ms);
// How fresh a broker quote is: its Eastern time and the receive delay, DELAYED past 90 s.
std::string quote_time_note(bool time_known, int64_t delay_s, int64_t quote_ms);

}  // namespace qx::macro_ui
