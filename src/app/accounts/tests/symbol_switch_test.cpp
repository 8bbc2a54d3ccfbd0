// The symbol switch without a window: reshaping, refusals, the slots a layout uses,
// the re-use of idle slots and the pending starts.
#include "app/accounts/symbol_switch.hpp"

#include <gtest/gtest.h>

#include "app/connection/venue_checks.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using core::VenueCode;
using shell::InstrumentRef;

// The parsed symbol is used without a check, so a test may pass only text that makes a valid
// symbol.
InstrumentRef ref(VenueCode v, std::string_view s) {
  InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

TEST(Reshape, EveryVenueShapesTheTypedText) {
  // Binance and Binance.US drop the separators, Coinbase puts a hyphen in their place, and
  // Hyperliquid cuts the quote currency and adds -PERP. "USD" alone is kept, as cutting it would
  // leave no name. Synth only loses the outer blanks and keeps its case and hyphen.
  struct Case {
    VenueCode venue;
    const char* in;
    const char* out;
  } cases[] = {
      {VenueCode::Binance, "btc-usdt", "BTCUSDT"},
      {VenueCode::BinanceUs, "  eth/usd ", "ETHUSD"},
      {VenueCode::Binance, "sol_usdt", "SOLUSDT"},
      {VenueCode::Coinbase, "btc usd", "BTC-USD"},
      {VenueCode::Coinbase, "eth_usd", "ETH-USD"},
      {VenueCode::Hyperliquid, "eth/usdc", "ETH-PERP"},
      {VenueCode::Hyperliquid, "BTC-PERP", "BTC-PERP"},
      {VenueCode::Hyperliquid, "sol_usdt", "SOL-PERP"},
      {VenueCode::Hyperliquid, "USD", "USD-PERP"},
      {VenueCode::Hyperliquid, "b t c", "BTC-PERP"},
      {VenueCode::Hyperliquid,
       "b\xC2\xA0t\xE3\x80\x80"
       "c\t",
       "BTC-PERP"},  // Unicode blanks
      {VenueCode::Hyperliquid, "ethperp", "ETH-PERP"},
      {VenueCode::Hyperliquid, "btcusd--", "BTCUSD-PERP"},  // the suffix is cut before the separators
      {VenueCode::Synth, " Any-Thing ", "Any-Thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(reshape_symbol(c.venue, c.in), c.out) << c.in;
}

TEST(SwitchTarget, RefusalsNameTheCallersTextsAndVenue) {
  const std::string unavailable_tail =
      " is not available in this beta yet: we are waiting for the exchange's permission. Pick a Binance (public "
      "data), Hyperliquid or Binance.US symbol, or use practice or replay data.";
  // The error column is read in three ways: empty means accepted, a single word is an exchange's
  // name to be followed by the common tail, and text with a space is the whole message. The two
  // long synth rows mark the length limit: 31 characters pass, 32 do not.
  struct Case {
    const char* source;
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"binance", "btc-usdt", ""},
      {"binance", "bt", "\"bt\" is not a valid binance symbol."},
      {"nowhere", "BTCUSDT", "\"BTCUSDT\" is not a valid nowhere symbol."},
      {"synth", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
       "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\" is not a valid synth symbol."},
      {"synth", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", ""},
      {"hyperliquid", "b@d", "\"b@d\" is not a valid hyperliquid symbol."},
      {"coinbase", "btc usd", "Coinbase"},
      {"kraken", "XBTUSD", "Kraken"},
      {"schwab", " AAPL:more", "Schwab"},
  };
  for (const auto& c : cases) {
    const auto r = switch_target(c.source, c.text);
    const std::string want = c.error;
    if (want.empty()) {
      // The error is read only when the expectation fails, since GoogleTest evaluates the streamed
      // text in that case alone; an accepted result has no error to read.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else if (want.find(' ') == std::string::npos) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), want + unavailable_tail);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), want);
    }
  }
  // The target carries the reshaped symbol, not the text as typed.
  EXPECT_EQ(switch_target("binance", " btc-usdt ")->symbol.view(), "BTCUSDT");
}

TEST(SwitchToast, NamesTheVenueThenTheSymbol) {
  EXPECT_EQ(switching_toast(ref(VenueCode::Binance, "BTCUSDT")),
            "Switching to Binance (public data) BTCUSDT: connecting.");
  // Schwab has no name of its own in this message and gets the general "a feed"; a replay is
  // called "a recording".
  EXPECT_EQ(switching_toast(ref(VenueCode::Schwab, "AAPL")), "Switching to a feed AAPL: connecting.");
  EXPECT_EQ(switching_toast(ref(VenueCode::Replay, "X")), "Switching to a recording X: connecting.");
}

TEST(UnlistedSymbols, DropRemovesOnlyThatPairInAnyCase) {
  // Noted in small letters, dropped in mixed case and asked for in capitals: the three must meet
  // in the same entry. The other two pairs differ from it in one part each, the symbol or the
  // venue, and must stay.
  note_unlisted_symbol("binance", "aaaa1");
  note_unlisted_symbol("binance", "BBBB1");
  note_unlisted_symbol("hyperliquid", "AAAA1");
  drop_unlisted_symbol("binance", "AaAa1");
  EXPECT_FALSE(symbol_is_unlisted("binance", "AAAA1"));
  EXPECT_TRUE(symbol_is_unlisted("binance", "BBBB1"));
  EXPECT_TRUE(symbol_is_unlisted("hyperliquid", "AAAA1"));
}

// Builds a panel with only the fields that the slot search reads; without a link the panel stands
// on its own instrument.
shell::DockPanel panel(uint64_t id, std::string kind, JsonValue settings = JsonValue::object(),
                       std::optional<uint8_t> link = std::nullopt) {
  shell::DockPanel p;
  p.id = id;
  p.kind = std::move(kind);
  p.settings = std::move(settings);
  p.link = link;
  return p;
}

// The members of an initializer list are const, so each value is copied into the object, not
// moved.
JsonValue obj(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue v = JsonValue::object();
  for (auto& [k, x] : members) core::json_object_insert(v, k, x);
  return v;
}

JsonValue arr(std::initializer_list<JsonValue> items) {
  JsonValue v = JsonValue::array();
  for (auto& x : items) v.arr.push_back(x);
  return v;
}

// A whole-number JSON value, as opposed to JsonValue::floating, which the watchlist below uses to
// test numbers such as 3.0.
JsonValue num(int64_t i) {
  return JsonValue::integer(i);
}

// Slots count from 1 while the vector counts from 0: slot k is instruments[k - 1] and holds
// "SYMk", so a slot number in an expectation also tells the symbol.
shell::DockLayout table_of(size_t n) {
  shell::DockLayout l;
  for (size_t i = 0; i < n; ++i) l.instruments.push_back(ref(VenueCode::Binance, "SYM" + std::to_string(i + 1)));
  return l;
}

TEST(UsedSlots, PanelsWatchlistsOverlaysComparesPendingAndLoads) {
  shell::DockLayout l = table_of(12);
  l.links.push_back(shell::LinkGroup{});
  l.links[0].id = 1;
  // The group shows slot 7, and this is what its linked panel 4 counts for in place of its own
  // setting.
  l.links[0].instrument = 7;
  std::vector<shell::DockPanel> ps;
  ps.push_back(panel(1, "chart", obj({{"instrument", num(1)}, {"primary_feed", obj({{"instrument", num(12)}})}})));
  ps.push_back(panel(2, "watchlist",
                     obj({{"instruments", arr({num(2), JsonValue::floating(3.0), JsonValue::floating(11.5)})}})));
  ps.push_back(
      panel(3, "dom",
            obj({{"instrument", num(4)},
                 {"overlay_feeds", arr({obj({{"instrument", num(5)}, {"venue", JsonValue::string("binance")}})})}})));
  ps.push_back(panel(4, "chart", obj({{"instrument", num(10)}, {"compare", arr({obj({{"instrument", num(6)}})})}}), 1));
  ps.push_back(panel(5, "tape", obj({{"instrument", num(8)}})));
  l.root = shell::DockNode::tabs(std::move(ps), 1);
  // Panel, slot and time: panel 5 is about to move to slot 9, so the 8 in its settings no longer
  // holds a slot.
  const std::vector<PendingSymbolStart> pending{{5, 9, 0}};
  std::map<uint64_t, ChartLoadState> loads;
  // A loading chart names its instrument by reference, not by slot number; SYM11 has to be looked
  // up in the table to give 11. The key 99 belongs to no panel of this layout, and the load counts
  // all the same.
  loads[99] = ChartLoadState{0, 0, ref(VenueCode::Binance, "SYM11")};
  const auto used = collect_used_slots(l, pending, loads);
  // 1 own, 2 and 3 watchlist, 4 and 5 DOM, 6 compare and 7 the group's (a linked
  // panel's own 10 does not count), 9 pending in place of 5's own 8, 11 a loading chart;
  // 12 sits under "primary_feed" and 11.5 is not whole.
  EXPECT_EQ(used, (std::unordered_set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 9, 11}));
}

TEST(UsedSlots, APendingLinkedPanelHoldsOnlyItsPendingSlotForTheGroup) {
  shell::DockLayout l = table_of(4);
  l.links.push_back(shell::LinkGroup{});
  l.links[0].id = 2;
  l.links[0].instrument = 1;
  l.root =
      shell::DockNode::tabs({panel(1, "chart", JsonValue::object(), 2), panel(2, "dom", JsonValue::object(), 2)}, 1);
  // Both panels follow group 2, whose instrument is slot 1, but only panel 1 has a start pending.
  // Its slot 3 stands for the whole group, so slot 1 is free although panel 2 has no pending start
  // of its own.
  EXPECT_EQ(collect_used_slots(l, {{1, 3, 0}}, {}), (std::unordered_set<uint32_t>{3}));
}

// A run that switched to `idle` instruments no panel shows, then to one more.
struct IdleCase {
  size_t idle;
  bool reuses;
};

TEST(SlotChoice, TheOldestIdleSlotIsReusedFromSixteenOn) {
  // One below the limit, at it and one above: 15 idle instruments still let the table grow, 16 and
  // 17 give up a slot.
  for (const IdleCase c : {IdleCase{15, false}, IdleCase{16, true}, IdleCase{17, true}}) {
    shell::DockLayout l = table_of(c.idle + 1);  // slot 1 is the panel's
    l.root = shell::DockNode::tabs({panel(1, "chart", obj({{"instrument", num(1)}}))}, 1);
    RecencyList r;
    // Begins at index 1, which is slot 2, because slot 1 is in use by the panel. SYM2 is noted
    // first and is therefore the oldest.
    for (size_t i = 1; i <= c.idle; ++i) recency_note(r, l.instruments[i]);
    const auto used = collect_used_slots(l, {}, {});
    EXPECT_EQ(idle_instruments(r, l.instruments, used).size(), c.idle);
    const InstrumentRef fresh = ref(VenueCode::Hyperliquid, "ETH-PERP");
    std::optional<uint32_t> reused;
    // The slot comes back as the result; the last argument is filled only when an idle slot was
    // taken over, so a caller can tell that from a new one.
    const uint32_t k = choose_switch_slot(l, r, used, fresh, reused);
    if (c.reuses) {
      EXPECT_EQ(k, 2u);
      EXPECT_EQ(reused, 2u);
      EXPECT_EQ(l.instruments.size(), c.idle + 1);
      // The new reference is written over SYM2 in place, so the table keeps its size and the other
      // slot numbers stay valid.
      EXPECT_EQ(l.instruments[1], fresh);
      // One entry fewer: SYM2 has left the list, and the new reference is not added by this call.
      // It must go from the seen set as well, as the next line checks, or the two would disagree.
      EXPECT_EQ(r.order.size(), c.idle - 1);
      EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), ref(VenueCode::Binance, "SYM2")), 0);
    } else {
      // The table held idle + 1 entries, so the added one is slot idle + 2: with 15 idle
      // instruments that is 17.
      EXPECT_EQ(k, c.idle + 2);
      EXPECT_FALSE(reused);
      EXPECT_EQ(r.order.size(), c.idle);
    }
  }
}

TEST(SlotChoice, AKnownReferenceKeepsItsSlotAndEvictsNothing) {
  shell::DockLayout l = table_of(20);
  RecencyList r;
  for (size_t i = 0; i < 20; ++i) recency_note(r, l.instruments[i]);
  std::optional<uint32_t> reused;
  // Nothing is in use and 20 idle entries are over the limit of 16, yet SYM5 is already in the
  // table. The search for a known reference comes first, so its slot 5 is returned and no entry is
  // lost.
  EXPECT_EQ(choose_switch_slot(l, r, {}, ref(VenueCode::Binance, "SYM5"), reused), 5u);
  EXPECT_FALSE(reused);
  EXPECT_EQ(r.seen.size(), 20u);
}

TEST(Recency, ASecondSwitchMovesTheEntryToTheEnd) {
  RecencyList r;
  recency_note(r, ref(VenueCode::Binance, "AAAA"));
  recency_note(r, ref(VenueCode::Binance, "BBBB"));
  recency_note(r, ref(VenueCode::Binance, "AAAA"));
  // The front is the oldest and the first to be given up. Noting AAAA again moves it behind BBBB
  // instead of adding a second entry, so both the order and the seen set hold two.
  EXPECT_EQ(r.order, (std::vector<InstrumentRef>{ref(VenueCode::Binance, "BBBB"), ref(VenueCode::Binance, "AAAA")}));
  EXPECT_EQ(r.seen.size(), 2u);
}

TEST(Pending, ASecondSwitchOfAPanelLeavesOnlyTheNewerStart) {
  std::vector<PendingSymbolStart> p;
  set_pending_start(p, 1, 3, 100);
  set_pending_start(p, 2, 4, 100);
  set_pending_start(p, 1, 5, 200);
  // The panel is the key: its start for slot 3 is removed and the one for slot 5 goes to the end,
  // behind panel 2, whose entry is untouched. Were the older start kept, the panel would have two
  // slots waiting.
  EXPECT_EQ(p, (std::vector<PendingSymbolStart>{{2, 4, 100}, {1, 5, 200}}));
}

}  // namespace
}  // namespace qx::app
