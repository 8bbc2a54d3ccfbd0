// Any import file must give rows or a problem text; rows hold finite, non-negative values,
// and routing and the shock model run over them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/graph/comtrade.hpp"
#include "macro/graph/routing.hpp"
#include "macro/graph/shock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::macro::TradeGraph g;
  qx::macro::comtrade_parse_partner_areas(text, g.archive);
  auto rows = qx::macro::comtrade_parse_import_file(text);
  if (!rows) {
    if (rows.error().empty()) std::abort();
    return 0;
  }
  for (const auto& r : *rows) {
    if (!std::isfinite(r.value_usd) || r.value_usd < 0) std::abort();
    if (r.net_weight_kg && !(std::isfinite(*r.net_weight_kg) && *r.net_weight_kg > 0)) std::abort();
  }
  g.archive.rows = *rows;
  if (!rows->empty()) g.archive.year = rows->front().year;
  g.edges = qx::macro::route_trade_edges(g.archive);
  for (const auto& e : g.edges)
    if (e.import_share < 0 || !std::isfinite(e.import_share)) std::abort();
  const auto est = qx::macro::chokepoint_shock_estimate(g, {1, 0, qx::macro::Chokepoint::Hormuz});
  for (const auto& i : est.importers)
    if (!std::isfinite(i.share.value)) std::abort();
  return 0;
}
