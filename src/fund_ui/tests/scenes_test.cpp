// Each of the nine kinds over the demo's events and the positions, filings and network
// readings made for the panels' pictures (the events of every source as
// that source writes them), answered through the kind's own query and painted at a
// narrow and a wide panel: the scene as text against a committed dump. A changed dump
// is written again with QX_UPDATE_GOLDEN=1; read it before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "fund/sources/demo_panels.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/kinds.hpp"
#include "fund_ui/painter.hpp"
#include "fund_ui/tests/helpers.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {
namespace {

constexpr int64_t kS = 1'000'000'000;
// Mon 5 Jan 2026 00:00 UTC plus 9 h 30 m: New York's 4:30 am.
const int64_t kNow = (1'767'571'200 + 9 * 3600 + 1800) * kS;

core::Instrument btc() {
  return test::crypto("BTCUSDT");
}
using test::style;

const core::FundBatch& demo_batch() {
  static const core::FundBatch b = [] {
    fund::DemoPanelsSource s;
    const fund::FundPlan plan = s.build_requests(kNow);
    core::FundBatch out;
    fund::FundResponse r;
    r.status = 200;
    EXPECT_TRUE(s.parse(plan.requests.at(0), r, kNow, out).has_value());
    return out;
  }();
  return b;
}

// The hub's answer to a query over the demo's events: matches in time order (newest
// first when asked), at most the limit, with bodies when asked.
core::FundQueryResult answer_to(const core::FundQuery& q) {
  const core::FundBatch& b = demo_batch();
  std::vector<size_t> picked;
  for (size_t i = 0; i < b.events.size(); ++i) {
    const core::FundEvent& e = b.events[i];
    if (core::fund_event_matches(q, e, std::string_view(b.text).substr(e.text_off, e.title_len))) picked.push_back(i);
  }
  std::stable_sort(picked.begin(), picked.end(), [&](size_t x, size_t y) {
    return q.descending ? b.events[x].time_ns > b.events[y].time_ns : b.events[x].time_ns < b.events[y].time_ns;
  });
  if (q.limit && picked.size() > q.limit) picked.resize(q.limit);
  core::FundQueryResult r;
  r.now = kNow;
  for (size_t i : picked) {
    const core::FundEvent& e = b.events[i];
    const std::string_view text(b.text);
    core::fund_result_push(r, e, text.substr(e.text_off, e.title_len),
                           text.substr(e.text_off + e.title_len, e.link_len),
                           q.with_bodies ? std::string_view(b.body).substr(e.body_off, e.body_len) : "");
  }
  return r;
}

std::string hex(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", c);
  return buf;
}

// One line per drawn rectangle and text, in scene order.
std::string dump(const scene::PanelScene& s) {
  std::ostringstream o;
  o << "scene " << s.size[0] << " x " << s.size[1] << "\n";
  for (const scene::Quad& q : s.quads)
    if (q.rect[2] > 0 && q.rect[3] > 0)
      o << "rect " << q.rect[0] << " " << q.rect[1] << " " << q.rect[2] << " " << q.rect[3] << " " << hex(q.color)
        << "\n";
  for (const scene::TextRun& t : s.texts)
    if (t.text_len)
      o << "text " << t.pos[0] << " " << t.pos[1] << " " << int(t.align) << " " << hex(t.color) << " "
        << std::string_view(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len) << "\n";
  return o.str();
}

void expect_dump(const std::string& name, const std::string& got) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::string path = std::string(root) + "/src/fund_ui/tests/data/" + name + ".txt";
  if (std::getenv("QX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing dump " << path << " (run once with QX_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), got) << "scene " << name << " differs";
}

// A panel of kind T over the demo answer, painted at `width` into `s`; `look` reads both.
template <class T, class F>
void painted_kind(float width, F&& look) {
  T p;
  p.context = btc();
  p.now = kNow;
  p.answer = answer_to(p.build_query(kNow));
  p.answered = true;
  p.resize(width, 520);
  scene::PanelScene s;
  p.paint(nullptr, btc(), style(), kNow, s);
  look(p, s);
}

template <class T>
std::string paint_kind(float width) {
  std::string out;
  painted_kind<T>(width, [&](const T& p, const scene::PanelScene& s) {
    EXPECT_FALSE(p.page.title.empty());
    out = dump(s);
  });
  return out;
}

std::string paint_calendar(float width) {
  CalendarPanel p;
  p.range = CalendarRange::Week;
  p.importance = CalendarImportance::All;
  const auto q = [&] {
    CalendarPanel probe = p;
    probe.context = btc();
    return probe.query_at(kNow);
  }();
  EXPECT_TRUE(q.has_value());
  p.take_answer(answer_to(*q), btc(), kNow);
  p.resize(width, 520);
  scene::PanelScene s;
  p.paint(nullptr, btc(), style(), kNow, s);
  return dump(s);
}

TEST(FundScenes, EveryKindAtTwoWidths) {
  for (const float w : {300.0f, 640.0f}) {
    const std::string at = "_" + std::to_string(static_cast<int>(w));
    expect_dump("calendar" + at, paint_calendar(w));
    expect_dump("filings" + at, paint_kind<FilingsPanel>(w));
    expect_dump("company_events" + at, paint_kind<CompanyEventsPanel>(w));
    expect_dump("earnings" + at, paint_kind<EarningsPanel>(w));
    expect_dump("options_flow" + at, paint_kind<OptionsFlowPanel>(w));
    expect_dump("news" + at, paint_kind<NewsPanel>(w));
    expect_dump("crypto_derivs" + at, paint_kind<CryptoDerivsPanel>(w));
    expect_dump("positioning" + at, paint_kind<PositioningPanel>(w));
    expect_dump("onchain" + at, paint_kind<OnchainPanel>(w));
  }
}

// Every kind's page over the demo answer has rows or cards: nothing a trader opens
// stays empty when its sources have data.
TEST(FundScenes, EveryKindShowsTheDemoData) {
  const auto rows_or_cards = [](auto&& p) {
    p.context = btc();
    p.now = kNow;
    p.answer = answer_to(p.build_query(kNow));
    const FundPage pg = p.build_page();
    size_t n = pg.rows.size();
    for (const FundCard& c : pg.cards)
      if (c.item) ++n;
    return n;
  };
  EXPECT_EQ(rows_or_cards(FilingsPanel{}), 5u);
  EXPECT_GE(rows_or_cards(CompanyEventsPanel{}), 5u);
  EXPECT_GE(rows_or_cards(EarningsPanel{}), 2u);
  EXPECT_GE(rows_or_cards(OptionsFlowPanel{}), 3u);
  EXPECT_GE(rows_or_cards(NewsPanel{}), 1u);
  EXPECT_GE(rows_or_cards(CryptoDerivsPanel{}), 1u);
  EXPECT_EQ(rows_or_cards(PositioningPanel{}), 5u);
  EXPECT_EQ(rows_or_cards(OnchainPanel{}), 6u);
}

// In a narrow panel a column title that does not fit is its own title cut with "..",
// never a word of another: every title drawn is a prefix of its column's title.
void expect_titles_cut_in(const FundPanel& p, const scene::PanelScene& s, float width) {
  const FundPage& pg = p.page;
  ASSERT_FALSE(pg.columns.empty());
  // The column titles are the texts of the band above the first row.
  ASSERT_FALSE(p.row_bands.empty());
  const float title_y = p.row_bands.front().top - 10;  // r = 20: the band's middle
  size_t drawn = 0, cut = 0;
  for (const scene::TextRun& t : s.texts) {
    if (!t.text_len || std::abs(t.pos[1] - title_y) > 0.01f) continue;
    const std::string text(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len);
    ++drawn;
    const bool dots = text.ends_with("..");
    cut += dots;
    const std::string stem = dots ? text.substr(0, text.size() - 2) : text;
    const bool of_a_column = std::any_of(pg.columns.begin(), pg.columns.end(), [&](const FundColumn& c) {
      return dots ? c.title.starts_with(stem) && c.title != stem : c.title == stem;
    });
    EXPECT_TRUE(of_a_column) << "\"" << text << "\" at " << width;
  }
  EXPECT_GT(drawn, 2u);
  EXPECT_GT(cut, 0u) << "some title is cut at " << width;
}

template <class T>
void expect_titles_cut(float width) {
  painted_kind<T>(width, [&](const T& p, const scene::PanelScene& s) { expect_titles_cut_in(p, s, width); });
}

TEST(FundScenes, NarrowColumnsCutTheirOwnTitles) {
  expect_titles_cut<CryptoDerivsPanel>(300);
  expect_titles_cut<CryptoDerivsPanel>(460);
  expect_titles_cut<OptionsFlowPanel>(300);
  expect_titles_cut<PositioningPanel>(300);
}

// A kind whose page the test sets.
class FixedPage final : public FundPanel {
 public:
  FixedPage() : FundPanel("positioning") {}
  core::FundQuery build_query(int64_t) const override { return {}; }
  FundPage build_page() const override { return fixed; }
  FundPage fixed;
};

struct Drawn {
  std::string text;
  float left, right;
};

// The texts drawn on the line whose centre is at y, left to right, with their spans.
std::vector<Drawn> texts_at(const scene::PanelScene& s, float y) {
  std::vector<Drawn> out;
  for (const scene::TextRun& t : s.texts) {
    if (!t.text_len || std::abs(t.pos[1] - y) > 0.01f) continue;
    std::string text(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len);
    const float w = estimated_width(text, t.size_px);
    const float left = t.align == 2 ? t.pos[0] - w : t.pos[0];
    out.push_back({std::move(text), left, left + w});
  }
  std::sort(out.begin(), out.end(), [](const Drawn& a, const Drawn& b) { return a.left < b.left; });
  return out;
}

// The anchor of every text drawn on the line whose centre is at y, with its alignment.
struct Anchored {
  std::string text;
  float x;
  uint8_t align;
};
std::vector<Anchored> anchors_at(const scene::PanelScene& s, float y) {
  std::vector<Anchored> out;
  for (const scene::TextRun& t : s.texts) {
    if (!t.text_len || std::abs(t.pos[1] - y) > 0.01f) continue;
    out.push_back(
        {std::string(reinterpret_cast<const char*>(s.text_bytes.data() + t.text_off), t.text_len), t.pos[0], t.align});
  }
  return out;
}

// At each width the shown columns (min_width within the panel) share the content width
// by their weights alone: a cell starts at its column's left edge, or ends 6 px short of
// its right edge when right-aligned; it is drawn whole or cut with "..". No two texts of
// a row, or of the heading, overlap or leave the panel. Returns how many number cells
// were cut.
size_t expect_columns_by_weight(const FundPanel& panel, const scene::PanelScene& scene, const std::string& what) {
  const FundPage& pg = panel.page;
  const float W = panel.width;
  const float r = 20;  // the test style's row height
  const float p = 8, cw = W - 16;
  std::vector<float> left(pg.columns.size(), -1), width(pg.columns.size(), 0);
  float total = 0;
  for (const FundColumn& c : pg.columns)
    if (c.min_width <= W) total += c.weight;
  float x = p;
  for (size_t j = 0; j < pg.columns.size(); ++j) {
    if (pg.columns[j].min_width > W) continue;
    left[j] = x;
    width[j] = pg.columns[j].weight * cw / total;
    x += width[j];
  }
  const auto expect_apart = [&](const std::vector<Drawn>& line, const std::string& where) {
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_GE(line[i].left, 0.0f) << where << ": " << line[i].text;
      EXPECT_LE(line[i].right, W) << where << ": " << line[i].text;
      if (i > 0)
        EXPECT_GE(line[i].left + 0.01f, line[i - 1].right)
            << where << ": \"" << line[i - 1].text << "\" runs into \"" << line[i].text << "\"";
    }
  };
  size_t cut = 0;
  EXPECT_FALSE(panel.row_bands.empty()) << what;
  if (panel.row_bands.empty()) return 0;
  expect_apart(texts_at(scene, panel.row_bands.front().top - r / 2), what + " heading");
  for (const RowBand& b : panel.row_bands) {
    const FundRow& row = pg.rows.at(b.row);
    const std::vector<Anchored> drawn = anchors_at(scene, b.top + r / 2);
    const std::string where = what + " row " + std::to_string(b.row);
    for (size_t j = 0; j < pg.columns.size() && j < row.cells.size(); ++j) {
      if (left[j] < 0 || row.cells[j].text.empty()) continue;
      const bool right = pg.columns[j].right;
      const float at = right ? left[j] + width[j] - 6 : left[j];
      const auto it = std::find_if(drawn.begin(), drawn.end(), [&](const Anchored& d) {
        return std::abs(d.x - at) < 0.01f && d.align == (right ? 2 : 0);
      });
      const std::string& want = row.cells[j].text;
      if (it == drawn.end()) {
        // A cell cut to nothing at all (two letters and ".." would not fit) draws no text.
        EXPECT_GT(estimated_width(want, 13), width[j] - 6) << where << ": \"" << want << "\" not at " << at;
        cut += right ? 1 : 0;
        continue;
      }
      if (it->text == want) continue;
      cut += right ? 1 : 0;
      EXPECT_TRUE(it->text.ends_with("..")) << where << ": " << it->text;
      EXPECT_TRUE(want.starts_with(it->text.substr(0, it->text.size() - 2))) << where << ": " << it->text;
    }
    expect_apart(texts_at(scene, b.top + r / 2), where);
  }
  return cut;
}

FundRow row_of(std::vector<std::string> cells) {
  FundRow row;
  for (std::string& c : cells) row.cells.push_back({std::move(c), FundTone::Text});
  row.item = FundItem{};
  return row;
}

TEST(FundScenes, ColumnsShareTheWidthByWeight) {
  FixedPage p;
  FundPage& pg = p.fixed;
  pg.title = "Who is long";
  pg.columns = {{"Market", 2.2f, 0, false},     {"Who", 1.8f, 420, false},          {"Net contracts", 1.3f, 0, true},
                {"Week change", 1.2f, 0, true}, {"In 1-year range", 1.3f, 0, true}, {"Open interest", 1.3f, 520, true}};
  pg.rows = {row_of({"Gold", "Managed money", "+239,000", "+65,600", "100%", "512,345"}),
             row_of({"S&P 500 (E-mini) Consolidated", "Leveraged funds", "-1,291,400", "-222,800", "10%", "2,134,567"}),
             row_of({"Bitcoin", "Leveraged funds", "-1,380", "-540", "40%", "-"})};
  size_t narrow_cuts = 0, wide_cuts = 0;
  for (const float w : {240.0f, 288.0f, 300.0f, 360.0f, 419.0f, 420.0f, 519.0f, 520.0f, 640.0f}) {
    scene::PanelScene s;
    p.resize(w, 400);
    p.paint(nullptr, btc(), style(), kNow, s);
    const size_t cut = expect_columns_by_weight(p, s, "fixture at " + std::to_string(static_cast<int>(w)));
    (w == 240 ? narrow_cuts : wide_cuts) += w == 240 || w == 640 ? cut : 0;
  }
  // A narrow panel cuts the long numbers as it cuts names; a wide one has room for them.
  EXPECT_GT(narrow_cuts, 0u);
  EXPECT_EQ(wide_cuts, 0u);
  // The demo's reports and venues, as the panels build them.
  for (const float w : {240.0f, 288.0f, 300.0f, 360.0f, 460.0f, 640.0f}) {
    PositioningPanel pos;
    CryptoDerivsPanel derivs;
    for (FundPanel* k : {static_cast<FundPanel*>(&pos), static_cast<FundPanel*>(&derivs)}) {
      k->context = btc();
      k->now = kNow;
      k->answer = answer_to(k->build_query(kNow));
      k->answered = true;
      k->resize(w, 520);
      scene::PanelScene s;
      k->paint(nullptr, btc(), style(), kNow, s);
      expect_columns_by_weight(*k, s, std::string(k->kind()) + " at " + std::to_string(static_cast<int>(w)));
      if (k != &pos || w > 240) continue;
      // A market name cut to make room is whole in the row's hover card.
      size_t cut = 0;
      for (const RowBand& b : pos.row_bands) {
        const std::vector<Drawn> line = texts_at(s, b.top + 10);
        const std::string& name = pos.page.rows.at(b.row).cells.at(0).text;
        if (line.empty() || line.front().text == name) continue;
        ++cut;
        const std::optional<std::string> hover = pos.hover_text(20, b.top + 1);
        ASSERT_TRUE(hover.has_value()) << name;
        EXPECT_NE(hover->find(name), std::string::npos) << *hover;
      }
      EXPECT_GT(cut, 0u) << "the demo's longest market name fits at " << w;
    }
  }
}

}  // namespace
}  // namespace qx::fund_ui
