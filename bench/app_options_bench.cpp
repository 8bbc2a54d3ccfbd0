// The options chain window's body as a frame draws it: 60 strikes each side (121 rows of
// 29 cells), sorted by volume (heat on), live quotes on the visible contracts, the payoff
// card open, in a headless Dear ImGui 1.86 frame of the window's size. The peer is Dear
// ImGui drawing a plain table of 121 × 29 fixed texts in a window of the same size.
// "ratio chain_frame: X" is the peer's 99th percentile over ours (above 1: ours is
// quicker); "self chain_frame_p99: X" is the 1 ms aim over ours (above 1 is within
// it); "self closed_chain_frame: X" the 5 µs aim over the closed window's per-frame
// upkeep (clock label, the panels' broker symbols, the board copy, published contracts
// and streaming set unchanged).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <imgui.h>

#include "app/options/chain_upkeep.hpp"
#include "app/options/chain_view.hpp"
#include "app/options/ui/chain_body.hpp"
#include "core/json.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/ui/quotes/quotes.hpp"

using namespace qx::app;

namespace {

double quantile(std::vector<double> us, int pct) {
  std::sort(us.begin(), us.end());
  return us[us.size() * size_t(pct) / 100];
}
double p99(std::vector<double> us) {
  return quantile(std::move(us), 99);
}

template <class F>
std::vector<double> time_us(int runs, F f) {
  std::vector<double> us;
  us.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f(i);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return us;
}

constexpr int64_t kNow = 1767571200000;

qx::macro::ChainSnapshot make_chain() {
  qx::macro::OptionChain c;
  c.underlying_price = 452.31;
  c.interest_rate = 4.25;
  c.retrieved_at_ms = kNow - 5'000;
  c.elapsed_ms = 180;
  c.symbol = "SPY";
  const char* expiries[] = {"2026-01-16", "2026-01-23", "2026-02-20"};
  uint32_t seed = 7;
  const auto rnd = [&] { return double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1u << 24); };
  for (const char* e : expiries)
    for (int i = 0; i < 151; ++i) {
      const double k = 377.5 + i;
      for (bool call : {true, false}) {
        qx::macro::OptionContract o;
        o.expiry = e, o.strike = k, o.call = call, o.days_to_expiration = 20;
        char sym[32];
        std::snprintf(sym, sizeof sym, "SPY   %c%c%c%c%c%c%c%08d", e[2], e[3], e[5], e[6], e[8], e[9], call ? 'C' : 'P',
                      int(k * 1000));
        o.symbol = sym;
        const double mid = std::max(0.05, call ? 452.31 - k : k - 452.31) + 1 + rnd();
        o.bid = mid - 0.05, o.ask = mid + 0.05, o.last = mid, o.mark = mid;
        o.volatility = 15 + 10 * rnd(), o.delta = call ? 0.5 : -0.5, o.gamma = 0.01, o.theta = -0.05, o.vega = 0.2;
        o.rho = 0.01, o.total_volume = std::floor(5000 * rnd()), o.open_interest = std::floor(30000 * rnd());
        c.contracts.push_back(o);
      }
    }
  auto a = qx::macro::option_chain_analyse(c);
  return {std::move(c), std::move(*a), std::nullopt};
}

void frame_begin() {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60;
  io.MousePos = ImVec2(700, 400);  // over the table: one hover card a frame
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(1500, 700), ImGuiCond_Always);
}

void frame_end() {
  ImGui::End();
  ImGui::Render();
}

}  // namespace

int main() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1600, 1000);
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);

  const qx::macro::ChainSnapshot snap = make_chain();
  OptionsChainState s;
  s.underlying = "SPY";
  s.strikes_each_side = 60;
  s.sort = SortMode::Volume;
  qx::feed_schwab::SchwabStatus status;
  status.connection = qx::feed_schwab::SchwabConnection::Streaming;
  status.delayed = 0;
  for (const auto& c : snap.chain.contracts)
    if (c.expiry == "2026-01-16") {
      qx::feed_schwab::OptionQuote q;
      q.values[0] = *c.bid, q.values[1] = *c.ask, q.values[3] = 1.0, q.values[7] = 12, q.values[8] = 14;
      q.time_ms = kNow - 1000, q.field38 = kNow - 1500;
      status.option_quotes[c.symbol] = q;
    }
  ContractLists lists;
  lists.recent = {"SPY   260116C00450000", "SPY   260116P00445000"};
  const ChainColors colors;
  ChainRequests req;
  size_t rows = 0;
  const auto ours = time_us(3000, [&](int i) {
    frame_begin();
    ImGui::Begin("Options chain");
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Payoff card (analytics only, no orders)"), 1);
    req = {};
    options_chain_body(s, &snap, nullptr, status, lists, colors, kNow + i, req);
    rows = s.frame.rows.size();
    frame_end();
  });
  const char* cell = "123.45";
  const auto peer = time_us(3000, [&](int) {
    frame_begin();
    ImGui::Begin("Plain table");
    if (ImGui::BeginTable("##t", 29, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY,
                          ImVec2(0, 380))) {
      for (int r = 0; r < 121; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < 29; ++c) {
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(cell);
        }
      }
      ImGui::EndTable();
    }
    frame_end();
  });
  // The closed window's upkeep: the clock label, the panels' broker symbols over eight
  // panels of other venues, the board copy without a worker, an unchanged board map and
  // an unchanged streaming set.
  auto book = std::make_shared<qx::macro::ChainBook>();
  std::shared_ptr<const qx::macro::ChainBook> last;
  publish_chain_contracts(last, book);
  qx::shell::DockLayout layout;
  layout.instruments = {{*qx::core::symbol_from_text("BTC-USD"), qx::core::VenueCode::Coinbase}};
  std::vector<qx::shell::DockPanel> panels;
  for (uint64_t id = 1; id <= 8; ++id) {
    qx::shell::DockPanel p;
    p.kind = id % 2 ? "chart" : "dom", p.id = id;
    qx::core::json_object_insert(p.settings, "instrument", qx::core::JsonValue::integer(1));
    panels.push_back(std::move(p));
  }
  layout.root = qx::shell::DockNode::tabs(std::move(panels), 1);
  qx::macro_ui::MacroQuotesState quotes;
  std::vector<std::string> watched;
  size_t seen = 0;  // kept so the walk is not optimised away
  const auto closed = time_us(20000, [&](int i) {
    time_zone_label_store(clock_label("local", local_utc_offset_minutes()));
    const PanelBrokerSymbols on_screen = panel_broker_symbols(layout);
    seen += on_screen.books.size() + on_screen.roots.size();
    const auto& board = qx::macro_ui::macro_quote_board_cached(quotes);
    publish_chain_contracts(last, board.chains ? board.chains : book);
    (void)chain_watch_update(watched, {});
  });
  const double ours_p99 = p99(ours), peer_p99 = p99(peer), closed_p99 = p99(closed);
  std::printf(
      "chain frame p50 %.1f p99 %.1f us (%zu rows), plain 121 x 29 table p50 %.1f p99 %.1f us, closed "
      "upkeep p99 %.2f us\n",
      quantile(ours, 50), ours_p99, rows, quantile(peer, 50), peer_p99, closed_p99, seen);
  std::printf("ratio chain_frame: %.2f\n", peer_p99 / std::max(ours_p99, 1e-3));
  std::printf("self chain_frame_p99: %.2f\n", 1000.0 / std::max(ours_p99, 1e-3));
  std::printf("self closed_chain_frame: %.2f\n", 5.0 / std::max(closed_p99, 1e-3));
  ImGui::DestroyContext();
  return 0;
}
