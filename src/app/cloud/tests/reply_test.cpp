/*
 * Checks how a finished sync becomes what the user sees and what the app holds: log lines and a
 * toast from a report, symbols from received watchlists merged into open panels, and settings and
 * key bindings read from received JSON text. The watchlist test works on one layout that it
 * changes as it goes, so its later expectations depend on the calls before them.
 */
#include "app/cloud/reply.hpp"

#include <gtest/gtest.h>

#include "core/instrument.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

// The instruments text is spliced in as raw JSON, so a test can pass odd entries such as 3.0 or a
// string. The pieces must join into valid JSON, because the parse result is dereferenced at once.
shell::DockPanel watchlist(uint64_t id, const char* title, std::string_view instruments) {
  shell::DockPanel p;
  p.kind = "watchlist";
  p.id = id;
  p.settings =
      *core::json_parse(std::string(R"({"title":")") + title + R"(","instruments":)" + std::string(instruments) + "}");
  return p;
}

shell::InstrumentRef ref(core::VenueCode v, const char* s) {
  return {*core::symbol_from_text(s), v};
}

TEST(SyncReply, ConflictLogAndToasts) {
  sync::SyncReport r;
  r.conflicts = {{"watchlists/a.json", std::nullopt, sync::ConflictResolution::Merged},
                 {"layouts/x.json", "/d/layouts/x.json.conflict", sync::ConflictResolution::KeptLocal},
                 {"keymap.json", "/d/keymap.json.conflict", sync::ConflictResolution::TookRemote}};
  r.received = {"keymap.json"};
  std::vector<std::string> log(19, "old");
  // 19 old lines and 3 conflicts make 22, but the log keeps the newest 20. The two oldest go,
  // leaving old lines at 0 to 16 and the new ones, in report order, at 17 to 19.
  append_conflict_log(log, r);
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log[16], "old");
  EXPECT_EQ(log[17], "watchlists/a.json: both computers changed it, merged");
  EXPECT_EQ(log[18],
            "layouts/x.json: both computers changed it, kept the newer (this computer's) version; the other is saved "
            "as /d/layouts/x.json.conflict");
  EXPECT_EQ(log[19],
            "keymap.json: both computers changed it, kept the newer (from the cloud) version; the other is saved as "
            "/d/keymap.json.conflict");
  // Two items, not three: the merged conflict left no copy behind. The received keymap.json goes
  // unmentioned, since the conflict text wins over the received text.
  EXPECT_EQ(sync_summary_toast(r),
            "Cloud sync: both computers changed 2 item(s). The newer one was kept; the other is saved next to it as "
            ".conflict (see File, Cloud sync).");
  r.conflicts.clear();
  r.received = {"a", "b", "c"};
  EXPECT_EQ(sync_summary_toast(r), "Cloud sync: received 3 item(s) from the cloud.");
  r.received = {"a"};
  EXPECT_EQ(sync_summary_toast(r), "Cloud sync: received 1 item from the cloud.");
  r.conflicts.push_back({});
  r.conflicts.back().copy_path = "/d/a.json.conflict";
  EXPECT_EQ(sync_summary_toast(r),
            "Cloud sync: both computers changed 1 item. The newer one was kept; the other is saved next to it as "
            ".conflict (see File, Cloud sync).");
  EXPECT_EQ(sync_summary_toast({}), "");
}

TEST(SyncReply, ReceivedWatchlistsAddSymbolsToPanelsOfThatName) {
  shell::DockLayout l;
  l.instruments = {ref(core::VenueCode::Binance, "BTCUSDT"), ref(core::VenueCode::Kraken, "XBTUSD"),
                   ref(core::VenueCode::Coinbase, "ETH-USD")};
  // Panel entries are positions in l.instruments counted from 1, so [1, 3.0] means BTCUSDT and
  // ETH-USD.
  l.root = shell::DockNode::tabs(
      {watchlist(1, "Majors", "[1, 3.0]"), watchlist(2, "Majors", "[]"), watchlist(3, "bad/name", "[2, 9, \"x\"]")}, 0);
  const auto snaps = watchlist_snapshots(l);
  // The two panels titled Majors give one snapshot between them, holding the first panel's
  // symbols.
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].name, "Majors");
  EXPECT_EQ(core::json_to_string(core::JsonValue{[&] {
              auto a = core::JsonValue::array();
              a.arr = snaps[0].symbols;
              return a;
            }()}),
            R"([{"venue":"binance","symbol":"BTCUSDT"},{"venue":"coinbase","symbol":"ETH-USD"}])");
  EXPECT_EQ(snaps[1].name, "Watchlist 3");

  const std::string file = R"({"symbols":[{"venue":"binance","symbol":"BTCUSDT"},{"venue":"nyse","symbol":"IBM"},)"
                           R"({"venue":"kraken","symbol":""},{"venue":"hyperliquid","symbol":"ETH"}]})";
  // The count is per panel: the first Majors already has BTCUSDT and gains ETH, the second gains
  // both, so 3. The unknown venue, the empty symbol and the file that is not JSON are passed over.
  EXPECT_EQ(add_received_watchlists(l, {{"watchlists/Majors.json", file}, {"watchlists/x.json", "nope"}}), 3u);
  // ETH joins the shared list once, as number 4, and both panels refer to it.
  EXPECT_EQ(l.instruments.size(), 4u);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(l.root.panels[0].settings, "instruments")), "[1,3.0,4]");
  EXPECT_EQ(core::json_to_string(*core::json_object_get(l.root.panels[1].settings, "instruments")), "[1,4]");
  // Receiving the same file again changes nothing, so a repeated sync adds no duplicates.
  EXPECT_EQ(add_received_watchlists(l, {{"watchlists/Majors.json", file}}), 0u);
  EXPECT_EQ(watchlist_symbols_added_toast(3),
            "Cloud sync: 3 symbol(s) added to your watchlist; reconnecting with the new symbol list.");
  EXPECT_EQ(watchlist_symbols_added_toast(1),
            "Cloud sync: 1 symbol added to your watchlist; reconnecting with the new symbol list.");
}

}  // namespace
}  // namespace qx::app

#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

TEST(SyncReply, ReceivedSettingsKeepThisComputersLiveOrderConfirmation) {
  shell::SettingsStore live;
  ASSERT_TRUE(shell::shell_settings_set_text(live, "trading.confirm_live", core::JsonValue::boolean(true)));
  shell::SettingsStore out;
  ASSERT_TRUE(settings_from_sync_reply(R"({"version":1,"values":{"trading.confirm_live":false}})", live, out));
  // The reply says false, yet the live value true ends up in the result.
  EXPECT_TRUE(shell::settings_get_bool(out, "trading.confirm_live"));
  EXPECT_FALSE(settings_from_sync_reply("{", live, out));
  EXPECT_FALSE(settings_from_sync_reply("[]", live, out));
  std::vector<shell::KeyBinding> keys;
  EXPECT_TRUE(keymap_from_sync_reply(R"({"version":1,"bindings":{}})", keys));
  EXPECT_FALSE(keymap_from_sync_reply(R"({"version":2,"bindings":{}})", keys));
}

}  // namespace
}  // namespace qx::app
