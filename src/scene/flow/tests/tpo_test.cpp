#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/flow/scene_dump.hpp"
#include "scene/flow/tests/flow_fixture.hpp"
#include "scene/flow/tpo.hpp"

namespace qx::scene {
namespace {

using test::TpoFixture;

TEST(TpoGolden, LettersBlocksAndSplit) {
  for (const auto& [file, display] :
       {std::pair{"tpo_letters.txt", TpoDisplay::Letters}, std::pair{"tpo_blocks.txt", TpoDisplay::Blocks}}) {
    TpoFixture f(3);
    f.st.display = display;
    f.st.developing = true;
    f.frame();
    test::expect_golden(file, scene_dump(f.scene));
    EXPECT_FALSE(scene_has_nan(f.scene)) << file;
  }
  TpoFixture sp(2);
  sp.st.display = TpoDisplay::Split;
  sp.st.developing = true;
  sp.split_columns();
  sp.frame();
  test::expect_golden("tpo_split.txt", scene_dump(sp.scene));
  // Only the first column of each session carries its date.
  uint32_t headers = 0;
  for (const TpoColumnSlots& c : sp.st.columns) headers += !sp.text(c.header).empty();
  EXPECT_EQ(headers, 2u);
}

TEST(TpoScene, LettersAndHeaders) {
  char b[2];
  EXPECT_EQ(std::string(b, tpo_letter(0, b)), "A");
  EXPECT_EQ(std::string(b, tpo_letter(25, b)), "Z");
  EXPECT_EQ(std::string(b, tpo_letter(26, b)), "a");
  EXPECT_EQ(std::string(b, tpo_letter(51, b)), "z");
  EXPECT_EQ(std::string(b, tpo_letter(52, b)), "A'");
  EXPECT_EQ(std::string(b, tpo_letter(103, b)), "z'");
  TpoFixture f(2);
  f.frame();
  // 2026-06-09 13:30 UTC, a New York session 09:30-16:00: Tue 09 Jun.
  EXPECT_EQ(f.text(f.st.columns[0].header), "Tue 09 Jun");
  TpoFixture merged(1);
  for (TpoRow& r : merged.rows[0]) r.letters_len = 0;
  merged.frame();
  EXPECT_EQ(merged.text(merged.st.columns[0].header), "All sessions");
}

// Text stays readable: a price label never sits under a level tag, and the
// developing step lines end before their column's "POC", "VAH" and "VAL".
TEST(TpoScene, LevelLabelsAndTagsStayReadable) {
  for (const TpoDisplay display : {TpoDisplay::Letters, TpoDisplay::Blocks}) {
    TpoFixture f(3);
    f.st.display = display;
    f.st.developing = true;
    f.frame();
    const TpoLayout& L = *f.st.cached;
    const float th = L.font_px + 4 * L.scale;
    uint32_t tags = 0;
    for (uint32_t t = 0; t < 3; ++t) {
      if (f.text(L.tag_texts + t).empty()) continue;
      ++tags;
      const float ty = f.scene.texts[L.tag_texts + t].pos[1];
      for (uint32_t j = 0; j < f.st.price_labels; ++j) {
        if (f.text(L.price_texts + j).empty()) continue;
        EXPECT_GE(std::fabs(f.scene.texts[L.price_texts + j].pos[1] - ty), th)
            << f.text(L.price_texts + j) << " under the tag " << f.text(L.tag_texts + t);
      }
    }
    EXPECT_GT(tags, 0u);
    uint32_t labels = 0;
    for (const TpoColumnSlots& c : f.st.columns) {
      for (uint32_t k = 0; k < 3; ++k) {
        const std::string label = f.text(c.labels + k);
        if (label.empty()) continue;
        ++labels;
        const TextRun& t = f.scene.texts[c.labels + k];
        const float right = t.pos[0], left = right - scene_text_width(label, t.size_px, t.font == 1);
        for (uint32_t i = c.dev_lines; i < c.dev_lines + c.dev_count; ++i) {
          const Line& l = f.scene.lines[i];
          if (l.width == 0 || l.p0[1] != l.p1[1]) continue;  // hidden, or a vertical step
          const bool level = std::fabs(l.p0[1] - t.pos[1]) < t.size_px / 2;
          const bool reaches = std::max(l.p0[0], l.p1[0]) > left && std::min(l.p0[0], l.p1[0]) < right;
          EXPECT_FALSE(level && reaches) << "a developing line crosses " << label;
        }
      }
    }
    EXPECT_GT(labels, 0u);
  }
}

TEST(TpoScene, APriceLabelUnderTheHostsButtonIsLeftOut) {
  TpoFixture f(3);
  f.frame();
  test::expect_axis_label_left_out_under_cover(f.scene, f.st.cached->price_texts, 32, [&] { f.frame(); });
}

TEST(TpoScene, HitRowsDescribeTheDrawnRows) {
  TpoFixture f(2);
  f.frame();
  ASSERT_FALSE(f.st.hit_rows.empty());
  const TpoHitRow& h = f.st.hit_rows.front();
  EXPECT_EQ(h.column, 0u);
  EXPECT_EQ(f.st.hit_rows.back().column, 1u);
  EXPECT_LE(h.top, h.y);
  EXPECT_GE(h.bottom, h.y);
  // Each hit row's letters are its own, ascending without repeats.
  for (const TpoHitRow& r : f.st.hit_rows)
    for (uint32_t j = 1; j < r.letters_len; ++j)
      EXPECT_LT(f.st.hover_letters[r.letters_at + j - 1], f.st.hover_letters[r.letters_at + j]);
  EXPECT_FALSE(f.st.outline_rows.empty());
}

// The background and the 32 grid lines go under the profile: the renderer draws
// them before every other quad and line.
TEST(TpoScene, GridLinesLieUnderTheProfile) {
  TpoFixture f(3);
  f.frame();
  EXPECT_EQ(f.scene.under_lines, 32u);
  EXPECT_EQ(f.scene.under_quads, 1u);
  EXPECT_EQ(f.st.cached->bg_quad, 0u);
  EXPECT_EQ(f.st.cached->grid_lines, 0u);
}

TEST(TpoScene, SecondIdenticalFrameLeavesNothingDirty) {
  TpoFixture f(3);
  f.st.developing = true;
  f.frame();
  test::clear_dirty(f.scene);
  f.frame();
  EXPECT_EQ(scene_dirty_count(f.scene), 0u);
}

// With more columns in view than slot groups, the newest sessions stay on screen.
TEST(TpoScene, ManyColumnsKeepTheLiveEdge) {
  TpoFixture f(140, 2400, 400);
  f.st.max_column_pt = 8;
  f.st.axis.spacing = 8;
  f.st.nav.enabled = false;
  f.st.nav.pending = false;
  f.st.axis.offset = 0.15;
  f.frame();
  ASSERT_EQ(f.st.cached->key.columns, 128u);
  ASSERT_FALSE(f.st.visible_seq.empty());
  EXPECT_EQ(f.st.visible_seq.back(), f.profiles.back().seq);
}

TEST(TpoScene, NaNStyleAndExtremesStayFinite) {
  TpoFixture f(2);
  f.style.row_px = std::numeric_limits<float>::quiet_NaN();
  f.style.size_hot_x = std::numeric_limits<float>::quiet_NaN();
  f.rows[0][0].price = std::numeric_limits<int64_t>::min() / 4;
  f.rows[0][1].letters_at = 1u << 30;  // a letter run past the list gives no letters
  // Developing value-area edges at the ends of the 64-bit range, with rows of several ticks.
  f.st.developing = true;
  f.view.row_ticks = 7;
  for (auto& d : f.dev)
    for (TpoDevelopingPoint& p : d) {
      p.va_a = std::numeric_limits<int64_t>::max();
      p.va_b = std::numeric_limits<int64_t>::min();
      p.poc = std::numeric_limits<int64_t>::max();
    }
  f.frame();
  EXPECT_FALSE(scene_has_nan(f.scene));
}

// Squeezed cubes get a fractional width; each letter still sits in the middle of
// the cube that is drawn, whatever the width.
TEST(TpoScene, LettersSitInTheMiddleOfTheirCubes) {
  for (const uint16_t n : {4, 8, 9, 10}) {
    TpoFixture f(1);
    f.st.display = TpoDisplay::Letters;
    f.st.letters = true;
    f.st.show_ib = f.st.show_open_close = false;
    f.letters[0].clear();
    for (TpoRow& r : f.rows[0]) {
      r.letters_at = static_cast<uint32_t>(f.letters[0].size());
      r.letters_len = r.tpo_count = n;
      for (uint16_t k = 0; k < n; ++k) f.letters[0].push_back(k);
    }
    f.frame();
    const TpoLayout& L = *f.st.cached;
    uint32_t letters = 0;
    for (const TpoHitRow& r : f.st.hit_rows) {
      if (r.letters_len == 0) continue;
      for (uint32_t slot = 0; slot < 6144; ++slot) {
        const Quad& q = f.scene.quads[L.cube_quads + slot];
        const TextRun& t = f.scene.texts[L.letter_texts + slot];
        if (t.text_len == 0 || q.rect[1] != r.top) continue;
        EXPECT_FLOAT_EQ(t.pos[0], q.rect[0] + q.rect[2] / 2) << n << " slot " << slot;
        ++letters;
      }
    }
    EXPECT_GT(letters, 0u) << n << " cube width " << f.st.hit_rows.front().cube_w << " c "
                           << f.st.hit_rows.front().bottom - f.st.hit_rows.front().top;
  }
}

// A column asks for the width its cubes need to be square, however narrow it is
// now: squeezed cubes make it ask for more room, not for the room it has.
TEST(TpoScene, SqueezedCubesAskForTheWidthOfSquareOnes) {
  TpoFixture f(1);
  f.st.display = TpoDisplay::Letters;
  f.st.letters = true;
  f.frame();
  const auto pitch = [&] { return f.st.hit_rows.front().pitch; };
  const auto draw_at = [&](double w) {
    f.st.axis.spacing = w;
    f.frame();
    EXPECT_FLOAT_EQ(f.st.column_w, static_cast<float>(w));
    EXPECT_FALSE(f.st.hit_rows.empty());
    return f.st.preferred_w;
  };
  const float wide = draw_at(400);
  const float wide_pitch = pitch();
  const float narrow = draw_at(90);
  EXPECT_LT(pitch(), wide_pitch);  // squeezed
  EXPECT_FLOAT_EQ(narrow, wide);
  EXPECT_GT(narrow, 90.0f);
}

// The developing value-area lines sit on the rows' pixel edges; a row thinner than a
// pixel has none, so the high line takes its row's pixel and the low one the pixel under.
TEST(TpoScene, DevelopingValueAreaLinesOnThinRows) {
  for (const int64_t far : {0, 700, 743, 811, 900, 1207}) {
    const bool thin = far > 0;
    TpoFixture f(1);
    f.st.developing = true;
    const int64_t mid = f.rows[0][8].price;
    if (thin) {
      f.rows[0].insert(f.rows[0].begin(), TpoRow{mid - far, 1, 0, 0});
      f.rows[0].push_back(TpoRow{mid + far / 3, 1, 0, 0});
    }
    f.frame();
    ASSERT_EQ(f.st.px_per_tick < 1, thin);
    const PriceScale& ps = f.st.price_scale;
    const TpoColumnSlots& c = f.st.columns[0];
    const float hi = f.scene.lines[c.dev_lines + 96].p0[1], lo = f.scene.lines[c.dev_lines + 192].p0[1];
    if (thin) {
      EXPECT_FLOAT_EQ(hi, std::floor(price_scale_y(ps, static_cast<double>(mid + 3)))) << far;
      EXPECT_FLOAT_EQ(lo, std::floor(price_scale_y(ps, static_cast<double>(mid - 3))) + 1) << far;
    } else {
      EXPECT_FLOAT_EQ(hi, std::floor(price_scale_y(ps, mid + 3 + 0.5) + 0.5));
      EXPECT_FLOAT_EQ(lo, std::floor(price_scale_y(ps, mid - 3 - 0.5) + 0.5));
    }
  }
}

// The step lines stop short of the right end only where the level labels can stand:
// a column too narrow for labels runs them to its end.
TEST(TpoScene, DevelopingLinesReachTheEndOfANarrowColumn) {
  for (const float max_pt : {80.0f, 200.0f}) {
    TpoFixture f(1);
    f.st.developing = true;
    f.st.max_column_pt = max_pt;
    f.frame();
    const float s = f.st.cached->scale, w = f.st.column_w;
    const float inner = std::max(w - 2 * s, 4.0f) - 2 * s;
    const TpoColumnSlots& c = f.st.columns[0];
    const float x = f.scene.lines[c.dev_lines].p0[0];
    float end = x;
    for (uint32_t i = c.dev_lines; i < c.dev_lines + 96; ++i)
      if (f.scene.lines[i].width > 0) end = std::max(end, f.scene.lines[i].p1[0]);
    if (std::max(w - 2 * s, 4.0f) < 90 * s)
      EXPECT_FLOAT_EQ(end, x + inner) << w;
    else
      EXPECT_LT(end, x + inner) << w;
  }
}

}  // namespace
}  // namespace qx::scene
