#pragma once
// The scripts of the compiler's corpus (the checker's corpus files, the
// lowering's fuzz seeds and the lowering's own test scripts) and
// what an instance drew and logged, as bytes, for the runs that compare them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "script/lower/tests/testdata.hpp"
#include "strat/outputs.hpp"

namespace qx::strat {

// Everything the instance drew and logged, as bytes.
inline std::string fingerprint(const InstanceOutputs& o) {
  std::ostringstream s;
  auto bits = [&](double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    s << b << ' ';
  };
  for (const auto& series : o.plots)
    for (const PlotPoint& p : series) s << p.key.time << ' ' << p.key.bar_seq << ' ', bits(p.value), s << p.color;
  for (const ColorPoint& c : o.background) s << c.key.time << ' ' << c.color << ';';
  for (const ColorPoint& c : o.candle_colors) s << c.key.time << ' ' << c.color << ';';
  for (const MarkEntry& m : o.marks) s << m.key.time << ' ', bits(m.price), s << m.number << m.count << ';';
  for (const ZoneEntry& z : o.zones) s << z.key.time << ' ', bits(z.low), bits(z.high);
  for (const std::string& l : o.log) s << l << '\n';
  s << o.alerts << ':';
  for (const AlertItem& a : o.alert_items)
    s << a.number << ' ' << a.time << ' ' << a.color << ' ' << a.text_offset << ';';
  s << o.text;
  return s.str();
}

// Every corpus script as (name, source): each folder's files in file name order.
inline std::vector<std::pair<std::string, std::string>> corpus_scripts(const char* root) {
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const char* sub : {"src/script/tests/front/corpus", "src/script/fuzz/corpus_script_lower_fuzz"}) {
    const std::filesystem::path dir = std::filesystem::path(root) / sub;
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    if (!std::filesystem::is_directory(dir)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".vantle") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      scripts.emplace_back(f.filename().string(),
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
  }
  for (const char* set : {"corpus", "flow"}) {
    const auto files = script::testdata::read_corpus(root, set);
    EXPECT_GT(files.size(), 5u) << set << ": no corpus script read";
    for (const auto& f : files) scripts.emplace_back(std::string(set) + "/" + f.name, f.source);
  }
  return scripts;
}

}  // namespace qx::strat
