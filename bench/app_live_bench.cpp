// The "Live trading" window's frame in Dear ImGui without a renderer, its account
// holding 10,000 orders, 120 reports and a full journal tail (the window draws at most
// 40, 40 and 12 of them), against Dear ImGui drawing the same 40 rows of fixed texts in
// a table of the same window; and the 80 ms refresh of a view that size. The frame's 99th percentile must stay within
// 250 µs and the copy within 200 µs: a run past either fails and prints no figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/trading/feature_windows_live.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace {

using namespace qx::app;

constexpr size_t kOrders = 10'000, kReports = 120;

qx::core::Instrument btc() {
  qx::core::Instrument i;
  i.id = 1;
  i.venue = qx::core::VenueCode::Binance;
  i.symbol = *qx::core::symbol_from_text("BTCUSDT");
  i.price_exp = 2;
  i.qty_exp = 8;
  return i;
}

struct Account {
  std::vector<qx::core::Instrument> instruments = {btc()};
  std::vector<std::shared_ptr<LiveAccountSession>> sessions;
  SimAccountSession* sim = nullptr;
  std::optional<uint16_t> selected = 1;
  std::optional<std::string> start_error, notice = std::string("Limits applied to Simulated broker.");
  std::map<uint32_t, int64_t> prices = {{1, 6'500'000}};

  Account() {
    auto s = start_sim_broker(instruments, "", prices);
    if (!s) return;
    sessions.push_back(*s);
    sim = dynamic_cast<SimAccountSession*>(s->get());
    BrokerView& v = sim->card.view;
    v.status.route_present = v.status.enabled = v.status.armed = v.status.limits_set = 1;
    for (size_t k = 0; k < kOrders; ++k) {
      qx::exec::LiveStatusOrder o;
      o.client_order_id = k + 1;
      o.qty = 1'000'000;
      o.filled = k % 3 == 0 ? 500'000 : 0;
      o.price = 6'400'000 + int64_t(k);
      o.stop_price = 6'300'000;
      o.instrument = 1;
      o.order_type = uint8_t(k % 3);
      o.side = uint8_t(1 + k % 2);
      o.child = uint8_t(k % 4 == 0);
      o.state = uint8_t(k % 9);
      v.status.orders.push_back(o);
    }
    v.status.positions.push_back({150'000'000, 6'401'250.4, 6'500'000, 1'234'567, 150'000'000, 1});
    for (size_t k = 0; k < kReports; ++k) {
      qx::oms::live::HistoryEntry h;
      h.event.kind = uint8_t(k % 24);
      h.event.order_id = k + 1;
      h.event.v1 = 1'000'000;
      h.event.v2 = 6'400'000;
      v.status.activity.push_back(h);
    }
    v.status.activity_last = kReports;
    v.status.journal_records = 12'345;
    v.status.journal_head = std::string(64, 'a');
    for (int k = 0; k < 14; ++k)
      v.journal_tail.push_back("23:59:59.000  NEW buy 1000000 @ 6400000 stop 0 #" + std::to_string(k));
    v.venue_state = 4;
    sim->card.sections = {1, 1, 1};  // every section open: the most the window draws
  }
};

void window_frame(std::vector<double>& us, const std::function<void()>& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(320, 50));
  ImGui::SetNextWindowSize(ImVec2(640, 700));
  const auto t0 = std::chrono::steady_clock::now();
  ImGui::Begin("Live trading", nullptr, ImGuiWindowFlags_NoSavedSettings);
  body();
  ImGui::End();
  ImGui::EndFrame();
  ImGui::Render();
  us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

void BM_LiveWindowFrame(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  Account a;
  if (!a.sim) return qx::bench::fail_run(state, "the simulated broker did not start");
  LiveWindowInput in{a.sessions, a.selected, a.start_error, a.instruments, a.prices, false, &a.notice, false};
  std::vector<double> us;
  qx::bench::run_clocked(state, "ours", 1, qx::bench::steady_seconds, [&] {
    LiveWindowAnswers answers;
    window_frame(us, [&] { live_trading_window_default().draw(in, answers); });
  });
  state.counters["p99_us"] = p99(us);
  if (p99(us) > 250) qx::bench::fail_run(state, "the window's frame is over 250 us at the 99th percentile");
}

void BM_FixedRowsFrame(benchmark::State& state) {
  qx::gui::test::HeadlessImGui gui(1280, 800);
  std::vector<double> us;
  qx::bench::run_clocked(state, "imgui", 1, qx::bench::steady_seconds, [&] {
    window_frame(us, [] {
      if (ImGui::BeginTable("##rows", 5)) {
        for (int r = 0; r < 40; ++r) {
          ImGui::TableNextColumn();
          ImGui::TextUnformatted("  \xE2\x86\xB3  Sell");
          ImGui::TableNextColumn();
          ImGui::TextUnformatted("0.005 / 0.01");
          ImGui::TableNextColumn();
          ImGui::TextUnformatted("stop 63000.00");
          ImGui::TableNextColumn();
          ImGui::TextUnformatted("working");
          ImGui::TableNextColumn();
          ImGui::SmallButton("Cancel");
        }
        ImGui::EndTable();
      }
    });
  });
  state.counters["p99_us"] = p99(us);
}

void BM_ViewRefreshCopy(benchmark::State& state) {
  Account a;
  if (!a.sim) return qx::bench::fail_run(state, "the simulated broker did not start");
  // The refresh as the frame runs it, its copy the size of the view above (the
  // session's own status holds at most 30 finished orders beside the working ones).
  const BrokerView big = a.sim->card.view;
  AccountCard card;
  std::vector<double> us;
  int64_t now = 0;
  for (auto _ : state) {
    now += kViewRefreshNs + 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto toasts = refresh_account_view(card, "Simulated broker", now, [&] { return big; });
    benchmark::DoNotOptimize(toasts);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (card.view.status.orders.size() != kOrders) return qx::bench::fail_run(state, "the copy lost orders");
  state.counters["p99_us"] = p99(us);
  if (p99(us) > 200) qx::bench::fail_run(state, "the view's copy is over 200 us at the 99th percentile");
}

BENCHMARK(BM_LiveWindowFrame)->Iterations(3000);
BENCHMARK(BM_FixedRowsFrame)->Iterations(3000);
BENCHMARK(BM_ViewRefreshCopy)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"ours", "imgui"}}, {"live_window_frame"});
}
