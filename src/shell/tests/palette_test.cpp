/*
 * Checks the palette's fuzzy scorer and ranking against a second, slow implementation kept beside
 * the tests. our_score runs the real tokenizer and scorer, while ref_score lower-cases the text,
 * marks its word starts and tries every placement; the two must agree on fixed examples and on
 * random strings. The ranking test then builds its expected hit list from ref_score and compares
 * it with palette_rank over a built index. Random data comes from fixed seeds, so a failure
 * repeats from run to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "shell/commands.hpp"

namespace qx::shell {
namespace {

// Reference scorer written from the definition: the best over every way of
// placing the query's letters in order in the text, where a first letter scores
// 63 at a word start and 3 elsewhere, a letter right after the previous one 31
// (63 at a word start), and a letter after g skipped ones 63 - g at a word
// start, 3 - g elsewhere. Exhaustive recursion, ASCII only.
struct RefScorer {
  // walk compares bytes exactly, so q and t must both be lower-cased beforehand, and w needs one
  // flag for each byte of t.
  std::string q, t;
  std::vector<bool> w;
  // Long gaps can push a sum below zero, so any, not best, tells a match from no match. Starting
  // at -1 loses nothing, because ref_score turns every negative total into 0.
  long best = -1;
  bool any = false;
  void walk(size_t i, size_t prev, long sum) {
    if (i == q.size()) {
      any = true;
      best = std::max(best, sum);
      return;
    }
    // prev has no meaning for the first letter, which may sit anywhere; later letters must come
    // after it.
    for (size_t k = i == 0 ? 0 : prev + 1; k < t.size(); ++k) {
      if (t[k] != q[i]) continue;
      long s;
      if (i == 0)
        s = w[k] ? 63 : 3;
      else if (k == prev + 1)
        s = w[k] ? 63 : 31;
      else
        s = (w[k] ? 63 : 3) - static_cast<long>(k - prev - 1);
      walk(i + 1, k, sum + s);
    }
  }
};

// Needs the text in its original case: the T of "FooTest" follows a lower-case letter and so
// starts a word, which lower-casing would hide. A capital after another capital or after a digit
// is not a start.
std::vector<bool> ref_starts(const std::string& text) {
  std::vector<bool> w(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0) {
      w[i] = true;
      continue;
    }
    const char p = text[i - 1], c = text[i];
    w[i] = !std::isalnum(static_cast<unsigned char>(p)) ||
           (std::islower(static_cast<unsigned char>(p)) && std::isupper(static_cast<unsigned char>(c)));
  }
  return w;
}

std::optional<uint32_t> ref_score(std::string q, const std::string& text) {
  std::string low;
  for (char c : text) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::erase(q, ' ');
  for (char& c : q) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (q.empty()) return 0u;
  RefScorer r{q, low, ref_starts(text)};
  r.walk(0, 0, 0);
  if (!r.any) return std::nullopt;
  // Adding 3 before the shift rounds a quarter of the sum up: 65 gives 68 >> 2 = 17. A total below
  // zero becomes 0, which is still a match, unlike nullopt.
  return static_cast<uint32_t>(std::max(0L, (r.best + 3) >> 2));
}

// The tokenizer also reports the query's word starts in qs, but only those of the text take part
// in the score.
std::optional<uint32_t> our_score(std::string_view q, std::string_view text) {
  std::vector<uint32_t> qc, tc;
  std::vector<uint8_t> qs, ts;
  palette_tokenize(q, qc, qs);
  palette_tokenize(text, tc, ts);
  return fuzzy_text_score(qc, tc, ts);
}

TEST(Palette, ScoresOfTheExamples) {
  // S gives 63 and the l of "layout", a word start after 4 skipped letters, gives 59: (122 + 3) >>
  // 2 = 31. In "Close panel" the s gives 3 and the last l 3 - 6 = -3, so the score is 0 and not
  // nullopt.
  EXPECT_EQ(our_score("sl", "Save layout"), 31u);
  EXPECT_EQ(our_score("sl", "Split right"), 17u);
  EXPECT_EQ(our_score("sl", "Close panel"), 0u);
  EXPECT_EQ(our_score("save", "Save layout"), 39u);
  EXPECT_EQ(our_score("ft", "FooTest"), 31u);
  EXPECT_EQ(our_score("ft", "footest"), 16u);
  EXPECT_EQ(our_score("tsave", "Save layout"), std::nullopt);
  for (auto [q, t] : {std::pair{"sl", "Save layout"},
                      {"sl", "Split right"},
                      {"sl", "Close panel"},
                      {"save", "Save layout"},
                      {"ft", "FooTest"},
                      {"ft", "footest"}})
    EXPECT_EQ(ref_score(q, t), our_score(q, t)) << q << " / " << t;
}

TEST(Palette, ScorerAgreesWithExhaustiveReference) {
  std::mt19937_64 rng(7);
  const std::string alphabet = "abcAB _.x1";
  for (int n = 0; n < 4000; ++n) {
    std::string t, q;
    // Texts of 1 to 14 letters and queries of 1 to 4 keep the recursion cheap: at most 1001
    // complete placements.
    for (size_t i = 1 + rng() % 14; i > 0; --i) t += alphabet[rng() % alphabet.size()];
    for (size_t i = 1 + rng() % 4; i > 0; --i) q += "abcx1"[rng() % 5];
    EXPECT_EQ(our_score(q, t), ref_score(q, t)) << "q=" << q << " t=" << t;
  }
}

TEST(Palette, CommandItemsAndRanking) {
  const auto items = command_palette_items();
  // The count is exact, so adding or removing a palette command means changing it here.
  ASSERT_EQ(items.size(), 147u);
  EXPECT_EQ(items[0].search, "layout.save File/Save layout Ctrl+S");
  const auto buy = std::find_if(items.begin(), items.end(), [](const PaletteItem& i) { return i.id == "trade.buy"; });
  EXPECT_EQ(buy->search, "trade.buy Trade/Buy Ctrl+Alt+B market order long");
  const PaletteIndex ix = palette_index_build(items);
  // The same vector serves every call; the size checks below hold only if palette_rank replaces
  // the earlier hits instead of adding to them.
  std::vector<PaletteHit> hits;
  palette_rank(ix, "sl", 14, PaletteKind::All, hits);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(ix.items[hits[0].item].label, "Save layout");
  EXPECT_EQ(hits[0].score, 31u);
  palette_rank(ix, "long", 14, PaletteKind::All, hits);
  EXPECT_TRUE(
      std::any_of(hits.begin(), hits.end(), [&](const PaletteHit& h) { return ix.items[h.item].id == "trade.buy"; }));
  // Found only through its search text: half that text's score.
  palette_rank(ix, "tsave", 400, PaletteKind::All, hits);
  const auto save =
      std::find_if(hits.begin(), hits.end(), [&](const PaletteHit& h) { return ix.items[h.item].id == "layout.save"; });
  ASSERT_NE(save, hits.end());
  // The t of "layout" gives 3, the s after the dot 62 and "ave" 93: (158 + 3) >> 2 = 40, halved to
  // 20.
  EXPECT_EQ(save->score, *our_score("tsave", "layout.save File/Save layout Ctrl+S") / 2);
  // Empty query: every item with score 0, shortest labels first.
  palette_rank(ix, "  ", 3, PaletteKind::All, hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(ix.items[hits[0].item].label, "Buy");
  EXPECT_EQ(ix.items[hits[1].item].label, "Ray");
  EXPECT_EQ(ix.items[hits[2].item].label, "Quit");
  palette_rank(ix, "", 0, PaletteKind::All, hits);
  EXPECT_TRUE(hits.empty());
  // The items are all commands, so the kind filter leaves nothing although "s" matches many
  // labels.
  palette_rank(ix, "s", 14, PaletteKind::Setting, hits);
  EXPECT_TRUE(hits.empty());
}

TEST(Palette, RankingMatchesFullSortOverRandomItems) {
  std::mt19937_64 rng(11);
  const std::vector<std::string> words = {"save", "layout", "Split", "right", "chart", "Delta",
                                          "buy",  "sell",   "tape",  "DOM",   "zoom",  "FooTest"};
  std::vector<PaletteItem> items;
  for (int i = 0; i < 400; ++i) {
    PaletteItem it;
    for (size_t k = 1 + rng() % 3; k > 0; --k) it.label += (it.label.empty() ? "" : " ") + words[rng() % words.size()];
    for (size_t k = rng() % 4; k > 0; --k) it.search += (it.search.empty() ? "" : " ") + words[rng() % words.size()];
    it.kind = static_cast<PaletteKind>(rng() % 4);
    items.push_back(it);
  }
  // Reference order: label length, lower-cased label, label, position.
  std::vector<size_t> pos(items.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
    const auto &la = items[a].label, &lb = items[b].label;
    if (la.size() != lb.size()) return la.size() < lb.size();
    if (lower(la) != lower(lb)) return lower(la) < lower(lb);
    return la < lb;
  });
  // Turns the sorted positions round: pos maps rank to item, order maps item to rank. With pos =
  // {2, 0, 1}, order is {1, 2, 0}.
  std::vector<uint32_t> order(items.size());
  for (size_t r = 0; r < pos.size(); ++r) order[pos[r]] = static_cast<uint32_t>(r);
  const PaletteIndex ix = palette_index_build(items);
  EXPECT_EQ(ix.order, order);
  for (std::string q : {"s", "sl", "save", "dt", "zm", "ft", "bs", "chart", "lay out", "xyz", ""}) {
    for (PaletteKind kind : {PaletteKind::All, PaletteKind::Setting}) {
      std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> all;  // (-score, order, item)
      for (size_t i = 0; i < items.size(); ++i) {
        if (kind != PaletteKind::All && items[i].kind != kind) continue;
        auto s1 = ref_score(q, items[i].label);
        auto s2 = ref_score(q, items[i].search);
        if (!s1 && !s2) continue;
        // A field that does not match counts as 0; the item drops out only when both fail. Scores
        // of 31 for the label and 40 for the search text give max(31, 20) = 31.
        const uint32_t s = std::max(s1.value_or(0), s2 ? *s2 / 2 : 0);
        // The complement makes an ascending sort put high scores first, since ~31 is less than
        // ~17; equal scores fall back to the rank in order.
        all.emplace_back(~s, order[i], i);
      }
      std::sort(all.begin(), all.end());
      std::vector<PaletteHit> want;
      for (size_t k = 0; k < all.size() && k < 14; ++k) want.push_back({~std::get<0>(all[k]), std::get<2>(all[k])});
      std::vector<PaletteHit> got;
      palette_rank(ix, q, 14, kind, got);
      EXPECT_EQ(got, want) << "query " << q;
    }
  }
}

}  // namespace
}  // namespace qx::shell
