// The panels' range and heat-history reads: a stretch read page by page, and
// the per-frame poll that posts a panel's requests on the hist lane and hands
// the answers back, never waiting and never asking twice at once.
#include "sdk/host/reads.hpp"

#include <gtest/gtest.h>

#include <map>

#include "sdk/host/panel.hpp"
#include "sdk/host/tests/injected_engine.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kBias = int64_t{1} << 40;

// A series holding keys [first, end) that answers at most `page` bars or
// columns a read (two rows per column), as the engine's bounded reads do.
struct FakeSeries {
  int64_t first = kBias, end = kBias;
  size_t page = 3;
  bool footprint = false;
  std::map<int64_t, int> fail_at;  // a read starting at this key fails
  int reads = 0;
  SeriesPageRead reader() {
    return [this](int64_t a, int64_t b, SeriesPage& out) -> std::expected<void, core::ApiError> {
      ++reads;
      if (fail_at.count(a)) return std::unexpected(core::ApiError::invalid("read_series: view is not ASP"));
      for (int64_t k = std::max(a, first); k < std::min(b, end) && out.bars.size() + out.columns.size() < page; ++k) {
        if (!footprint) {
          bars::Bar bar;
          bar.close = k - kBias;
          out.bars.emplace_back(k, bar);
          continue;
        }
        bars::FootprintColumn c;
        c.bar.index = static_cast<uint64_t>(k);
        c.first_row = static_cast<uint32_t>(out.cells.size());
        c.row_count = 2;
        for (int r = 0; r < 2; ++r) {
          bars::FootprintRow row;
          row.price = (k - kBias) * 10 + r;
          out.cells.push_back(row);
        }
        out.columns.push_back(c);
      }
      return {};
    };
  }
};

TEST(PanelReads, AStretchIsReadPageByPage) {
  struct Case {
    const char* what;
    int64_t first, end;            // the series
    int64_t want_first, want_end;  // the request
    bool footprint;
    std::optional<int64_t> fail;
    size_t bars;  // bars or columns answered
    int reads;
  };
  const Case cases[] = {
      {"a whole stretch in pages of three", 0, 100, 10, 20, false, {}, 10, 4},
      {"a stretch the series ends inside stops at its end", 0, 15, 10, 20, false, {}, 5, 3},
      {"a stretch before the series' first bar brings nothing", 50, 100, 10, 20, false, {}, 0, 1},
      {"footprint columns keep their rows", 0, 100, 10, 17, true, {}, 7, 3},
      {"a failing page fails the read", 0, 100, 10, 20, false, 13, 0, 2},
  };
  for (const Case& c : cases) {
    FakeSeries s;
    s.first = kBias + c.first, s.end = kBias + c.end, s.footprint = c.footprint;
    if (c.fail) s.fail_at[kBias + *c.fail] = 1;
    RangeRequest r{c.footprint ? kRangeFootprint : kRangeBars, 42, kBias + c.want_first, kBias + c.want_end, 3};
    RangeAnswer out;
    out.bars.resize(5);  // what a reused answer held is gone
    const auto ok = range_read_pages(r, s.reader(), out);
    EXPECT_EQ(ok.has_value(), !c.fail) << c.what;
    if (c.fail) {
      EXPECT_EQ(core::api_error_text(ok.error()), "Invalid(\"read_series: view is not ASP\")") << c.what;
      continue;
    }
    EXPECT_EQ(s.reads, c.reads) << c.what;
    const size_t n = c.footprint ? out.footprint.size() : out.bars.size();
    ASSERT_EQ(n, c.bars) << c.what;
    for (size_t i = 0; i < n; ++i) {
      const int64_t key = kBias + std::max(c.want_first, c.first) + static_cast<int64_t>(i);
      if (!c.footprint) {
        EXPECT_EQ(static_cast<int64_t>(out.bars[i].index), key) << c.what;
        EXPECT_EQ(out.bars[i].close, key - kBias) << c.what;
        continue;
      }
      const bars::FootprintColumn& col = out.footprint[i];
      EXPECT_EQ(static_cast<int64_t>(col.bar.index), key) << c.what;
      ASSERT_EQ(col.row_count, 2u);
      EXPECT_EQ(out.footprint_rows[col.first_row + 1].price, (key - kBias) * 10 + 1) << c.what;
    }
  }
}

TEST(PanelReads, APageThatDoesNotMoveOnEndsTheRead) {
  RangeRequest r{kRangeBars, 42, kBias + 10, kBias + 20, 1};
  int reads = 0;
  const SeriesPageRead stuck = [&](int64_t, int64_t, SeriesPage& out) -> std::expected<void, core::ApiError> {
    ++reads;
    out.bars.emplace_back(kBias + 5, bars::Bar{});  // a key before the one asked for
    return {};
  };
  RangeAnswer out;
  EXPECT_TRUE(range_read_pages(r, stuck, out).has_value());
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(out.bars.empty());
}

// The request a panel holds, handed out once.
template <class T>
std::shared_ptr<T> take_once(std::optional<T>& held) {
  if (!held) return nullptr;
  auto r = std::make_shared<T>(*held);
  held.reset();
  return r;
}

// A panel that asks for one range and one stretch of older heat.
class AskingPanel final : public Panel {
 public:
  std::optional<RangeRequest> range;
  std::optional<HeatHistoryRequest> heat;
  std::vector<std::string> replies;
  int range_asks = 0, heat_asks = 0;

  std::string_view kind() const override { return "chart"; }
  PanelDataNeed data_source() const override { return {}; }
  void paint(const engine::ViewSlot*, const core::Instrument&, const scene::ChartStyle&, int64_t,
             scene::PanelScene&) override {}
  PanelResponse handle_event(const PanelEvent&, engine::EngineApi*) override { return {}; }
  core::JsonValue settings_to_json() const override { return core::JsonValue::object(); }
  std::optional<std::string> apply_settings_json(const core::JsonValue&) override { return std::nullopt; }
  void resize(float, float) override {}
  void data_needs(std::vector<PanelDataNeed>& out) const override { out.clear(); }
  std::shared_ptr<RangeRequest> range_request() override {
    ++range_asks;
    return take_once(range);
  }
  void range_reply(PanelReply<std::shared_ptr<RangeAnswer>> r) override {
    replies.push_back(r ? "range " + std::to_string((*r)->bars.size()) : "range " + core::api_error_text(r.error()));
  }
  std::shared_ptr<HeatHistoryRequest> heat_history_request() override {
    ++heat_asks;
    return take_once(heat);
  }
  void heat_history_reply(PanelReply<std::vector<book::HeatRecord>> r) override {
    replies.push_back(r ? "heat " + std::to_string(r->size()) : "heat " + core::api_error_text(r.error()));
  }
};

TEST(PanelReads, ThePollPostsOnTheHistLaneAndHandsAnswersBack) {
  test::EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  AskingPanel panel;
  panel.range = RangeRequest{kRangeBars, 999, kBias, kBias + 10, 1};
  panel.heat = HeatHistoryRequest{77, 0, 1'000'000'000, {}};
  PanelReads reads;
  EXPECT_FALSE(panel_reads_poll(reads, panel, ctl.get(), {}));
  EXPECT_TRUE(reads.range && reads.heat);
  EXPECT_EQ(ctl->counter(kCtlHistPosted), 2u);
  // While both are in flight the panel is not asked again.
  EXPECT_TRUE(test::eventually([&] {
    panel_reads_poll(reads, panel, ctl.get(), {});
    return panel.replies.size() == 2;
  }));
  std::sort(panel.replies.begin(), panel.replies.end());
  EXPECT_EQ(panel.replies[0], "heat UnknownInstrument(InstrumentId(77))");
  EXPECT_EQ(panel.replies[1], "range UnknownView(ViewId(999))");
  EXPECT_EQ(ctl->counter(kCtlHistPosted), 2u);
  EXPECT_FALSE(reads.range || reads.heat);
}

}  // namespace
}  // namespace qx::sdk
