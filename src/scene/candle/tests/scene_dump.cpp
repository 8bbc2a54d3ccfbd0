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
    out.append(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
    out += "\"\n";
  }
  return out;
}

std::string test_file(const std::string& name) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/scene/candle/tests/" + name;
}

std::string golden_compare(const std::string& name, const std::string& dump) {
  const std::string path = test_file("golden/" + name + ".txt");
  const char* update = std::getenv("QX_UPDATE_GOLDEN");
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
  return name + ": differs";
}

}  // namespace qx::scene::testing
