/*
 * Drives the automation backend against a scripted engine and checks both directions: what each
 * call turns an engine answer into, and what the engine was asked. The fake answers posts by
 * position and appends each request to a list, so the order of calls in a test is part of its
 * script. Engine and backend run on the test's own thread, which lets the script change between
 * calls without a lock.
 */
#include <gtest/gtest.h>

#include "app/automation/automation_backend.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "core/api.hpp"

namespace qx::app {
namespace {

TEST(AutomationBackend, Submissions) {
  auto engine = std::make_shared<test::FakeEngine>();
  AutomationBackend b(engine, 9);
  // Entry k answers the k-th submit below, so adding or moving a submit shifts the answers of
  // those after it.
  engine->post_answers = {std::nullopt, core::ApiError::busy(200), core::ApiError::timeout(),
                          core::ApiError::engine_stopped(), core::ApiError::busy(200)};
  const oms::OmsMessage m{};
  const uint64_t id = strat::client_order_id(4, 1, 7);
  EXPECT_EQ(b.submit(m, id, 0), strat::SubmitAnswer::Accepted);
  EXPECT_EQ(engine->posted.back().second, id);  // the owner travels in the tag
  EXPECT_EQ(b.submit(m, id, 0), strat::SubmitAnswer::NotSent);
  EXPECT_FALSE(b.take_last_error());  // busy leaves no error
  EXPECT_EQ(b.submit(m, id, 0), strat::SubmitAnswer::Refused);
  EXPECT_EQ(b.submit(m, id, 0), strat::SubmitAnswer::Refused);
  // The closing busy answer must neither clear nor replace the error text left by the refusals
  // before it.
  EXPECT_EQ(b.submit(m, id, 0), strat::SubmitAnswer::NotSent);
  // Two failures in one pass: the second's text stands.
  EXPECT_EQ(b.take_last_error(), core::api_error_text(core::ApiError::engine_stopped()));
  // Reading the error takes it, so a second read finds none.
  EXPECT_FALSE(b.take_last_error());
}

TEST(AutomationBackend, OwnersCancelsStateAndClock) {
  auto engine = std::make_shared<test::FakeEngine>();
  AutomationBackend b(engine, 9);
  EXPECT_EQ(b.owner(), 0);
  EXPECT_EQ(b.register_owner("s", 1), 4);
  EXPECT_EQ(b.owner(), 4);
  // The second argument selects the scope: 1 reaches the engine as `one` = true, 2 as false. The
  // instrument id is passed on in both cases.
  b.cancel_all(4, 1, 7, true);
  b.cancel_all(4, 2, 7, false);
  ASSERT_EQ(engine->cancels.size(), 2u);
  EXPECT_EQ(engine->cancels[0], std::make_tuple(uint16_t{4}, true, 7u, true));
  EXPECT_EQ(engine->cancels[1], std::make_tuple(uint16_t{4}, false, 7u, false));

  engine->account.positions.push_back({});
  engine->account.positions.back().instrument_id = 7;
  engine->account.positions.back().position = -3;
  // Odd ids go to instrument 7 and even ones to 8, so instrument 7 holds 100 orders, from 1 to
  // 199.
  for (uint64_t k = 0; k < 200; ++k) {
    oms::OrderRow row;
    row.instrument_id = k % 2 ? 7 : 8;
    row.id = k;
    engine->account.orders.push_back(row);
  }
  // The fake checks the instrument before the stream key, so 7 must be listed for the wrong stream
  // to be what fails.
  for (uint32_t id : {7u, 8u}) {
    core::Instrument in;
    in.id = id;
    engine->instruments.push_back(in);
  }
  // Asked on the stream it was given: not registered there, the engine says so.
  EXPECT_EQ(b.order_state(7).error().kind, core::ApiErrorKind::UnknownView);
  ASSERT_EQ(engine->state_reads.size(), 1u);
  EXPECT_EQ(engine->state_reads[0], std::make_tuple(uint64_t{9}, 7u, 64u));
  b.set_stream(test::FakeEngine::kStreamKey);
  engine->state_reads.clear();
  // 100 working orders do not fit the first 64: asked again with room for 125.
  const auto v = b.order_state(7);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->position, -3);
  EXPECT_EQ(v->working_orders.size(), 100u);
  EXPECT_EQ(v->working_orders.front(), 1u);
  EXPECT_EQ(v->working_orders.back(), 199u);
  ASSERT_EQ(engine->state_reads.size(), 2u);
  EXPECT_EQ(engine->state_reads[0], std::make_tuple(test::FakeEngine::kStreamKey, 7u, 64u));
  // The fake reports 100 as the room needed; the second request adds a quarter to that, 100 + 25.
  EXPECT_EQ(engine->state_reads[1], std::make_tuple(test::FakeEngine::kStreamKey, 7u, 125u));
  EXPECT_EQ(b.order_state(0).error().kind, core::ApiErrorKind::UnknownInstrument);
  EXPECT_EQ(b.order_state(9).error().kind, core::ApiErrorKind::UnknownInstrument) << "beyond the engine's instruments";
  // The fake tests this error before the instrument and the key, so it wins although both are
  // valid here.
  engine->account_error = core::ApiError::engine_stopped();
  EXPECT_EQ(b.order_state(7).error().kind, core::ApiErrorKind::EngineStopped);
  engine->account_error.reset();

  int64_t last = *b.now();
  for (int i = 0; i < 1000; ++i) {
    const int64_t t = *b.now();
    // Equal readings are allowed; only a step backwards fails.
    EXPECT_GE(t, last);
    last = t;
  }
}

}  // namespace
}  // namespace qx::app
