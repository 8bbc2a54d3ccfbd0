// A feed change on the App: the open panels take it, or it is refused and nothing changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/accounts/feed_change.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/tests/headless_app.hpp"
#include "core/json.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

class FeedChangeApp : public test::HeadlessApp {};

// A DOM whose engine does not serve the added feed (its instrument is in the layout but not
// started yet) refuses it: the dialog gets the DOM's reason, not "added", and neither the
// layout nor the open DOM holds the feed.
TEST_F(FeedChangeApp, AFeedAnOpenPanelRefusesIsReportedAndChangesNothing) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  std::vector<uint64_t> doms;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom") doms.push_back(p->id);
  ASSERT_FALSE(doms.empty());
  const uint64_t dom = doms.front();
  ASSERT_TRUE(frames_until([&] { return app->panels.contains(dom) && app->panels.at(dom).host; }));
  const auto own = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(own && *own >= 1 && *own <= app->layout.instruments.size());
  const shell::InstrumentRef main = app->layout.instruments[*own - 1];
  // Another venue's market of the same asset, in the layout's table but not yet asked of
  // the engine: a slot past every instrument the practice engine serves.
  FeedAddDialog d;
  const std::string base(core::multifeed_split_symbol(main.symbol.view()).base.view());
  const std::pair<std::string_view, std::string> markets[] = {
      {"binance", base + "USDC"},   {"binance", base + "FDUSD"},     {"binanceus", base + "USD"},
      {"binanceus", base + "USDC"}, {"hyperliquid", base + "-PERP"}, {"binance", base + "USDT"}};
  for (const auto& [venue, symbol] : markets) {
    const shell::InstrumentRef ref{*core::symbol_from_text(symbol), *core::venue_from_name(venue)};
    if (venue_available(venue) && symbol_valid_for_venue(ref.venue, symbol) &&
        core::symbol_eq(core::multifeed_split_symbol(symbol).base,
                        core::multifeed_split_symbol(main.symbol.view()).base) &&
        !shell::layout_has_instrument(app->layout.instruments, ref)) {
      d.exchange = std::string(venue);
      d.symbol = symbol;
      break;
    }
  }
  ASSERT_FALSE(d.symbol.empty());
  d.panel = dom;
  d.show_dom = true;
  uint32_t served = 0;
  for (const core::Instrument& i : app->connection->live->api->list_instruments()) served = std::max(served, i.id);
  for (int k = 0; app->layout.instruments.size() <= served; ++k)
    (void)shell::layout_intern_instrument(
        app->layout,
        shell::InstrumentRef{*core::symbol_from_text("IDLE" + std::to_string(k) + "USDT"), core::VenueCode::Binance});
  const uint32_t slot = shell::layout_intern_instrument(
      app->layout, shell::InstrumentRef{*core::symbol_from_text(d.symbol), *core::venue_from_name(d.exchange)});
  ASSERT_GT(slot, served);
  // What the layout keeps of the DOM's feeds (the open DOM writes an empty list back).
  const auto feeds = [&] {
    const core::JsonValue* f =
        core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, "overlay_feeds");
    return f ? core::json_to_string(*f) : std::string("[]");  // none is an empty list
  };
  const std::string before = feeds();
  const std::string held = core::json_to_string(app->panels.at(dom).host->panel->settings_to_json());
  const FeedChange c = apply_panel_feed_change(*app, d);
  EXPECT_FALSE(c.done) << c.text;
  EXPECT_EQ(c.text, "engine error: UnknownInstrument(InstrumentId(" + std::to_string(slot) + "))");
  EXPECT_EQ(feeds(), before);
  EXPECT_EQ(app->layout.instruments.size(), size_t(slot));
  ASSERT_TRUE(app->panels.at(dom).host) << "the DOM was built again and failed";
  EXPECT_EQ(core::json_to_string(app->panels.at(dom).host->panel->settings_to_json()), held);
}

}  // namespace
}  // namespace qx::app
