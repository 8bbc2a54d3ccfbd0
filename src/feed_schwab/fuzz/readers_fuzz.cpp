// The broker's readers of outside input on arbitrary bytes: the stored login, pasted
// addresses, OCC symbols, and the quotes, history and user-preference replies.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/occ.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/signin.hpp"

using namespace qx::feed_schwab;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto login = schwab_login_parse(text)) {
    // A login that writes back reads back the same.
    if (auto written = schwab_login_text(*login)) {
      auto again = schwab_login_parse(*written);
      if (!again || !login_equal(*again, *login)) __builtin_trap();
    }
  }
  if (auto pasted = parse_pasted_address(text)) {
    // Only a bare code (which never carries a state) may decode to nothing; an
    // address's empty code= is refused.
    if (pasted->code.empty() && pasted->state) __builtin_trap();
  } else {
    (void)paste_error_text(pasted.error());
  }
  (void)decode_pasted_code(text);
  (void)code_has_bad_char(text);
  if (auto occ = parse_occ_option_symbol(text)) {
    if (occ->root.empty() || occ->root.size() > 6 || occ->month < 1 || occ->month > 12) __builtin_trap();
  }
  (void)is_occ_symbol(text);
  if (auto q = schwab_parse_quotes(text); !q) (void)schwab_error_text(q.error());
  if (auto h = schwab_parse_history(text)) {
    for (size_t i = 1; i < h->candles.size(); ++i)
      if (h->candles[i - 1].datetime > h->candles[i].datetime) __builtin_trap();
  }
  (void)check_schwab_app_fields(text, text, text);
  return 0;
}
