// The fundamentals panels' frames: the funding and leverage page built from 6,000
// events and painted (target at most 2 ms), the What's coming list of 400 rows redrawn
// (target at most 0.3 ms), a paint in the same second (nothing written, no allocation),
// and the shared page painter against Dear ImGui's ImDrawList (1.86) building the same
// rectangles and texts immediate-mode.
// Prints "ratio fund_page_paint_vs_imdrawlist" (ImDrawList time over ours) and the
// per-frame times and allocations as counters.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/kinds.hpp"
#include "fund_ui/painter.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "scene_imgui.hpp"

// Builds fixed answers and pages, paints each once before the clock starts, then times repeated
// paints into the same scene. The two data benchmarks set a flag on the panel before each timed
// paint, while the painter pair draws one sample page twice: once through the shared painter and
// once by replaying the quads and texts that painter left in the scene. Each timed loop files its
// result under a name, and main pairs two of those names for the ratio. The last benchmark checks
// that a repeated paint leaves the scene version alone before timing it.
QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;
using scenebench::imgui;

constexpr int64_t kS = 1'000'000'000;
// A whole number of seconds, which the same-second benchmark relies on: adding up to 99 ns to it
// cannot cross into the next second.
const int64_t kNow = 1'767'571'200 * kS;

scene::ChartStyle style() {
  scene::ChartStyle st = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  st.font_px = 13;
  st.row_px = 16;
  st.text_scale = 1;
  return st;
}

core::Instrument btc() {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("BTC-USD");
  i.asset_class = core::AssetClass::CryptoSpot;
  return i;
}

// 6,000 events as the derivatives venues write them over the query's 29 hours: funding
// and open interest of three venues and forced closes, newest last.
core::FundQueryResult derivs_answer() {
  // Events lie 17 s apart, so the oldest is 6000 * 17 = 102,000 s (28 h 20 min) before kNow and
  // the newest 17 s before it. That keeps them all inside the 29 hours.
  core::FundQueryResult r;
  static constexpr uint8_t kVenues[] = {60, 62, 63};
  static constexpr uint8_t kKinds[] = {fund_ui::kKindFunding, fund_ui::kKindOpenInterest, fund_ui::kKindLiquidation};
  for (int i = 0; i < 6000; ++i) {
    core::FundEvent e;
    e.time_ns = kNow - (6000 - i) * 17 * kS;
    e.id = 1'000'000u + static_cast<uint64_t>(i);
    // The venue changes with every event and the kind after every three, so nine events in a row
    // cover each venue with each kind. For i = 4 that is venue 62 with open interest.
    e.source = kVenues[i % 3];
    e.kind = kKinds[(i / 3) % 3];
    e.actual = 1 + i % 97;
    e.expected = e.before = e.revised_before = core::kFundNone;
    e.exp10 = e.kind == fund_ui::kKindFunding ? -6 : 0;
    e.series = e.kind == fund_ui::kKindFunding ? uint32_t{8} << 24 : 0;
    e.flags = static_cast<uint16_t>(i % 2 ? 0x0102 : 0x0002);
    e.subject_kind = 6;
    e.subject_key = core::ticker_key_u64("BTC");
    core::fund_result_push(
        r, e, e.kind == fund_ui::kKindLiquidation ? "PF_XBTUSD long liquidated" : "PF_XBTUSD funding", "", "");
  }
  return r;
}

void BM_DerivsPage6000_BuildAndPaint(benchmark::State& state) {
  fund_ui::CryptoDerivsPanel p;
  p.answer = derivs_answer();
  p.answered = true;
  p.context = btc();
  const scene::ChartStyle st = style();
  scene::PanelScene s;
  int64_t now = kNow;
  // This untimed paint fills the page, so the row check fails the run early instead of letting an
  // empty page be timed.
  p.paint(nullptr, btc(), st, now, s);
  if (p.page.rows.empty()) bench::fail_run(state, "the funding page has no rows");
  bench::run_clocked(state, "derivs_6000_build_paint", 1, bench::thread_seconds, [&] {
    // Each frame asks for a rebuild and also moves a full second on, so no frame falls in the
    // second already drawn.
    p.rebuild = true;
    now += kS;
    p.paint(nullptr, btc(), st, now, s);
  });
  const bench::Tally& t = bench::tallies()["derivs_6000_build_paint"];
  // Seconds over frames, in milliseconds: 0.5 s for 250 frames gives 2 ms. With no frames counted
  // it reports 0 rather than dividing by zero.
  state.counters["ms_per_frame"] = t.items > 0 ? 1e3 * t.seconds / t.items : 0;
}

// 400 timed releases over the next two weeks, as an official calendar writes them.
core::FundQueryResult calendar_answer() {
  core::FundQueryResult r;
  for (int i = 0; i < 400; ++i) {
    core::FundEvent e;
    // One release every 50 minutes puts the last at 400 * 3000 = 1,200,000 s, about 13.9 days
    // ahead. Two weeks are 1,209,600 s, so a wider step or more rows would run past the panel's
    // range and break the 400-row check.
    e.time_ns = kNow + (i + 1) * 3000 * kS;
    e.id = 5'000'000u + static_cast<uint64_t>(i);
    e.country = 840;
    e.currency[0] = 'U', e.currency[1] = 'S', e.currency[2] = 'D';
    e.source = 1;
    e.kind = 1;
    e.importance = 3;
    // Every third release, starting with the first, has an actual figure (2500, 2503 and so on);
    // the others hold kFundNone, so both kinds of row are drawn.
    e.actual = i % 3 ? core::kFundNone : 2500 + i;
    e.expected = 2400;
    e.before = 2300;
    e.revised_before = core::kFundNone;
    e.exp10 = -1;
    core::fund_result_push(r, e, "Nonfarm payrolls\nChange in jobs, thousands", "", "");
  }
  return r;
}

void BM_Calendar400_Redraw(benchmark::State& state) {
  fund_ui::CalendarPanel p;
  p.range = fund_ui::CalendarRange::TwoWeeks;
  // 12,000 px leaves 30 px for each of the 400 rows.
  p.resize(620, 12'000);  // every row on screen
  const scene::ChartStyle st = style();
  scene::PanelScene s;
  p.take_answer(calendar_answer(), btc(), kNow);
  p.paint(nullptr, btc(), st, kNow, s);
  if (p.rows.size() != 400) bench::fail_run(state, "the calendar does not hold 400 rows");
  bench::run_clocked(state, "calendar_400_redraw", 1, bench::thread_seconds, [&] {
    // The time stays at kNow here, so the flag is what makes each call draw again; only the redraw
    // is timed, as the answer was taken in before the loop.
    p.repaint = true;
    p.paint(nullptr, btc(), st, kNow, s);
  });
  const bench::Tally& t = bench::tallies()["calendar_400_redraw"];
  state.counters["ms_per_frame"] = t.items > 0 ? 1e3 * t.seconds / t.items : 0;
}

// A page of the shared painter: a notice, six cards, 40 rows of six columns, a footer.
fund_ui::FundPage sample_page() {
  using fund_ui::FundTone;
  fund_ui::FundPage pg;
  pg.title = "Funding and leverage";
  pg.subtitle = "3 contracts";
  pg.notices = {{"Funding is paid between longs and shorts every few hours.", FundTone::Muted, {}}};
  for (int i = 0; i < 6; ++i)
    pg.cards.push_back({"Open interest", "$1.8B", "Kraken Futures", FundTone::Positive, {}, ""});
  pg.columns = {{"Contract", 1.2f, 0, false}, {"Venue", 1.4f, 0, false},        {"Funding", 1.0f, 0, true},
                {"Per year", 1.0f, 0, true},  {"Open interest", 1.2f, 0, true}, {"Basis", 1.0f, 0, true}};
  for (int i = 0; i < 40; ++i) {
    fund_ui::FundRow r;
    // Cells match the columns by position, so a column added above needs a cell here too.
    r.cells = {{"PF_XBTUSD", FundTone::Accent}, {"Kraken Futures", FundTone::Text}, {"+0.0100%", FundTone::Positive},
               {"+11.0%", FundTone::Positive},  {"$1.8B", FundTone::Text},          {"-0.12%", FundTone::Negative}};
    pg.rows.push_back(std::move(r));
  }
  pg.footer = {{"Forced closes, last minute: $0 in 0 trades", FundTone::Muted, {}},
               {"Sources: Kraken Futures, Hyperliquid, dYdX", FundTone::Muted, {}}};
  return pg;
}

// Supplies the sample page whatever the answer holds, and its query is empty, so the painter
// benchmarks need no event data.
class PagePanel final : public fund_ui::FundPanel {
 public:
  PagePanel() : FundPanel("crypto_derivs") {}
  core::FundQuery build_query(int64_t) const override { return {}; }
  fund_ui::FundPage build_page() const override { return sample_page(); }
};

// A panel that has already been painted once. The constructor body runs after st and s are
// initialised, so every benchmark that makes one starts with a filled scene.
struct Painted {
  PagePanel p;
  scene::ChartStyle st = style();
  scene::PanelScene s;
  Painted() {
    p.context = btc();
    p.answered = true;
    p.resize(620, 1100);
    p.paint(nullptr, btc(), st, kNow, s);
  }
};

void BM_FundPagePaint_Ours(benchmark::State& state) {
  Painted w;
  // Calls the painter directly instead of going through the panel's paint, so building the page is
  // not part of the time.
  bench::run_clocked(state, "fund_page_paint_ours", 1, bench::thread_seconds,
                     [&] { fund_ui::paint_fund_page(w.p, w.st, w.s); });
}

// The same rectangles and texts that our painter wrote, built immediate-mode.
void BM_FundPagePaint_ImDrawList(benchmark::State& state) {
  Painted w;
  struct Text {
    std::string text;
    float x, y, size;
    uint32_t color;
  };
  std::vector<Text> texts;
  // The scene keeps all text in one byte buffer, with an offset and length per run. Each run is
  // copied into its own string here, so the timed loop only reads ready strings and submits them.
  for (const scene::TextRun& t : w.s.texts)
    texts.push_back({std::string(reinterpret_cast<const char*>(w.s.text_bytes.data() + t.text_off), t.text_len),
                     t.pos[0], t.pos[1], t.size_px, t.color});
  const std::vector<scene::Quad> quads = w.s.quads;
  auto& g = imgui();
  bench::run_clocked(state, "fund_page_paint_imdrawlist", 1, bench::thread_seconds, [&] {
    g.begin();
    // A quad holds x, y, width and height, while AddRectFilled takes two opposite corners: {10,
    // 20, 100, 16} becomes (10, 20) to (110, 36).
    for (const scene::Quad& q : quads)
      g.dl->AddRectFilled(ImVec2(q.rect[0], q.rect[1]), ImVec2(q.rect[0] + q.rect[2], q.rect[1] + q.rect[3]), q.color,
                          q.radius);
    // AddText places text by its top edge, so half the size is taken off y: a run at y = 50 with
    // size 13 starts at 43.5.
    for (const Text& t : texts)
      g.dl->AddText(g.font, t.size, ImVec2(t.x, t.y - t.size / 2), t.color, t.text.data(),
                    t.text.data() + t.text.size());
    benchmark::DoNotOptimize(g.dl->VtxBuffer.Size);
  });
}

// A paint call in the second already drawn: nothing to write, nothing allocated.
void BM_FundPagePaint_SameSecond(benchmark::State& state) {
  Painted w;
  // Taken after the first paint, so any later write that raises the version shows up in the
  // comparison below.
  const uint64_t v = w.s.version;
  bench::AllocCount count;
  // k counts nanoseconds, so all 100 calls stay in the second that starts at kNow. The instrument
  // is built inside the counted loop and must not allocate either.
  for (int k = 0; k < 100; ++k) w.p.paint(nullptr, btc(), w.st, kNow + k, w.s);
  // Counting stops before the counter is stored, since adding to that map may allocate. A single
  // allocation in the 100 calls gives 0.01, which is enough to fail.
  const double allocs = static_cast<double>(count.stop()) / 100;
  state.counters["allocs_per_frame"] = allocs;
  if (allocs > 0) bench::fail_run(state, "a paint in the same second allocated");
  if (w.s.version != v) bench::fail_run(state, "a paint in the same second wrote the scene");
  // One such call is very short, so 64 run between clock readings, and the batch size is passed on
  // so that the result is per paint.
  constexpr int kBatch = 64;
  bench::run_clocked(state, "fund_page_same_second", kBatch, bench::thread_seconds, [&] {
    for (int k = 0; k < kBatch; ++k) w.p.paint(nullptr, btc(), w.st, kNow + k, w.s);
  });
}

BENCHMARK(BM_DerivsPage6000_BuildAndPaint);
BENCHMARK(BM_Calendar400_Redraw);
BENCHMARK(BM_FundPagePaint_Ours);
BENCHMARK(BM_FundPagePaint_ImDrawList);
BENCHMARK(BM_FundPagePaint_SameSecond);

}  // namespace

int main(int argc, char** argv) {
  // Both names must match those given to run_clocked. The label belongs to the pair in the same
  // position.
  return qx::bench::bench_main(argc, argv, {{"fund_page_paint_ours", "fund_page_paint_imdrawlist"}},
                               {"fund_page_paint_vs_imdrawlist"});
}
