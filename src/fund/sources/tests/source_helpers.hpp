/*
 * Turns stored fixtures into answers and checks the batch a source parses from them. A test wraps
 * a fixture in an answer, parses it next to a request, and checks the batch either as a text dump
 * against a golden file or field by field against the output of a Python reference script. Panels
 * and OnScreen change shared state for the length of a scope and must be held in a named variable,
 * since a temporary would undo the change at once.
 */
#pragma once
// Shared pieces of the sources' tests: fixtures, golden event dumps and answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fund.hpp"
#include "core/json.hpp"
#include "fund/shared.hpp"
#include "fund/source.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund::test {

inline std::string data_path(const std::string& rel) {
  return tool("src/fund/sources/tests/data/" + rel);
}

inline std::string read_data(const std::string& rel) {
  std::ifstream in(data_path(rel), std::ios::binary);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; after a missing
  // file the test is marked failed and goes on with an empty string.
  EXPECT_TRUE(in) << "missing fixture " << rel;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares a dump with its golden file under tests/data; QX_UPDATE_GOLDEN=1 rewrites the
// file instead (a deliberate step, looked at before committing).
inline void expect_golden(const std::string& rel, const std::string& got) {
  const std::string path = data_path(rel);
  // The variable only has to be set: an empty value or 0 turns rewriting on as well, and nothing
  // is compared in that run.
  if (std::getenv("QX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT leaves only this helper; the calling test carries on with its next line.
  ASSERT_TRUE(in) << "missing golden file " << path << " (run once with QX_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), got) << "golden " << rel << " differs";
}

inline std::string json_text(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters and go out
  // unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One JSON line per event of a batch: every field, then its title and link.
inline std::string dump_batch(const core::FundBatch& b) {
  std::string out;
  for (const core::FundEvent& e : b.events) {
    std::ostringstream o;
    // The int() casts make byte-sized fields print as numbers instead of characters, and strnlen
    // stops at three letters in case no terminator follows them. The link starts where the title
    // ends, at text_off + title_len.
    o << "{\"time_ns\":" << e.time_ns << ",\"fetched_ns\":" << e.fetched_ns << ",\"published_ns\":" << e.published_ns
      << ",\"id\":" << e.id << ",\"actual\":" << e.actual << ",\"expected\":" << e.expected
      << ",\"before\":" << e.before << ",\"revised_before\":" << e.revised_before
      << ",\"subject_key\":" << e.subject_key << ",\"subject_key2\":" << e.subject_key2 << ",\"country\":" << e.country
      << ",\"currency\":" << json_text(std::string_view(e.currency, strnlen(e.currency, 3)))
      << ",\"source\":" << int(e.source) << ",\"kind\":" << int(e.kind) << ",\"importance\":" << int(e.importance)
      << ",\"time_state\":" << int(e.time_state) << ",\"subject_kind\":" << int(e.subject_kind)
      << ",\"unit\":" << int(e.unit) << ",\"exp10\":" << int(e.exp10) << ",\"flags\":" << e.flags
      << ",\"revision\":" << e.revision << ",\"series\":" << e.series << ",\"known_ns\":" << e.known_ns
      << ",\"value_sources\":[" << int(e.value_sources[0]) << "," << int(e.value_sources[1]) << ","
      << int(e.value_sources[2]) << "," << int(e.value_sources[3])
      << "],\"title\":" << json_text(std::string_view(b.text).substr(e.text_off, e.title_len))
      << ",\"link\":" << json_text(std::string_view(b.text).substr(e.text_off + e.title_len, e.link_len))
      << ",\"body\":" << json_text(std::string_view(b.body).substr(e.body_off, e.body_len)) << "}\n";
    out += o.str();
  }
  return out;
}

// Sets the open panels for one test and puts the old ones back.
struct Panels {
  // exchange returns the bits it replaces, which the destructor stores again; nested objects
  // therefore unwind in the right order.
  explicit Panels(uint32_t bits) : old(fund_wanted_kinds().exchange(bits)) {}
  ~Panels() { fund_wanted_kinds().store(old); }
  uint32_t old;
};

// Publishes the assets on screen for one test and clears them after.
struct OnScreen {
  explicit OnScreen(const std::vector<std::string>& names) { fund_watch_publish(fund_watch_assets(), names); }
  // Publishes an empty list and does not bring back an earlier one, so an inner object also clears
  // the names of an outer one.
  ~OnScreen() { fund_watch_publish(fund_watch_assets(), {}); }
};

// UTC civil time to ns.
inline int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  // std::tm counts months from 0 and years from 1900: utc(2026, 1, 13) fills in month 0 and year
  // 126.
  const std::tm tm{ss, mm, hh, d, m - 1, y - 1900};
  std::tm copy = tm;
  return static_cast<int64_t>(timegm(&copy)) * 1'000'000'000;
}

// A GET of the address.
inline FundRequest get(const std::string& url) {
  FundRequest r;
  r.url = url;
  return r;
}

// The title of the batch's event i.
inline std::string title_of(const core::FundBatch& b, size_t i) {
  return std::string(std::string_view(b.text).substr(b.events[i].text_off, b.events[i].title_len));
}

// An answer with status 200 and the body.
inline FundResponse answer(std::string body, int64_t at_ns = 0) {
  FundResponse r;
  r.status = 200;
  r.body = std::move(body);
  r.received_ns = at_ns;
  return r;
}

// The reference's events for a fixture, compared field by field with ours.
inline void expect_reference(const std::string& slug, const std::string& fixture, int64_t now,
                             const core::FundBatch& b) {
  int status = -1;
  const std::string out = run_capture(python() + " " + tool("src/fund/sources/tests/sources_ref.py") + " " + slug +
                                          " " + data_path(fixture) + " " + std::to_string(now),
                                      &status);
  ASSERT_EQ(status, 0);
  const auto lines = lines_of(out);
  // Lines and events are paired by position, so both sides must give the same events in the same
  // order.
  ASSERT_EQ(lines.size(), b.events.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto ref = core::json_parse(lines[i]);
    ASSERT_TRUE(ref.has_value());
    const core::FundEvent& e = b.events[i];
    // Dereferences the lookup unchecked: the script has to write the keys that are read without a
    // test for null first.
    const auto field = [&](std::string_view k) { return core::json_as_i64(*core::json_object_get(*ref, k)); };
    EXPECT_EQ(std::stoull(core::json_object_get(*ref, "id")->s), e.id);  // a text: ids pass 2^63
    EXPECT_EQ(*field("time_ns"), e.time_ns);
    EXPECT_EQ(*field("actual"), e.actual);
    // expected, importance and series are compared only when the script writes them.
    if (core::json_object_get(*ref, "expected") != nullptr) {
      EXPECT_EQ(*field("expected"), e.expected);
    }
    if (core::json_object_get(*ref, "importance") != nullptr) {
      EXPECT_EQ(*field("importance"), e.importance);
    }
    if (core::json_object_get(*ref, "series") != nullptr) {
      EXPECT_EQ(*field("series"), e.series);
    }
    EXPECT_EQ(*field("before"), e.before);
    EXPECT_EQ(*field("revised_before"), e.revised_before);
    EXPECT_EQ(*field("flags"), e.flags);
    EXPECT_EQ(*field("known_ns"), e.known_ns);
    EXPECT_EQ(core::json_object_get(*ref, "title")->s, std::string_view(b.text).substr(e.text_off, e.title_len));
    EXPECT_EQ(core::json_object_get(*ref, "body")->s, std::string_view(b.body).substr(e.body_off, e.body_len));
  }
}

}  // namespace qx::fund::test
