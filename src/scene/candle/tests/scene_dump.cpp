/*
 * Turns a built scene into text that can be compared line by line with a stored file, and supplies
 * the fixed inputs that chart tests build scenes from. The dump walks quads, then lines, then
 * texts, and leaves out empty slots. The comparison locates its file through the environment and
 * either rewrites it or reports where the two texts part.
 */
#include "scene_dump.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qx::scene::testing {

std::string scene_dump(const PanelScene& s) {
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "size %.1f x %.1f under %u lines %u quads\n", s.size[0], s.size[1], s.under_lines,
                s.under_quads);
  out += buf;
  const Quad zq{};
  for (size_t i = 0; i < s.quads.size(); ++i) {
    const Quad& q = s.quads[i];
    // Skipped slots still count in i, so the printed number is the slot's real index. One nonzero
    // byte is enough to print a quad, even one of zero size.
    if (std::memcmp(&q, &zq, sizeof q) == 0) continue;
    std::snprintf(buf, sizeof buf, "Q%zu %.2f %.2f %.2f %.2f #%08x r%.2f b%.2f #%08x\n", i, q.rect[0], q.rect[1],
                  q.rect[2], q.rect[3], q.color, q.radius, q.border_w, q.border_color);
    out += buf;
  }
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const Line& l = s.lines[i];
    if (l.width == 0 && l.color == 0) continue;
    std::snprintf(buf, sizeof buf, "L%zu %.2f %.2f %.2f %.2f w%.2f #%08x\n", i, l.p0[0], l.p0[1], l.p1[0], l.p1[1],
                  l.width, l.color);
    out += buf;
  }
  for (size_t i = 0; i < s.texts.size(); ++i) {
    const TextRun& t = s.texts[i];
    if (t.text_len == 0) continue;
    std::snprintf(buf, sizeof buf, "T%zu %.2f %.2f #%08x %.2f a%u m%u ", i, t.pos[0], t.pos[1], t.color, t.size_px,
                  t.align, t.font);
    out += buf;
    out += "\"";
    // Appended straight from the shared byte buffer by offset and length, so a long text is not
    // cut at the size of buf.
    out.append(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
    out += "\"\n";
  }
  return out;
}

// The slot is not range-checked: it must be below s.texts.size().
std::string text_of(const PanelScene& s, uint32_t slot) {
  const TextRun& t = s.texts[slot];
  return std::string(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
}

CandleChartState candle_state(float w, float h, double spacing, double offset) {
  CandleChartState st;
  st.width = w;
  st.height = h;
  st.view.spacing = spacing;
  st.view.min_spacing = 2;
  st.view.offset = offset;
  st.sub_pane_px = 100;
  return st;
}

core::Instrument cents_instrument() {
  core::Instrument i;
  i.price_exp = 2;
  return i;
}

ChartStyle first_theme_style() {
  return chart_style_from_theme(builtin_themes()[0], false);
}

CandleChartInput candle_ready(const std::vector<CandleBar>& bars) {
  CandleChartInput in;
  in.status = kCandleReady;
  in.bars = bars;
  // back() needs a bar, so an empty list gives no last price and a clock of 0.
  in.last_price = bars.empty() ? std::nullopt : std::optional<int64_t>(bars.back().close);
  in.clock_data_ns = bars.empty() ? 0 : bars.back().end_ns;
  in.clock_speed = 0;
  return in;
}

std::string test_file(const std::string& name) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/scene/candle/tests/" + name;
}

std::string golden_compare(const std::string& name, const std::string& dump) {
  const std::string path = test_file("golden/" + name + ".txt");
  const char* update = std::getenv("QX_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file; this path compares nothing and reports no
  // difference.
  if (update && std::string(update) == "1") {
    std::ofstream(path) << dump;
    return {};
  }
  std::ifstream f(path);
  if (!f) return "missing golden file " + path + " (run with QX_UPDATE_GOLDEN=1 to write it)";
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string want = ss.str();
  if (want == dump) return {};
  std::istringstream a(want), b(dump);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) break;
    if (la != lb || ga != gb)
      return name + " line " + std::to_string(line) + ": golden \"" + (ga ? la : "<end>") + "\" got \"" +
             (gb ? lb : "<end>") + "\"";
  }
  // Reached when the texts differ only in the final newline, as "a" and "a\n", which getline
  // splits alike.
  return name + ": differs";
}

}  // namespace qx::scene::testing
