// Frame probes turned into samples: latency, CPU delay and the adaptive lead,
// the display window, and the pacing grid taken from the frames.
#include <gtest/gtest.h>

#include <array>

#include "app/frame/probes.hpp"
#include "scene/nav/tick_trace.hpp"

namespace qx::app {
namespace {

std::shared_ptr<FrameProbe> probe(int64_t created, int64_t feed, int64_t batch, int64_t panels, int64_t pace,
                                  int64_t submit, int64_t present) {
  auto p = std::make_shared<FrameProbe>();
  p->created_ns = created, p->feed_ns = feed, p->batch_ns = batch, p->panels_ns = panels;
  p->pace_start_ns = pace, p->submit_ns = submit, p->present_ns = present;
  return p;
}

// A lost device is reported once per window run, under its own cause: a context reset
// the renderer found by its name, a lost flag without one as the failed upload.
TEST(Probes, ADeviceLossIsReportedUnderItsCause) {
  const std::optional<std::string> reset = "GL_GUILTY_CONTEXT_RESET: the graphics context was reset";
  const struct {
    bool lost, restart_requested;
    std::optional<std::string> renderer_reset, reason;
  } cases[] = {
      {false, false, std::nullopt, std::nullopt},
      {true, false, std::nullopt, "a GPU upload failed (staging buffer could not be mapped)"},
      {true, false, reset, reset},
      {false, false, reset, reset},
      {true, true, std::nullopt, std::nullopt},  // the restart is asked for already
      {true, true, reset, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_device_loss_reason(c.lost, c.restart_requested, c.renderer_reset), c.reason)
        << c.lost << c.restart_requested << c.renderer_reset.value_or("-");
}

// The receipt of the newest traced trades rides with the frame that drew them: the
// frame's probe takes the stamp (leaving none), and once the frame is on screen the
// delay to its grid point joins the ring the tick trace's delay pill reads. A frame
// presented before the receipt, or never, adds nothing; every receipt counts once.
TEST(Probes, TracedTradesAreMeasuredToTheirFramesPresent) {
  scene::trade_latency_reset();
  struct Step {
    int64_t recv;     // noted by a chart while the frame drew (0: nothing traced)
    int64_t present;  // when the frame reached the screen (0: never)
  } steps[] = {{1'000'000'000, 1'004'000'000}, {0, 1'020'000'000}, {2'000'000'000, 1'999'000'000},
               {0, 2'010'000'000},             {3'000'000'000, 0}, {4'000'000'000, 4'016'500'000}};
  ProbeState s;
  PresentPacing pacing;
  int64_t now = 0;
  for (const Step& st : steps) {
    if (st.recv) scene::latency_note_pending_recv_ns(st.recv);
    auto p = probe(st.recv ? st.recv - 1'000'000 : now, 0, 0, 0, 0, 0, 0);
    complete_frame_probe(s, p, 0, 0, scene::latency_take_pending_recv_ns());
    EXPECT_EQ(scene::latency_pending_recv_ns(), 0);
    EXPECT_EQ(p->batch_ns.load(), st.recv);
    p->present_ns = st.present;
    now = std::max(now, std::max(st.present, st.recv)) + 2'000'000'000;
    retire_probes(s, pacing, 0, true, now);
    EXPECT_TRUE(s.queue.empty());
  }
  std::array<int64_t, 128> got{};
  ASSERT_EQ(scene::trade_latency_samples(got), 2u);
  EXPECT_EQ(got[0], 4'000'000);
  EXPECT_EQ(got[1], 16'500'000);

  // With a present grid the delay runs to the grid point the frame was shown at.
  scene::trade_latency_reset();
  pacing.period_ns = 10'000'000, pacing.anchor_ns = 1'000'000'000;
  scene::latency_note_pending_recv_ns(5'000'000'000);
  auto p = probe(4'999'000'000, 0, 0, 0, 0, 0, 5'012'000'000);
  complete_frame_probe(s, p, 0, 0, scene::latency_take_pending_recv_ns());
  retire_probes(s, pacing, 0, false, 5'020'000'000);
  ASSERT_EQ(scene::trade_latency_samples(got), 1u);
  EXPECT_EQ(got[0], 20'000'000);
  EXPECT_EQ(event_latency_samples(), std::vector<int64_t>{20'000'000}) << "one ring";
  scene::trade_latency_reset();
}

TEST(Probes, GridAlignment) {
  PresentPacing p;
  p.period_ns = 10, p.anchor_ns = 100;
  EXPECT_EQ(grid_aligned(p, false, 100), 100);
  EXPECT_EQ(grid_aligned(p, false, 101), 110);
  EXPECT_EQ(grid_aligned(p, false, 95), 100);
  EXPECT_EQ(grid_aligned(p, true, 101), 101);
  p.anchor_ns = 0;
  EXPECT_EQ(grid_aligned(p, false, 101), 101);
}

// The compositor is read when 250 ms have passed since the last read (a read that gave
// nothing counts too); a grid it gave stays through reads that give none, and the
// frames' submit times no longer move it.
TEST(CompositorClock, ReadAtMostEvery250msAndAGridOnceGivenStays) {
  PresentPacing p;
  p.updated_ns = 1'000'000'000;
  std::optional<gui::VblankTiming> given;
  int reads = 0;
  const auto read = [&] {
    ++reads;
    return given;
  };
  struct Step {
    int64_t now;
    std::optional<gui::VblankTiming> given;
    bool read;
    int64_t period, anchor;
    bool from_compositor;
  };
  const Step steps[] = {
      {1'249'999'999, gui::VblankTiming{16'666'666, 1'000}, false, 0, 0, false},  // too soon
      {1'250'000'000, std::nullopt, true, 0, 0, false},                          // nothing given
      {1'400'000'000, gui::VblankTiming{16'666'666, 1'000}, false, 0, 0, false},  // 150 ms after that
      {1'500'000'000, gui::VblankTiming{16'666'666, 1'000}, true, 16'666'666, 1'499'999'000, true},
      {1'750'000'000, std::nullopt, true, 16'666'666, 1'499'999'000, true},  // the grid stays
      {2'000'000'000, gui::VblankTiming{6'944'444, 0}, true, 6'944'444, 2'000'000'000, true},
  };
  int want_reads = 0;
  for (const Step& st : steps) {
    given = st.given;
    EXPECT_EQ(compositor_clock_step(p, st.now, read), st.read) << st.now;
    want_reads += st.read;
    EXPECT_EQ(reads, want_reads) << st.now;
    EXPECT_EQ(p.period_ns.load(), st.period) << st.now;
    EXPECT_EQ(p.anchor_ns.load(), st.anchor) << st.now;
    EXPECT_EQ(p.grid_from_compositor.load(), st.from_compositor) << st.now;
  }
  // A frame that waited for its present would set the grid from its submit time: not now.
  ProbeState s;
  s.queue.push_back(probe(2'100'000'000, 0, 0, 0, 2'100'000'000, 2'105'000'000, 2'106'000'000));
  retire_probes(s, p, 60, false, 2'200'000'000);
  EXPECT_EQ(p.period_ns.load(), 6'944'444);
  EXPECT_EQ(p.anchor_ns.load(), 2'000'000'000);
}

TEST(Probes, AProbeWithoutPresentWaitsTwoSeconds) {
  ProbeState s;
  PresentPacing pacing;
  s.queue.push_back(probe(1'000, 0, 0, 0, 0, 0, 0));
  retire_probes(s, pacing, 60, false, 1'000 + 1'999'999'999);
  EXPECT_EQ(s.queue.size(), 1u);
  retire_probes(s, pacing, 60, false, 1'000 + 2'000'000'000);
  EXPECT_TRUE(s.queue.empty());
  EXPECT_TRUE(s.display_window.empty()) << "no feed stamp: no display delay";
}

TEST(Probes, SamplesOfOnePresentedFrame) {
  event_latency_reset();
  ProbeState s;
  PresentPacing pacing;
  // Created at 1 ms, panels at 3 ms, waited 2 ms (6..8 ms) before submit, presented at 9 ms.
  s.queue.push_back(probe(1'000'000, 2'000'000, 500'000, 3'000'000, 6'000'000, 8'000'000, 9'000'000));
  s.queue.push_back(probe(20'000'000, 0, 0, 0, 0, 0, 0));  // still waiting: stays
  retire_probes(s, pacing, 50.0, true, 10'000'000);
  EXPECT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(event_latency_samples(), std::vector<int64_t>{8'500'000});
  EXPECT_EQ(s.delay_ring.back(), std::min<int64_t>(9'000'000 + 6'000'000 - 1'000'000 - 8'000'000, 8'000'000));
  EXPECT_EQ(s.created_to_panels.values, std::vector<int64_t>{2'000'000});
  ASSERT_EQ(s.display_window.size(), 1u);
  EXPECT_EQ(s.display_window[0].second, 7'000'000) << "immediate: present minus feed";
  EXPECT_EQ(s.retired_display, std::vector<int64_t>{7'000'000}) << "handed on to the usage data";
  // The frames gave the grid: a 50 Hz period anchored at the submit.
  EXPECT_EQ(pacing.period_ns.load(), 20'000'000);
  EXPECT_EQ(pacing.anchor_ns.load(), 8'000'000);
}

TEST(Probes, OnlyThisCallsDisplayDelaysAreHandedOn) {
  ProbeState s;
  PresentPacing pacing;
  s.queue.push_back(probe(1'000'000, 2'000'000, 0, 0, 0, 8'000'000, 9'000'000));
  retire_probes(s, pacing, 0, true, 10'000'000);
  ASSERT_EQ(s.retired_display.size(), 1u);
  retire_probes(s, pacing, 0, true, 11'000'000);
  EXPECT_TRUE(s.retired_display.empty()) << "nothing retired: nothing handed on again";
  s.queue.push_back(probe(20'000'000, 0, 0, 0, 0, 21'000'000, 22'000'000));  // no feed stamp
  retire_probes(s, pacing, 0, true, 23'000'000);
  EXPECT_TRUE(s.retired_display.empty());
}

TEST(Probes, ACompletedProbeIsQueuedAndTheQueueKeepsTheNewest256) {
  ProbeState s;
  complete_frame_probe(s, nullptr, 1, 2, 3);
  EXPECT_TRUE(s.queue.empty()) << "a frame without a probe queues nothing";
  for (int64_t i = 1; i <= 300; ++i) complete_frame_probe(s, probe(i, 0, 0, 0, 0, 0, 0), 10 * i, 20 * i, 30 * i);
  ASSERT_EQ(s.queue.size(), kProbeQueueMax);
  EXPECT_EQ(s.queue.front()->created_ns.load(), 45) << "the oldest went first";
  FrameProbe& last = *s.queue.back();
  EXPECT_EQ(last.created_ns.load(), 300);
  EXPECT_EQ(last.feed_ns.load(), 3000);
  EXPECT_EQ(last.panels_ns.load(), 6000);
  EXPECT_EQ(last.batch_ns.load(), 9000);
  // Presented: the display delay runs from the painted data's receive time.
  last.present_ns.store(3000 + 16'000'000);
  last.submit_ns.store(3000 + 15'000'000);
  PresentPacing pacing;
  retire_probes(s, pacing, 60, true, 2'100'000'000);
  EXPECT_TRUE(s.queue.empty());
  ASSERT_EQ(s.display_window.size(), 1u) << "frames never presented give no display delay";
  EXPECT_EQ(s.display_window.back().second, 16'000'000);
}

TEST(Probes, AdaptiveLead) {
  struct Case {
    int64_t delay;
    int64_t lead;
  } cases[] = {{5'000'000, 6'000'000}, {5'000'001, 6'000'001}, {11'500'000, 12'000'000}};
  for (const auto& c : cases) {
    ProbeState s;
    PresentPacing pacing;
    pacing.grid_from_compositor = true;
    for (int i = 0; i < 31; ++i) {
      // No pacing wait: the delay is submit - created.
      const int64_t created = int64_t(100'000'000) * (i + 1);
      s.queue.push_back(probe(created, 0, 0, 0, 0, created + c.delay, created + c.delay - 1));
    }
    retire_probes(s, pacing, 60, false, 10'000'000'000);
    EXPECT_EQ(pacing.lead_ns.load(), c.lead) << c.delay;
  }
}

TEST(Probes, BoundedSamplesDropTheOlderHalf) {
  BoundedSamples b;
  b.limit = 4;
  for (int i = 1; i <= 5; ++i) b.push(i);
  EXPECT_EQ(b.values, (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(b.dropped, 2u);
}

}  // namespace
}  // namespace qx::app
