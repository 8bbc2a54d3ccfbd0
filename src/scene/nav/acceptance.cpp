#include "scene/nav/acceptance.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

constexpr std::array<std::string_view, 4> kCompareNames{"same_side", "diagonal", "same_level", "whole_level"};
constexpr std::array<std::string_view, 4> kCompareLabels{
    "Same side, next price (default)", "Diagonal: buying against selling next to it",
    "Same price: buying against selling", "Whole next price (buying + selling)"};
constexpr std::array<std::string_view, 2> kDetailNames{"per_bar", "strongest"};

std::unexpected<std::string> fail(std::string m) {
  return std::unexpected(std::move(m));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string color_text(const std::optional<uint32_t>& c) {
  if (!c) return {};
  char buf[8];
  // RGBA8 keeps red in the lowest byte.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", *c & 0xFFu, (*c >> 8) & 0xFFu, (*c >> 16) & 0xFFu);
  return buf;
}

struct Row {
  int64_t key;
  int64_t sold;
  int64_t bought;
};

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string_view acceptance_compare_name(AcceptanceCompare c) {
  return kCompareNames[std::min<size_t>(static_cast<size_t>(c), 3)];
}
std::string_view acceptance_compare_label(AcceptanceCompare c) {
  return kCompareLabels[std::min<size_t>(static_cast<size_t>(c), 3)];
}
std::string_view acceptance_detail_name(AcceptanceDetail d) {
  return kDetailNames[std::min<size_t>(static_cast<size_t>(d), 1)];
}

std::expected<std::optional<uint32_t>, std::string> parse_acceptance_color(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (t.empty()) return std::optional<uint32_t>{};
  bool ok = t.size() == 7 && t[0] == '#';
  uint32_t rgb = 0;
  for (size_t i = 1; ok && i < 7; ++i) {
    const int d = hex_digit(t[i]);
    ok = d >= 0;
    rgb = rgb << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  if (!ok) return fail("acceptance colour " + std::string(t) + ": expected \"#RRGGBB\"");
  return std::optional<uint32_t>{0xFF000000u | (rgb >> 16 & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16)};
}

std::expected<AcceptanceSettings, std::string> read_acceptance_settings(const JsonValue& v,
                                                                        const AcceptanceSettings& current) {
  if (!v.is_object()) return fail("acceptance settings must be an object");
  AcceptanceSettings s = current;
  const auto text = [&](std::string_view key) -> std::expected<const std::string*, std::string> {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) return nullptr;
    if (!x->is_string()) return fail("acceptance." + std::string(key) + " must be text");
    return &x->s;
  };
  auto c = text("compare");
  if (!c) return fail(c.error());
  if (*c) {
    const auto it = std::find(kCompareNames.begin(), kCompareNames.end(), **c);
    if (it == kCompareNames.end()) return fail("unknown compare " + **c);
    s.compare = static_cast<AcceptanceCompare>(it - kCompareNames.begin());
  }
  auto d = text("detail");
  if (!d) return fail(d.error());
  if (*d) {
    const auto it = std::find(kDetailNames.begin(), kDetailNames.end(), **d);
    if (it == kDetailNames.end()) return fail("unknown detail " + **d);
    s.detail = static_cast<AcceptanceDetail>(it - kDetailNames.begin());
  }
  for (const auto& [key, field] : {std::pair{"up_color", &s.up_color}, std::pair{"down_color", &s.down_color}}) {
    auto t = text(key);
    if (!t) return fail(t.error());
    if (!*t) continue;
    auto col = parse_acceptance_color(**t);
    if (!col) return fail(col.error());
    *field = *col;
  }
  if (const JsonValue* x = core::json_object_get(v, "highlight")) {
    if (!x->is_bool()) return fail("acceptance.highlight must be true or false");
    s.highlight = x->b;
  }
  if (const JsonValue* x = core::json_object_get(v, "row_ticks")) {
    const auto n = core::json_as_i64(*x);
    if (!n) return fail("acceptance.row_ticks must be a whole number");
    if (*n < 0 || *n > 100'000) return fail("acceptance.row_ticks must be 0..=100000");
    s.row_ticks = static_cast<uint32_t>(*n);
  }
  return s;
}

JsonValue write_acceptance_settings(const AcceptanceSettings& s) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("compare", core::json_string_value(acceptance_compare_name(s.compare)));
  o.obj.emplace_back("detail", core::json_string_value(acceptance_detail_name(s.detail)));
  o.obj.emplace_back("up_color", JsonValue::string(color_text(s.up_color)));
  o.obj.emplace_back("down_color", JsonValue::string(color_text(s.down_color)));
  o.obj.emplace_back("highlight", JsonValue::boolean(s.highlight));
  o.obj.emplace_back("row_ticks", JsonValue::integer(s.row_ticks));
  return o;
}

void acceptance_compute(std::span<const AcceptanceInputBar> bars, std::span<const AcceptanceCell> cells,
                        int64_t row_height, AcceptanceDetail detail, AcceptanceCompare compare,
                        std::vector<AcceptanceBar>& out) {
  out.clear();
  const int64_t h = std::max<int64_t>(row_height, 1);
  std::vector<Row> rows;
  for (const AcceptanceInputBar& bar : bars) {
    if (static_cast<uint64_t>(bar.first_cell) + bar.cell_count > cells.size()) continue;
    AcceptanceBar r;
    r.start = bar.start;
    r.end = bar.end;
    r.up = bar.close > bar.open || (bar.close == bar.open && bar.delta >= 0);
    rows.clear();
    for (uint32_t i = 0; i < bar.cell_count; ++i) {
      const AcceptanceCell& c = cells[bar.first_cell + i];
      const int64_t key = floor_div(c.price, h) * h;
      if (!rows.empty() && rows.back().key == key) {
        rows.back().sold += c.sold;
        rows.back().bought += c.bought;
      } else {
        rows.push_back({key, c.sold, c.bought});
      }
    }
    __int128 num = 0, den = 0;
    bool have = false;
    int64_t best_v = 0, best_a = 0, best_key = 0;
    for (const Row& row : rows) {
      const Row* other = &row;
      if (compare != AcceptanceCompare::SameLevel) {
        const int64_t want = r.up ? row.key + h : row.key - h;
        const auto it =
            std::lower_bound(rows.begin(), rows.end(), want, [](const Row& x, int64_t k) { return x.key < k; });
        if (it == rows.end() || it->key != want) continue;
        other = &*it;
      }
      int64_t value = r.up ? row.bought : row.sold, against = 0;
      switch (compare) {
        case AcceptanceCompare::SameSide:
          against = r.up ? other->bought : other->sold;
          break;
        case AcceptanceCompare::Diagonal:
        case AcceptanceCompare::SameLevel:
          against = r.up ? other->sold : other->bought;
          break;
        case AcceptanceCompare::WholeLevel:
          against = other->sold + other->bought;
          break;
      }
      ++r.rows;
      num += value;
      den += against;
      bool take = !have;
      if (have) {
        if (against > 0) {
          const __int128 lhs = static_cast<__int128>(value) * best_a, rhs = static_cast<__int128>(best_v) * against;
          take = best_a <= 0 || lhs > rhs || (lhs == rhs && value > best_v);
        } else {
          take = best_a <= 0 && value > best_v;
        }
      }
      if (take) {
        have = true;
        best_v = value;
        best_a = against;
        best_key = row.key;
      }
    }
    const auto clamp64 = [](__int128 v) { return static_cast<int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX)); };
    if (r.rows == 0) {
      r.kind = 2;
    } else {
      if (detail == AcceptanceDetail::Strongest) {
        r.strongest_found = true;
        r.row_price = best_key;
        r.numerator = best_v;
        r.denominator = best_a;
      } else {
        r.numerator = clamp64(num);
        r.denominator = clamp64(den);
      }
      if (r.denominator > 0) {
        r.kind = 0;
        r.ratio = static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
      } else {
        r.kind = r.numerator > 0 ? 1 : 2;
      }
    }
    out.push_back(r);
  }
}

}  // namespace qx::scene
