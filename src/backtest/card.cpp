/*
 * Turns the bytes of a card file into a JSON value, reads single facts out of that value, and
 * checks the tester's form. A file passes through card_read for its size and disk errors, then
 * card_parse for encoding, syntax and schema. The getters after that never fail: a member that is
 * missing or of another type gives a zero, an empty text or false. Form texts take a stricter
 * path, where card_costs_parse names the field that does not read and card_gate_check builds on
 * its answer. Nothing is kept between calls.
 */
#include "backtest/card.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backtest/text.hpp"
#include "core/utf8.hpp"

namespace qx::backtest {

namespace {

using core::JsonValue;

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// `io` stays false here, which is how card_save tells a complaint about the content from a
// file-system error.
CardError message(std::string t) {
  return CardError{false, std::move(t)};
}

std::string trim_text(std::string_view s) {
  return std::string(core::trim_unicode_white(s));
}

// A decimal number, the whole text; none when it does not read.
std::optional<double> read_decimal(const std::string& t) {
  // Needed before strtod: with an empty text it converts nothing and leaves `end` at the start,
  // which is also the end, so the check below would accept it as 0.
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // "1.5x" stops at the x and is refused; a zero byte inside the text stops the conversion early
  // and fails the same way.
  if (end != t.c_str() + t.size()) return std::nullopt;
  // strtod takes hexadecimal forms, "inf", "infinity" and "nan(...)" too; the
  // decimal syntax has digits, one point, signs and an exponent only.
  if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  // A number past the 64-bit range ("1e999") has no value here; strtod would give infinity.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace

std::expected<JsonValue, CardError> card_parse(std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::unexpected(message("the card file is not UTF-8 text"));
  size_t pos = 0;
  while (pos < bytes.size() && json_space(bytes[pos])) pos++;
  // `pos` moves past the value, so what follows can be checked: in "{} x" it ends at 3 of 4 bytes
  // and the x is reported as trailing.
  auto value = core::json_parse_value(bytes, pos, 0);
  if (!value) return std::unexpected(message("the card is not JSON: " + core::json_error_text(value.error())));
  while (pos < bytes.size() && json_space(bytes[pos])) pos++;
  if (pos != bytes.size())
    return std::unexpected(
        message("the card is not JSON: " + core::json_error_text(core::JsonError{"trailing characters", pos})));
  if (!value->is_object()) return std::unexpected(message("a card is one JSON object"));
  // A card without the member is accepted, and card_save adds it on the next write. A schema that
  // is not a string is refused like a wrong name.
  if (const JsonValue* schema = core::json_object_get(*value, "schema")) {
    if (!schema->is_string() || schema->s != "qx.card/1")
      return std::unexpected(message("this card's schema is " + core::json_to_string(*schema) + ", not qx.card/1"));
  }
  return std::move(*value);
}

// Errors with `io` set come from the disk, the others from the size limit or card_parse.
std::expected<JsonValue, CardError> card_read(const std::filesystem::path& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(CardError{true, ec.message()});
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly the limit passes.
  if (size > kCardMaxBytes)
    return std::unexpected(message("the card file is " + std::to_string(size) + " bytes; a card is at most " +
                                   std::to_string(kCardMaxBytes)));
  std::ifstream f(path, std::ios::binary);
  // A stream need not set errno, so EIO stands in when it is 0.
  if (!f) return std::unexpected(CardError{true, std::strerror(errno ? errno : EIO)});
  std::string bytes;
  bytes.resize(size_t(size));
  f.read(bytes.data(), std::streamsize(size));
  // Catches a file that became shorter after its size was taken. An empty file gets through here
  // and fails in card_parse as not being JSON.
  if (f.bad() || size_t(f.gcount()) != bytes.size()) return std::unexpected(CardError{true, std::strerror(EIO)});
  return card_parse(bytes);
}

// The result always passes card_id_is_valid: only its characters, never empty, and 48 is below the
// limit of 64. Example: "Café 2" gives "CAF_2", because é adds one "_" and the space after it adds
// none.
std::string card_id_from_title(std::string_view title) {
  std::string id;
  for (size_t i = 0; i < title.size() && id.size() < 48;) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    // Any other character, a whole UTF-8 sequence included, is one separator.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (c >= 'a' && c <= 'z') {
      id += char(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      id += char(c);
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
    // A sequence cut off at the end of the title would otherwise step past it.
    i += std::min(len, title.size() - i);
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id.empty() ? "CARD" : id;
}

// The id enters the name unchanged, so card_save runs card_id_is_valid on it first.
std::filesystem::path card_file_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".card.json");
}

bool card_id_is_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Numbers written as text count too: " 1.25 " gives 1.25. Anything unreadable gives 0, so a caller
// cannot tell a missing member from a real zero. Negative values pass through.
double card_number(const JsonValue* v) {
  if (!v) return 0;
  if (v->is_int()) return double(v->i);
  if (v->is_float()) return v->f;
  if (v->is_string()) {
    const std::string t = trim_text(v->s);
    const auto d = read_decimal(t);
    return d.value_or(0);
  }
  return 0;
}

std::string card_text(const JsonValue& card, std::string_view key) {
  const JsonValue* v = card.is_object() ? core::json_object_get(card, key) : nullptr;
  return v && v->is_string() ? v->s : std::string();
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives two entries and positions may
// differ from those in the file.
std::vector<std::string> card_string_list(const JsonValue& card, std::string_view key) {
  std::vector<std::string> out;
  const JsonValue* v = card.is_object() ? core::json_object_get(card, key) : nullptr;
  if (!v || !v->is_array()) return out;
  for (const JsonValue& e : v->arr)
    if (e.is_string()) out.push_back(e.s);
  return out;
}

CardCosts card_costs(const JsonValue& card) {
  CardCosts c;
  const JsonValue* v = card.is_object() ? core::json_object_get(card, "costs") : nullptr;
  if (!v || !v->is_object()) return c;
  c.commission_per_side = card_number(core::json_object_get(*v, "commission_per_side"));
  c.slippage_ticks = card_number(core::json_object_get(*v, "slippage_ticks"));
  c.model = card_text(*v, "model");
  const JsonValue* no = core::json_object_get(*v, "no_costs");
  // Only a JSON true counts, not 1 or "true". Stored cost figures are returned as they are even
  // when this is set.
  c.no_costs = no && no->is_bool() && no->b;
  return c;
}

// Any doubt reads as unsigned: a missing block, a missing member or a value other than a JSON
// true.
bool card_is_signed(const JsonValue& card) {
  const JsonValue* s = card.is_object() ? core::json_object_get(card, "sign_off") : nullptr;
  if (!s || !s->is_object()) return false;
  const JsonValue* o = core::json_object_get(*s, "owner_signed");
  return o && o->is_bool() && o->b;
}

// An empty `items` still writes the member, as an empty array.
void card_set_list(JsonValue& card, std::string_view key, const std::vector<std::string>& items) {
  if (key == "owner_notes") return;  // the owner's own words are never replaced from here
  JsonValue arr = JsonValue::array();
  for (const std::string& s : items) arr.arr.push_back(JsonValue::string(s));
  core::json_object_insert(card, key, std::move(arr));
}

// Separate parameters let each value be moved into the object; the elements of an initializer list
// are const and would have to be copied. Keys are not compared, so the caller passes seven
// different ones, which keep their order.
JsonValue card_object_from_pairs7(std::pair<std::string_view, JsonValue> p0, std::pair<std::string_view, JsonValue> p1,
                                  std::pair<std::string_view, JsonValue> p2, std::pair<std::string_view, JsonValue> p3,
                                  std::pair<std::string_view, JsonValue> p4, std::pair<std::string_view, JsonValue> p5,
                                  std::pair<std::string_view, JsonValue> p6) {
  JsonValue o = JsonValue::object();
  for (auto* p : {&p0, &p1, &p2, &p3, &p4, &p5, &p6}) o.obj.emplace_back(std::string(p->first), std::move(p->second));
  return o;
}

std::vector<std::string> card_text_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  // `<=` lets `from` reach the size after a final newline; the empty rest is dropped and the loop
  // breaks. "a\r\n\n b " gives "a" and "b".
  while (from <= text.size()) {
    size_t at = text.find('\n', from);
    std::string_view line = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = trim_text(line);
    if (!t.empty()) out.push_back(std::move(t));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// Stops at the first text that does not read, so a bad commission hides a bad slippage.
std::expected<CardCosts, std::string> card_costs_parse(const TestCardForm& form) {
  CardCosts c;
  c.model = "venue_fees";
  c.no_costs = form.no_costs;
  const std::pair<const std::string*, double*> fields[] = {{&form.commission, &c.commission_per_side},
                                                           {&form.slippage, &c.slippage_ticks}};
  const char* names[] = {"commission", "slippage"};
  for (size_t i = 0; i < 2; i++) {
    const std::string t = trim_text(*fields[i].first);
    // A blank field means 0 and is no error; card_gate_check is what objects when both costs end
    // up 0.
    if (t.empty()) {
      *fields[i].second = 0;
      continue;
    }
    const auto v = read_decimal(t);
    if (!v || !std::isfinite(*v) || *v < 0)
      return std::unexpected(std::string(names[i]) + " must be a number, 0 or more");
    *fields[i].second = *v;
  }
  // "No costs" runs without either cost, whatever the (still checked) texts say.
  if (c.no_costs) c.commission_per_side = c.slippage_ticks = 0;
  return c;
}

// Collects every gap before answering, so the user sees the whole list at once. The form's note is
// not required.
std::optional<std::string> card_gate_check(const TestCardForm& form, std::string_view start_text,
                                           std::string_view end_text) {
  std::vector<std::string> missing;
  const std::pair<const std::string*, const char*> texts[] = {{&form.title, "title"},
                                                              {&form.hypothesis, "hypothesis"},
                                                              {&form.rule, "rule"},
                                                              {&form.entry, "entry"},
                                                              {&form.stop, "stop"},
                                                              {&form.target, "target"},
                                                              {&form.exit, "exit"},
                                                              {&form.controls_plan, "controls plan"},
                                                              {&form.success_text, "success text"}};
  for (const auto& [text, name] : texts)
    if (trim_text(*text).empty()) missing.push_back(name);
  // Either end missing counts as one gap, the range.
  if (trim_text(start_text).empty() || trim_text(end_text).empty()) missing.push_back("data range");
  // A text that does not read and costs that are both 0 give different entries. Commission 0 with
  // slippage 1 passes, as one cost above 0 is enough.
  const auto costs = card_costs_parse(form);
  if (!costs)
    missing.push_back("costs (not a number)");
  else if (!costs->no_costs && !(costs->commission_per_side > 0) && !(costs->slippage_ticks > 0))
    missing.push_back("costs (commission or slippage, or tick no costs)");
  if (!form.owner_signed) missing.push_back("owner sign-off");
  if (missing.empty()) return std::nullopt;
  std::string out = "No test runs without a signed card. Still missing: ";
  for (size_t i = 0; i < missing.size(); i++) out += (i ? ", " : "") + missing[i];
  return out + " (Card tab)";
}

}  // namespace qx::backtest
