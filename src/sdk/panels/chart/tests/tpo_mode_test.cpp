// The profile mode: waiting frame, split display, session length, summaries,
// drawing skipped when nothing changed, and the column-width fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scene/style.hpp"
#include "sdk/panels/chart/tpo_mode.hpp"

namespace qx::sdk {
namespace {

struct Rig {
  core::Instrument inst;
  scene::ChartStyle style;
  scene::TpoSceneState st;
  scene::PanelScene scene;
  TpoModeState mode;
  std::vector<std::vector<scene::TpoRow>> rows;
  std::vector<std::vector<uint16_t>> letters;
  std::vector<scene::TpoProfileRecord> profiles;
  scene::TpoView view;
  Rig(int n, uint16_t periods) {
    inst.id = 3;
    inst.symbol = *core::symbol_from_text("ES");
    inst.session.open = 570;
    inst.session.close = 960;
    style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
    scene.scale = 1;
    scene.size[0] = 900;
    scene.size[1] = 440;
    rows.resize(size_t(n));
    letters.resize(size_t(n));
    for (int d = 0; d < n; ++d) {
      for (int64_t p = 100; p < 110; ++p) {
        const uint32_t at = uint32_t(letters[size_t(d)].size());
        for (uint16_t k = 0; k < periods; ++k)
          if ((p + k) % 2 == 0 || k == 0) letters[size_t(d)].push_back(k);
        const uint32_t len = uint32_t(letters[size_t(d)].size()) - at;
        rows[size_t(d)].push_back({p, len, at, len});
      }
      scene::TpoProfileRecord r;
      r.rows = rows[size_t(d)];
      r.period_letters = letters[size_t(d)];
      r.poc = 104;
      r.open = 99;  // below the profile: clamped into it
      r.seq = d;
      r.start_ns = int64_t(d) * 86'400'000'000'000;
      r.periods = periods;
      profiles.push_back(r);
    }
    view.profiles = profiles;
    view.period_ns = 1'800'000'000'000;
    view.row_ticks = 1;
  }
  void frame(uint64_t identity = 1, bool with_view = true) {
    tpo_mode_scene(mode, st, with_view ? &view : nullptr, identity, inst, style, scene);
  }
};

TEST(TpoMode, SessionMinutesAndHash) {
  EXPECT_EQ(tpo_session_minutes(570, 960), 390);
  EXPECT_EQ(tpo_session_minutes(1080, 1020), 1380);
  EXPECT_EQ(tpo_session_minutes(600, 600), 1440);
  const uint64_t none[1] = {};
  EXPECT_EQ(fnv1a_words({none, 0}), 0xCBF29CE484222325ull);
  const uint64_t one[] = {1};
  EXPECT_EQ(fnv1a_words(one), (0xCBF29CE484222325ull ^ 1) * 0x100000001B3ull);
}

TEST(TpoMode, WaitingFrameIsBuiltOnce) {
  Rig r(1, 1);
  r.frame(1, false);
  ASSERT_TRUE(r.st.cached && r.st.cached->key.waiting);
  const uint32_t slot = r.st.cached->waiting_text;
  const auto& t = r.scene.texts.at(slot);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(r.scene.text_bytes.data()) + t.text_off, t.text_len),
            kTpoWaitingText);
  // In the middle of the panel, in the text colour, no taller than a row, in a 32-byte slot.
  EXPECT_FLOAT_EQ(t.pos[0], 450);
  EXPECT_FLOAT_EQ(t.pos[1], 220);
  EXPECT_EQ(t.color, r.style.text);
  EXPECT_EQ(t.align, 1);
  const float sc = r.style.text_scale > 0 ? r.style.text_scale : 1.0f;
  const float row = std::max(std::round(r.style.row_px * sc), 4.0f);
  EXPECT_FLOAT_EQ(t.size_px, std::min(r.style.font_px * sc, row));
  EXPECT_EQ(r.scene.text_caps.at(slot), 32u);
  const uint64_t v = r.scene.version;
  r.frame(1, false);
  EXPECT_EQ(r.scene.version, v);
  // A profile with no rows waits too.
  r.profiles[0].rows = {};
  r.view.profiles = r.profiles;
  r.frame(2);
  EXPECT_EQ(r.scene.version, v);
  EXPECT_EQ(r.mode.draws, 0u);
}

// The waiting frame is the profile layout's own waiting form, kept in the one layout
// record: the display settings the layout depends on rebuild it, and profile data
// replaces it (and the other way round).
TEST(TpoMode, WaitingFrameIsTheLayoutsWaitingForm) {
  Rig r(1, 2);
  r.frame(1, false);
  ASSERT_TRUE(r.st.cached && r.st.cached->key.waiting);
  EXPECT_EQ(r.st.cached->key.columns, 0u);
  EXPECT_FALSE(scene::tpo_data_layout(r.st)) << "nothing to hit or to draw over while waiting";
  uint64_t v = r.scene.version;
  r.st.developing = true;  // the profile-lines flag
  r.frame(1, false);
  EXPECT_EQ(r.scene.version, ++v);
  r.st.display = scene::TpoDisplay::Split;  // the profile mode
  r.frame(1, false);
  EXPECT_EQ(r.scene.version, ++v);
  r.frame(1, false);
  EXPECT_EQ(r.scene.version, v);
  r.frame(2);
  ASSERT_TRUE(scene::tpo_data_layout(r.st));
  EXPECT_EQ(r.st.cached->key.columns, 2u) << "one column per period in split display";
  EXPECT_EQ(r.st.columns.size(), 2u);
  EXPECT_EQ(r.st.columns[0].dev_count, 3u);
  v = r.scene.version;
  r.frame(3, false);
  ASSERT_TRUE(r.st.cached->key.waiting);
  EXPECT_EQ(r.scene.version, v + 1);
  EXPECT_TRUE(r.st.columns.empty());
}

TEST(TpoMode, SplitDisplayMakesOneColumnPerPeriod) {
  Rig r(1, 5);
  r.st.display = scene::TpoDisplay::Split;
  r.frame();
  ASSERT_EQ(r.mode.work.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(r.mode.work[k].start_ns, int64_t(k) * r.view.period_ns);
    EXPECT_EQ(r.mode.sources[k], 0u);
    for (const auto& row : r.mode.work[k].rows) {
      EXPECT_EQ(row.tpo_count, 1u);
      EXPECT_EQ(r.mode.work[k].period_letters[row.letters_at], k);
    }
  }
  EXPECT_EQ(r.mode.work[0].rows.size(), 10u);  // period 0 is on every row
  EXPECT_EQ(r.mode.work[1].rows.size(), 5u);
  EXPECT_EQ(r.mode.session_ns, r.view.period_ns);
}

TEST(TpoMode, SummariesAndSkippedSteadyFrames) {
  Rig r(3, 4);
  r.frame();
  EXPECT_GE(r.mode.draws, 1u);
  EXPECT_LE(r.mode.draws, 3u);
  EXPECT_EQ(r.mode.session_ns, 390 * 60'000'000'000LL);
  ASSERT_EQ(r.mode.summaries.size(), 3u);
  EXPECT_EQ(r.mode.summaries[0].low, 100);
  EXPECT_EQ(r.mode.summaries[0].high, 109);
  EXPECT_EQ(r.mode.summaries[0].anchor, 100) << "the open below the profile is clamped into it";
  EXPECT_EQ(r.mode.summaries[0].poc, 104);
  // Nothing changed: neither layout nor drawing.
  for (int i = 0; i < 3 && r.mode.draws > 0; ++i) r.frame();
  EXPECT_EQ(r.mode.draws, 0u);
  const uint64_t v = r.scene.version;
  r.frame();
  EXPECT_EQ(r.mode.draws, 0u);
  EXPECT_EQ(r.scene.version, v);
  // A new snapshot draws again without a new layout.
  r.frame(2);
  EXPECT_GE(r.mode.draws, 1u);
  EXPECT_EQ(r.scene.version, v);
  // Only the style changed: a new layout.
  r.style.bg ^= 0x00010101;
  r.frame(2);
  EXPECT_GE(r.mode.draws, 1u);
  EXPECT_NE(r.scene.version, v);
}

// A quiet period with no trades gives an empty column in split display: it is drawn as an
// empty column and has no summary (it has no price to stand at).
TEST(TpoMode, AQuietPeriodInSplitDisplayHasNoSummary) {
  Rig r(1, 3);
  r.letters[0].clear();
  for (auto& row : r.rows[0]) {
    row.letters_at = uint32_t(r.letters[0].size());
    r.letters[0].push_back(0);
    r.letters[0].push_back(2);  // period 1 traded nowhere
    row.letters_len = row.tpo_count = 2;
  }
  r.profiles[0].rows = r.rows[0];
  r.profiles[0].period_letters = r.letters[0];
  r.view.profiles = r.profiles;
  r.st.display = scene::TpoDisplay::Split;
  r.frame();
  ASSERT_EQ(r.mode.work.size(), 3u);
  EXPECT_TRUE(r.mode.work[1].rows.empty());
  ASSERT_EQ(r.mode.summaries.size(), 2u);
  EXPECT_EQ(r.mode.summaries[0].identity, 0);
  EXPECT_EQ(r.mode.summaries[1].identity, 2);
  EXPECT_EQ(r.mode.summaries[1].low, 100);
  EXPECT_EQ(r.mode.summaries[1].high, 109);
}

TEST(TpoMode, AWidthTheUserZoomedToIsKept) {
  Rig r(3, 4);
  for (int i = 0; i < 4; ++i) r.frame();
  const double fitted = r.st.axis.spacing;
  r.st.nav.enabled = false;  // the user zoomed: automatic control is off
  r.st.axis.spacing = fitted + 40;
  r.frame();
  EXPECT_FALSE(r.mode.fit_pending);
  EXPECT_DOUBLE_EQ(r.st.axis.spacing, fitted + 40);
}

// A new look of the profiles (here the cube size) fits the columns to it again even after the
// user zoomed them; setting the same look again leaves the zoomed width alone.
TEST(TpoMode, NewOptionsFitTheColumnsAgain) {
  Rig r(3, 4);
  for (int i = 0; i < 4; ++i) r.frame();
  const double fitted = r.st.axis.spacing;
  r.st.nav.enabled = false;
  r.st.axis.spacing = fitted + 40;
  r.frame();
  ASSERT_DOUBLE_EQ(r.st.axis.spacing, fitted + 40);
  TpoOptions same;
  profile_set_options(r.mode, r.st, same);
  r.frame();
  EXPECT_FALSE(r.mode.fit_pending) << "unchanged options take nothing back from the user";
  EXPECT_DOUBLE_EQ(r.st.axis.spacing, fitted + 40);
  TpoOptions larger;
  larger.cube_size = 2;
  const uint64_t v = r.scene.version;
  profile_set_options(r.mode, r.st, larger);
  EXPECT_EQ(r.st.cube_size, 2);
  EXPECT_TRUE(r.mode.fit_pending);
  EXPECT_DOUBLE_EQ(r.mode.fit_width, fitted + 40) << "the width in use is the fit's starting point";
  r.frame();
  EXPECT_NE(r.scene.version, v) << "the chart is laid out anew";
  EXPECT_GE(r.mode.draws, 2u) << "the width moved and the profiles were drawn again";
  EXPECT_LT(std::fabs(r.st.axis.spacing - fitted), std::fabs(fitted + 40 - fitted));
  EXPECT_TRUE(r.mode.fit_pending);
  EXPECT_DOUBLE_EQ(r.mode.fit_width, r.st.axis.spacing);
}

// Profiles with many letters a row: the fit widens the columns until the cubes are square,
// instead of keeping the width at which they are squeezed.
TEST(TpoMode, TheFitGivesManyLettersSquareCubes) {
  Rig r(2, 26);
  TpoOptions larger;
  larger.cube_size = 2;
  profile_set_options(r.mode, r.st, larger);
  for (int i = 0; i < 4; ++i) r.frame();
  ASSERT_FALSE(r.st.hit_rows.empty());
  const scene::TpoHitRow& row = r.st.hit_rows.front();
  const float c = row.bottom - row.top;
  EXPECT_GT(r.st.axis.spacing, 200.0);
  EXPECT_FLOAT_EQ(row.cube_w, c) << "square cubes, not squeezed ones";
  EXPECT_DOUBLE_EQ(r.st.axis.spacing, r.st.preferred_w);
}

}  // namespace
}  // namespace qx::sdk
