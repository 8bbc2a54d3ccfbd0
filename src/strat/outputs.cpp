#include "strat/outputs.hpp"

#include <algorithm>

namespace qx::strat {
namespace {

template <class Point, class Set>
void series_put(std::vector<Point>& s, const OutputKey& key, bool append_allowed, Set set) {
  if (s.empty() || s.back().key < key) {
    if (!append_allowed) return;
    Point p{};
    p.key = key;
    set(p);
    s.push_back(p);
    return;
  }
  if (s.back().key == key) {
    set(s.back());
    return;
  }
  auto it = std::lower_bound(s.begin(), s.end(), key, [](const Point& p, const OutputKey& k) { return p.key < k; });
  if (it != s.end() && it->key == key) {
    set(*it);
    return;
  }
  Point p{};
  p.key = key;
  set(p);
  s.insert(it, p);
}

}  // namespace

void plot_series_put(std::vector<PlotPoint>& series, const OutputKey& key, double value, uint32_t color) {
  series_put(series, key, true, [&](PlotPoint& p) {
    p.value = value;
    p.color = color;
  });
}

void color_series_put(std::vector<ColorPoint>& series, const OutputKey& key, uint32_t color) {
  series_put(series, key, color != 0, [&](ColorPoint& p) { p.color = color; });
}

void marks_insert(InstanceOutputs& out, const MarkEntry& mark) {
  auto& m = out.marks;
  if (m.empty() || !(mark.key < m.back().key)) {
    m.push_back(mark);
  } else {
    auto it = std::upper_bound(m.begin(), m.end(), mark.key,
                               [](const OutputKey& k, const MarkEntry& e) { return k < e.key; });
    m.insert(it, mark);
  }
  if (m.size() > kMaxMarks) {
    uint64_t dropped = 0;
    while (m.size() > kMaxMarks) {
      out.dead_text_bytes += m.front().text_length;
      m.pop_front();
      dropped++;
    }
    if (out.dropped_marks == 0)
      strat_log_append(out, "more than " + std::to_string(kMaxMarks) + " marks: the oldest are no longer drawn");
    out.dropped_marks += dropped;
  }
  out.changes++;
}

void retract_bar_outputs(InstanceOutputs& out, const OutputKey& key) {
  uint64_t s = 0, z = 0;
  bool removed = false;
  auto& m = out.marks;
  // Marks at or after the key sit at the end; only those can belong to this bar.
  auto first = m.end();
  while (first != m.begin() && !(std::prev(first)->key < key)) --first;
  auto keep =
      std::stable_partition(first, m.end(), [&](const MarkEntry& e) { return !(e.key == key && (e.retract & 1)); });
  for (auto it = keep; it != m.end(); ++it) s += it->text_length;
  removed |= keep != m.end();
  m.erase(keep, m.end());
  std::erase_if(out.zones, [&](const ZoneEntry& e) {
    bool gone = e.final == 0 && e.key == key;
    if (gone) z += e.text_length;
    return gone;
  });
  std::erase_if(out.ladders, [&](const LadderEntry& e) {
    if (e.rerun) {
      s += e.text_length;
      removed = true;
    }
    return e.rerun;
  });
  out.dead_text_bytes += s + z;
  if (removed || z != 0) out.changes++;
}

void strat_log_append(InstanceOutputs& out, std::string line) {
  if (line.rfind("ALERT: ", 0) == 0) out.alerts++;
  out.log.push_back(std::move(line));
  while (out.log.size() > kLogLines) out.log.pop_front();
  out.changes++;
}

}  // namespace qx::strat
