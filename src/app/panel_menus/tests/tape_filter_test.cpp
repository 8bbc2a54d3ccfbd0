// The tape's filter controls: the size and value rules over the Part's cases and
// 100,000 seeded texts each against a decimal reference (tape_model.py), the
// reading rules and summary, and the controls pressed by label in ImGui without
// a renderer, each press compared with the patch written out here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/panel_menus/tape_filter.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;

TEST(TapeFilter, SizeAndValueRules) {
  const std::pair<const char*, int64_t> sizes[] = {
      {"0.5", 50000000},
      {"1.2345678900", 123456789},
      {"1.234567891", 0},
      {"5.", 500000000},
      {".5", 50000000},
      {"1,500", 0},
      {"1,5", 0},
      {"0.000,000,01", 0},
      {",", 0},
      {"-1", 0},
      {"+", 0},
      {"abc", 0},
      {"", 0},
      {" 2 ", 200000000},
      // Pasted with no-break, ideographic or narrow no-break spaces at its ends (\u
      // takes four digits: "\u00A00.5" is a no-break space, then 0.5).
      {"\u00A00.5\u3000", 50000000},
      {"\u202F2\u00A0", 200000000},
      {"1\u00A05", 0},
      {".", 0},
      {"1.2.3", 0},
      {"+3", 300000000},
      {"0", 0},
      {"0.00000001", 1},
      {"92233720368.54775807", 9223372036854775807},
      {"92233720368.54775808", 0},
      {"184467440737.09551616", 0},
  };
  for (const auto& [text, n] : sizes) EXPECT_EQ(tape_size_from_text(text, 8), n) << text;
  EXPECT_EQ(tape_size_from_text("7", 0), 7);
  EXPECT_EQ(tape_size_from_text("7", 19), 0);
  const std::pair<const char*, int64_t> values[] = {
      {"1,250", 1250},
      {" +1250 ", 1250},
      {"\u00A01,250\u202F", 1250},
      {"\u3000+1250\u2003", 1250},
      {"1\u00A0250", 0},
      {"-5", 0},
      {"12a", 0},
      {"9223372036854775808", 0},
      {"9,223,372,036,854,775,807", 9223372036854775807},
      {"", 0},
      {"+", 0},
      {"0", 0},
  };
  for (const auto& [text, n] : values) EXPECT_EQ(tape_value_from_text(text), n) << text;
}

std::string unhex(const std::string& h) {
  if (h == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

TEST(TapeFilter, RulesMatchADecimalReference) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string model = std::string(src ? src : "../..") + "/src/app/panel_menus/tests/tape_model.py";
  const auto out = std::filesystem::temp_directory_path() / ("qx_tape_" + std::to_string(::getpid()) + ".txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + model + "' 34 100000 '" + out.string() + "'").c_str()), 0) << model;
  std::ifstream f(out);
  std::string tag, hex;
  int exp = 0;
  long long want = 0;
  size_t cases = 0, nonzero = 0, failures = 0;
  while (f >> tag >> hex >> exp >> want && failures < 20) {
    ++cases;
    nonzero += want != 0;
    const std::string text = unhex(hex);
    const int64_t got = tag == "S" ? tape_size_from_text(text, uint8_t(exp)) : tape_value_from_text(text);
    if (got != want) {
      ++failures;
      ADD_FAILURE() << tag << " '" << text << "' at " << exp << ": " << got << ", the reference " << want;
    }
  }
  std::filesystem::remove(out);
  EXPECT_EQ(cases, 200000u);
  EXPECT_GT(nonzero, 30000u) << "the seeded texts reach the accepting paths";
}

TEST(TapeFilter, ReadingRulesAndSummary) {
  const TapeFilters a =
      read_tape_filters(J(R"({"aggressor":"sell","min_qty":50000000,"min_notional":1000,"large_only":true})"));
  EXPECT_EQ(tape_filter_summary(a, 8), "sells only, size \xE2\x89\xA5 0.5, value \xE2\x89\xA5 1000, large only");
  const TapeFilters b = read_tape_filters(J(R"({"aggressor":5,"min_qty":2.5,"min_notional":3e3,"large_only":1})"));
  EXPECT_EQ(b.aggressor, "all");
  EXPECT_EQ(b.min_qty, 0);
  EXPECT_EQ(b.min_notional, 3000);
  EXPECT_FALSE(b.large_only);
  EXPECT_EQ(read_tape_filters(J(R"({"min_qty":1e19})")).min_qty, 0);
  EXPECT_EQ(tape_filter_summary(read_tape_filters(J(R"({"aggressor":"both"})")), 8), "");
  EXPECT_EQ(tape_fixed_text(500000000, 8), "5");
  EXPECT_EQ(tape_fixed_text(123, 0), "123");
}

struct Strip {
  core::JsonValue settings = core::JsonValue::object();
  std::optional<uint8_t> qty_exp = 8;
  TapeFieldBuffers sizes, values;
  std::vector<UiAction> queue, seen;
  test::MenuFrames f{1600, 400};
  Strip() {
    f.before = [this] { queue.clear(); };
    f.draw = [this] { tape_filter_menu({5, &settings, qty_exp, &sizes, &values, 0xFFFFAA33}, queue); };
  }
  std::string click(std::string_view label) {
    seen.clear();
    f.click(label, [this] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    return text_of(seen);
  }
  // Clicks into a field, then on an empty spot: what leaving it queued.
  std::string leave(std::string_view field) {
    std::string into = click(field);
    seen.clear();
    for (bool down : {false, true, false}) {
      f.frame(1500, 390, down);
      seen.insert(seen.end(), queue.begin(), queue.end());
    }
    return into + text_of(seen);
  }
  static std::string text_of(const std::vector<UiAction>& actions) {
    std::string out;
    for (const UiAction& a : actions) out += core::json_to_string(a.patch);
    return out;
  }
};

// The vertices of the frame drawn in `c`.
std::vector<ImDrawVert> vertices_in(uint32_t c) {
  std::vector<ImDrawVert> out;
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == c) out.push_back(v);
  return out;
}

TEST(TapeFilter, TheSidesAndTheFieldsArePartedByASeparatorLine) {
  Strip s;
  s.f.idle();
  const ControlRect* sells = s.f.find("Sells");
  const ControlRect* size = s.f.find("Smallest size");
  ASSERT_TRUE(sells && size);
  // Between the two (the host window's border has the same colour).
  size_t between = 0;
  for (const ImDrawVert& v : vertices_in(ImGui::GetColorU32(ImGuiCol_Separator)))
    between += v.pos.x > sells->x1 && v.pos.x < size->x0 && v.pos.y >= sells->y0 - 4 && v.pos.y <= sells->y1 + 4;
  EXPECT_GT(between, 0u) << "the toolkit's vertical separator";
  EXPECT_TRUE(vertices_in(ImGui::GetColorU32(ImGuiCol_TextDisabled)).empty()) << "no greyed bar glyph in its place";
}

TEST(TapeFilter, ControlsQueueTheirPatches) {
  Strip s;
  s.settings = J(R"({"aggressor":"sell","min_qty":50000000,"min_notional":1000,"large_only":true})");
  s.f.idle();
  ASSERT_EQ(s.sizes.size(), 1u);
  EXPECT_EQ(s.sizes[0].second, "0.5");
  EXPECT_EQ(s.values[0].second, "1000");
  EXPECT_TRUE(s.f.find("Clear filters"));
  EXPECT_EQ(s.click("All trades"), R"({"aggressor":"all"})");
  EXPECT_EQ(s.click("Sells"), R"({"aggressor":"sell"})") << "also when already chosen";
  EXPECT_EQ(s.click("Large only"), R"({"large_only":false})");
  // Leaving a field queues its parsed value when it differs from the stored one.
  s.sizes[0].second = "abc";
  EXPECT_EQ(s.leave("Smallest size"), R"({"min_qty":0})");
  s.values[0].second = "1,000";
  EXPECT_EQ(s.leave("Smallest value"), "") << "the same value queues nothing";
  s.values[0].second = " +2500 ";
  EXPECT_EQ(s.leave("Smallest value"), R"({"min_notional":2500})");
  EXPECT_EQ(s.click("Clear filters"), R"({"aggressor":"all","min_qty":0,"min_notional":0,"large_only":false})");
  EXPECT_EQ(s.sizes[0].second, "0");
  EXPECT_EQ(s.values[0].second, "0");
  // Nothing filters: no summary and no Clear; the buffers keep what they hold.
  s.settings = J(R"({"aggressor":"both"})");
  s.f.idle();
  EXPECT_FALSE(s.f.find("Clear filters"));
  // Before the instrument is known the size field takes nothing.
  s.qty_exp.reset();
  s.f.idle();
  ASSERT_TRUE(s.f.find("Smallest size"));
  EXPECT_FALSE(s.f.find("Smallest size")->enabled);
}

}  // namespace
}  // namespace qx::app
