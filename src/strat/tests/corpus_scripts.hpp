#pragma once
// The scripts of the compiler's corpus (the checker's corpus files, the
// lowering's fuzz seeds and the script tables of the lowering's own tests) and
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

// The scripts of a `kCorpus` table in a test source, read from its C string
// literals (adjacent literals joined; an entry ends at a comma or brace).
inline std::vector<std::pair<std::string, std::string>> table_scripts(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = text.find("kCorpus[] = {");
  if (i == std::string::npos) return out;
  const size_t end = text.find("\n};", i);
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
    const size_t q = cur.find('"'), q2 = cur.find('"', q + 1);
    const std::string name = q2 == std::string::npos ? std::to_string(out.size()) : cur.substr(q + 1, q2 - q - 1);
    out.emplace_back(file.filename().string() + ":" + name, cur);
    cur.clear();
  };
  for (i += 13; i < end; i++) {
    const char c = text[i];
    if (c == '/' && text[i + 1] == '/') {
      i = text.find('\n', i);
    } else if (c == '"') {
      for (i++; text[i] != '"'; i++) {
        if (text[i] != '\\') {
          cur += text[i];
          continue;
        }
        const char e = text[++i];
        cur += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
    } else if (c == ',' || c == '}') {
      flush();
    }
  }
  flush();
  return out;
}

// Every corpus script as (name, source): the files in file name order, then the tables.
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
  for (const char* test : {"corpus_test.cpp", "flow_test.cpp"}) {
    auto table = table_scripts(std::filesystem::path(root) / "src/script/lower/tests" / test);
    EXPECT_GT(table.size(), 5u) << test << ": no script table read";
    scripts.insert(scripts.end(), table.begin(), table.end());
  }
  return scripts;
}

}  // namespace qx::strat
