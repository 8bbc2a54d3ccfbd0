/*
 * Turns one entry of a manifest's feature list into the packed definition the feature frame reads.
 * An entry is first flattened: its parameters are resolved against the instance's inputs into
 * plain numbers, and the resulting object goes to the parser, which splits the kind at its first
 * dot and picks the layout by family and name. The parser answers a problem with a message, while
 * the entry path folds the same problem into the empty definition. Nothing is kept between calls,
 * so changed inputs need the entry read again.
 */
#include "strat/feature_defs.hpp"

#include <cmath>
#include <string_view>

#include "features/params.hpp"
#include "script/abi/abi.hpp"

namespace qx::strat {
namespace {

using core::JsonValue;

// The index of a name is the field id packed into p1, so the order is part of the format; the
// parser also relies on "speed" sitting at 5.
constexpr std::string_view kFlowFields[] = {"delta", "volume", "buy_volume", "sell_volume", "trades", "speed"};
// Session field names by id; `prev.` takes the first ten.
constexpr std::string_view kSessionFields[] = {"open", "high", "low", "close", "volume",  "delta",
                                               "vwap", "poc",  "vah", "val",   "ib_high", "ib_low"};

// `count` cuts the table short: with 10, "ib_high" at index 10 is not found; with 12 it gives 10.
std::optional<uint8_t> lookup(std::string_view name, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (kSessionFields[i] == name) return uint8_t(i);
  return std::nullopt;
}

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

}  // namespace

// A numeric "const" wins when an object holds both keys; a "const" that is not a number falls
// through to "input".
std::optional<double> resolve_operand(const JsonValue& v, std::span<const double> inputs) {
  double x;
  if (v.is_number()) {
    x = v.is_int() ? double(v.i) : v.f;
  } else if (v.is_object()) {
    if (const JsonValue* c = core::json_object_get(v, "const"); c && c->is_number()) {
      x = c->is_int() ? double(c->i) : c->f;
    } else if (const JsonValue* in = core::json_object_get(v, "input"); in && in->is_number()) {
      const double i = in->is_int() ? double(in->i) : in->f;
      // The negated test also turns away NaN, and the floor comparison refuses fractions such as
      // 1.5, so the cast to an index below is exact.
      if (!(i >= 0 && i < script::abi::kMaxInputs && i == std::floor(i))) return std::nullopt;
      // The instance has kMaxInputs input slots; those past the given values hold 0.
      x = size_t(i) < inputs.size() ? inputs[size_t(i)] : 0.0;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Tested last so that an infinite or NaN input value is refused as well, not just a bad literal.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

features::FeatureSpec feature_spec_from_entry(const JsonValue& entry, std::span<const double> inputs,
                                              std::optional<uint8_t> qty_exp) {
  const features::FeatureSpec none{kSpecNone, 0, 0, 0, 0};
  if (!entry.is_object()) return none;
  const JsonValue* kind = core::json_object_get(entry, "kind");
  if (!kind || !kind->is_string()) return none;
  JsonValue p = JsonValue::object();
  p.obj.emplace_back("kind", *kind);
  bool has_min = false;
  for (const core::JsonMember& m : entry.obj) {
    if (m.key == "slot" || m.key == "kind") continue;
    if (m.key == "side" && m.value.is_string()) {
      p.obj.emplace_back(m.key, m.value);
      continue;
    }
    // One parameter that does not resolve empties the whole slot, for example a string under a key
    // not handled above.
    auto x = resolve_operand(m.value, inputs);
    if (!x) return none;
    has_min |= m.key == "min";
    // Whole numbers below 9e15 in magnitude, where a double still holds integers exactly, become
    // JSON integers: 20.0 turns into 20, while 2.5 stays floating.
    p.obj.emplace_back(m.key, std::fabs(*x) < 9e15 && *x == std::floor(*x) ? JsonValue::integer(int64_t(*x))
                                                                           : JsonValue::floating(*x));
  }
  // A minimum size cannot be scaled without the quantity exponent. After this return the fallback
  // of 8 below is reached just by entries without a "min".
  if (has_min && !qty_exp) return none;
  auto spec = feature_spec_parse(p, qty_exp.value_or(8));
  return spec ? *spec : none;
}

std::expected<features::FeatureSpec, std::string> feature_spec_parse(const JsonValue& params, uint8_t qty_exp) {
  using features::feature_error_text;
  const JsonValue* kind = core::json_object_get(params, "kind");
  if (!kind || !kind->is_string()) return std::unexpected(R"(a feature needs a "kind", e.g. "recent.delta")");
  const std::string_view text = kind->s;
  // Without a dot the whole text is the family and the name stays empty, so "recent" alone ends as
  // an unknown feature.
  const size_t dot = text.find('.');
  const std::string_view family = text.substr(0, dot);
  const std::string_view name = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto unknown = [&] { return std::unexpected("unknown feature " + quoted(text)); };
  const auto err = [](const features::FeatureError& e) { return std::unexpected(feature_error_text(e)); };

  if (family == "recent") {
    if (name == "big_trades" || name == "big_volume") {
      auto min = features::feature_min_size(params, qty_exp);
      if (!min) return err(min.error());
      auto w = features::feature_window_ms(params, 30000);
      if (!w) return err(w.error());
      return features::FeatureSpec{1, uint8_t(name == "big_trades"), 0, *w, min->value_or(0)};
    }
    for (uint8_t i = 0; i < std::size(kFlowFields); i++) {
      if (kFlowFields[i] != name) continue;
      // Index 5, "speed", looks back 1000 ms by default, the other flow fields 10000 ms.
      auto w = features::feature_window_ms(params, i == 5 ? 1000 : 10000);
      if (!w) return err(w.error());
      return features::FeatureSpec{0, i, 0, *w, 0};
    }
    return unknown();
  }
  if (family == "book") {
    if (name == "wall") {
      auto side = features::feature_side(params);
      if (!side) return err(side.error());
      auto min = features::feature_min_size(params, qty_exp);
      if (!min) return err(min.error());
      // The outer result carries a bad "min", the inner optional an absent one. The big-trade
      // features read absence as 0; a wall has to name its size.
      if (!*min) return std::unexpected(R"(book.wall needs "min" (the smallest resting size))");
      auto d = features::feature_int(params, "max_distance", 100);
      if (!d) return err(d.error());
      // The upper bound is the largest uint32_t, so the cast into p3 cannot wrap.
      if (*d < 0 || *d > 4294967295) return std::unexpected(R"("max_distance" must be a number of ticks >= 0)");
      return features::FeatureSpec{6, uint8_t(*side), 0, uint32_t(*d), **min};
    }
    if (name == "pulled" || name == "stacked") {
      auto side = features::feature_side(params);
      if (!side) return err(side.error());
      auto levels = features::feature_int(params, "levels", 10);
      if (!levels) return err(levels.error());
      if (*levels < 1 || *levels > 65535) return std::unexpected(R"("levels" must be between 1 and 65535)");
      auto w = features::feature_window_ms(params, 10000);
      if (!w) return err(w.error());
      return features::FeatureSpec{uint8_t(name == "pulled" ? 4 : 5), uint8_t(*side), uint16_t(*levels), *w, 0};
    }
    if (name == "bid_depth" || name == "ask_depth" || name == "imbalance") {
      auto levels = features::feature_levels(params);
      if (!levels) return err(levels.error());
      if (name == "imbalance") return features::FeatureSpec{3, *levels, 0, 0, 0};
      return features::FeatureSpec{2, *levels, uint16_t(name == "ask_depth"), 0, 0};
    }
    return unknown();
  }
  if (family == "session" || family == "prev") {
    auto id = lookup(name, family == "prev" ? 10 : 12);
    if (!id) return unknown();
    return features::FeatureSpec{uint8_t(family == "prev" ? 8 : 7), *id, 0, 0, 0};
  }
  return unknown();
}

}  // namespace qx::strat
