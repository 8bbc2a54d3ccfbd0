#pragma once
// What the live session tests share: a session against the simulated broker
// on real threads, waiting for its events, its answers, and the independent
// journal verifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/live/session.hpp"
#include "exec/journal_check.hpp"
#include "exec/tests/journal_fixtures.hpp"

namespace qx::engine::live::testing {

namespace fs = std::filesystem;
inline constexpr uint32_t kInst = 1;
inline constexpr int64_t kWholeUnit = 100'000'000;  // one unit in a limit's 8 decimals

inline LiveSessionConfig config(std::optional<fs::path> data, uint16_t owner = 1) {
  LiveSessionConfig c;
  core::Instrument i;
  i.id = kInst;
  c.instruments = {i};
  c.nonce = 0x1234'5679;
  c.data_folder = std::move(data);
  c.owner = owner;
  c.broker.synthetic = {{100, 0, kInst}};
  c.broker.faults = exec::sim_faults_none();
  c.broker.base_latency_ns = 100'000;
  return c;
}

template <class F>
inline bool wait_for(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool has_line(const LiveSession& s, const std::string& text) {
  for (const std::string& l : live_session_lines(s))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

inline oms::OmsMessage limit_buy(int64_t price) {
  return oms::MsgNew{oms::OrderRequest{.qty = 1,
                                       .limit_price = price,
                                       .instrument_id = kInst,
                                       .order_type = oms::OrderType::Limit,
                                       .time_in_force = oms::TimeInForce::Gtc,
                                       .side = oms::Side::Buy}};
}

// Turns the account on, arms it, sets limits and a mark, and waits for the broker.
inline void make_ready(LiveSession& s) {
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::Enable;
  c.bit = 1;
  live_send_command(s, c);
  c.kind = exec::LiveCommandKind::Arm;
  live_send_command(s, c);
  // 10 and 5 whole units of whichever instrument is traded (limits keep 8 decimals).
  const auto [a, r] = live_limits_from_form(10 * kWholeUnit, 5 * kWholeUnit, 1'000'000'000, 100'000'000'000);
  live_set_risk_limits(s, a, r);
  c.kind = exec::LiveCommandKind::Mark;
  c.instrument = kInst;
  c.price = 100;
  live_send_command(s, c);
  ASSERT_TRUE(wait_for([&] { return s.status->venue_state.load() == exec::kVenueReady; }));
}

inline oms::OmsReply answer(const std::shared_ptr<exec::ReplySlot>& slot) {
  const auto r = slot->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(r.has_value());
  return r.value_or(oms::OmsReply{});
}

inline bool refused_killed(const oms::OmsReply& r) {
  return std::holds_alternative<oms::OmsReject>(r) && std::get<oms::OmsReject>(r).reason == oms::RejectReason::Killed;
}

inline std::string verifier(const fs::path& orders, std::optional<std::string> today = std::nullopt) {
  EXPECT_EQ(access("/usr/bin/python3", X_OK), 0) << "the journal verifier needs Debian's python3 package";
  return exec::testing::run_verifier(orders.string() + " " +
                                     today.value_or(exec::journal_day_name(exec::system_wall_ns())));
}

inline oms::OmsMessage limit(oms::Side side, int64_t price) {
  oms::OmsMessage m = limit_buy(price);
  std::get<oms::MsgNew>(m).request.side = side;
  return m;
}

// A clock an hour before midnight UTC that the test moves on; it runs with real time in between.
struct MovableClock {
  std::shared_ptr<std::atomic<int64_t>> base;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int64_t operator()() const {
    return base->load() +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
};

}  // namespace qx::engine::live::testing
