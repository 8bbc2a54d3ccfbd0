/*
 * Runs a Node script over a Parquet file and sorts its tagged output lines into a ReaderDump that
 * tests compare with what they wrote. The script's failures are reported as test failures and
 * leave the dump empty, so callers check sizes or use at() before reading. bits_text and hex_text
 * put expected values in the script's form.
 */
#include "export/tests/readers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace qx::exporter::test {

namespace {

// Keeps empty fields: "a\t\tb" gives three parts and "" gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return out;
}

// Takes two digits at a time, so the lone "-" that stands for an empty text decodes to "".
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself; 1.0 gives 3ff0000000000000.
std::string bits_text(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
  return buf;
}

std::string hex_text(const std::string& s) {
  if (s.empty()) return "-";
  std::string out;
  char buf[4];
  // A signed char would be sign-extended and print 0xE6 as ffffffe6.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

ReaderDump read_with_outside_readers(const std::string& path) {
  ReaderDump d;
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::filesystem::path script =
      std::filesystem::path(src ? src : QX_EXPORT_SOURCE_ROOT) / "tools/parquet-readers/dump.mjs";
  const std::filesystem::path modules = script.parent_path() / "node_modules";
  if (!std::filesystem::exists(modules / "hyparquet") || !std::filesystem::exists(modules / "@duckdb/node-api")) {
    ADD_FAILURE() << "the Parquet readers are not installed: run npm ci in " << script.parent_path();
    return d;
  }
  // Node's error output joins the text so that the failure message below can show it.
  const std::string cmd = "node '" + script.string() + "' '" + path + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start node";
    return d;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // This is a wait status, not an exit code: exit 1 shows as 256.
  const int status = ::pclose(p);
  if (status != 0) {
    ADD_FAILURE() << "the Parquet readers failed (status " << status << "): " << text.substr(0, 2000);
    return d;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    const std::string tag = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    const auto f = split(rest, '\t');
    if (tag == "hp_meta") {
      d.hp_meta = f;
    } else if (tag == "hp_schema") {
      d.hp_schema.push_back(f);
    } else if (tag == "hp_chunk") {
      d.hp_chunks.push_back(f);
    } else if (tag == "hp_kv") {
      d.hp_kv.emplace_back(unhex(f.at(0)), unhex(f.at(1)));
    } else if (tag == "dk_kv") {
      d.dk_kv.emplace_back(unhex(f.at(0)), unhex(f.at(1)));
    } else if (tag == "dk_type") {
      d.dk_types[f.at(0)] = f.at(1);
    } else if (tag == "dk_schema") {
      d.dk_schema.push_back(f);
    } else if (tag == "dk_meta") {
      d.dk_meta.push_back(f);
    } else if (tag == "hp_col" || tag == "dk_col") {
      auto& cols = tag == "hp_col" ? d.hp_cols : d.dk_cols;
      // Splitting "" would give one empty value, so a column without rows needs its own case.
      cols[f.at(0)] = f.at(1).empty() ? std::vector<std::string>{} : split(f.at(1), ' ');
    }
  }
  return d;
}

}  // namespace qx::exporter::test
