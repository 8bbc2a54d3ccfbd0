#include "scene/flow/scene_dump.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qx::scene {

namespace {

void hex(std::string& o, uint32_t c) {
  char b[12];
  std::snprintf(b, sizeof b, "#%02X%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24);
  o += b;
}

void num(std::string& o, float v) {
  char b[32];
  std::snprintf(b, sizeof b, " %.6g", static_cast<double>(v));
  o += b;
}

template <class T>
bool all_zero(const T& v) {
  static const T kZero{};
  return std::memcmp(&v, &kZero, sizeof v) == 0;
}

}  // namespace

std::string scene_dump(const PanelScene& s) {
  std::string o;
  for (size_t i = 0; i < s.quads.size(); ++i) {
    const Quad& q = s.quads[i];
    if (all_zero(q)) continue;
    o += "Q " + std::to_string(i);
    for (const float v : q.rect) num(o, v);
    o += ' ';
    hex(o, q.color);
    if (q.radius != 0 || q.border_w != 0) {
      num(o, q.radius);
      num(o, q.border_w);
      o += ' ';
      hex(o, q.border_color);
    }
    o += '\n';
  }
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const Line& l = s.lines[i];
    if (all_zero(l)) continue;
    o += "L " + std::to_string(i);
    num(o, l.p0[0]);
    num(o, l.p0[1]);
    num(o, l.p1[0]);
    num(o, l.p1[1]);
    num(o, l.width);
    o += ' ';
    hex(o, l.color);
    o += '\n';
  }
  for (size_t i = 0; i < s.texts.size(); ++i) {
    const TextRun& t = s.texts[i];
    if (t.text_len == 0) continue;
    o += "T " + std::to_string(i);
    num(o, t.pos[0]);
    num(o, t.pos[1]);
    o += ' ';
    hex(o, t.color);
    num(o, t.size_px);
    o += t.align == 0 ? " L" : t.align == 1 ? " C" : " R";
    o += t.font ? " mono \"" : " prop \"";
    o.append(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
    o += "\"\n";
  }
  return o;
}

bool scene_has_nan(const PanelScene& s) {
  // Most slots of a view are hidden, all zero bytes: runs of those are passed over.
  constexpr size_t kRun = 32;
  for (size_t i = 0; i < s.quads.size(); ++i) {
    if (i % kRun == 0 && s.quads.size() - i >= kRun && scene_bytes_zero(&s.quads[i], kRun * sizeof(Quad))) {
      i += kRun - 1;
      continue;
    }
    const Quad& q = s.quads[i];
    if (std::isnan(q.rect[0]) || std::isnan(q.rect[1]) || std::isnan(q.rect[2]) || std::isnan(q.rect[3]) ||
        std::isnan(q.radius) || std::isnan(q.border_w))
      return true;
  }
  for (size_t i = 0; i < s.lines.size(); ++i) {
    if (i % kRun == 0 && s.lines.size() - i >= kRun && scene_bytes_zero(&s.lines[i], kRun * sizeof(Line))) {
      i += kRun - 1;
      continue;
    }
    const Line& l = s.lines[i];
    if (std::isnan(l.p0[0]) || std::isnan(l.p0[1]) || std::isnan(l.p1[0]) || std::isnan(l.p1[1]) || std::isnan(l.width))
      return true;
  }
  for (const TextRun& t : s.texts)
    if (std::isnan(t.pos[0]) || std::isnan(t.pos[1]) || std::isnan(t.size_px)) return true;
  return false;
}

size_t scene_dirty_count(const PanelScene& s) {
  size_t n = 0;
  for (const DirtyRanges* d : {&s.quad_dirty, &s.line_dirty, &s.text_dirty})
    for (const DirtyRange& r : d->ranges) n += r.hi - r.lo;
  return n;
}

}  // namespace qx::scene
