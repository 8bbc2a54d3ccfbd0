// The lake's point-in-time load against tools/pit_ref.py (standard-library Python
// written from the selection rules) over seeded lakes on a coarse time grid: ties,
// NaN and infinite values, statuses, quality bits, evidence codes, blank and
// credentialed origins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "macro/lake/load.hpp"
#include "macro/lake/tests/lake_fixture.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Sixteen hex digits of the stored bits, so values compare exactly: -0.0 gives 8000000000000000
// and stays apart from 0.0, and NaN and infinity have a text too.
std::string bits_hex(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
  return buf;
}

// Escapes a quote, a backslash and a tab. Other control characters pass as they are, so a key or
// URL that holds one needs its own escape here.
std::string json(std::string_view s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (c == '\t') {
      o += "\\t";
      continue;
    }
    o += c;
  }
  return o + "\"";
}

// What one batch-log entry says. Ids run 1, 2, 3 in the order of creation, so a row's origin is
// found again at index batch_id - 1.
struct Origin {
  int64_t id;
  std::string url, checksum;
};

// One seeded lake: source "p" with three batches and two data files.
void generate(const std::string& root, int seed, std::string& jsonl) {
  // All draws come from this one generator, so a seed can be run again alone; a draw added or
  // moved changes the rest of the lake for that seed.
  std::mt19937_64 rng{uint64_t(seed)};
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  const char* urls[] = {"https://data.example/a", "https://data.example/b?x=1", "https://u:p@data.example/",
                        "https://data.example/?api_key=1", "https://data.example/c"};
  const char* sums[] = {"sha256:aa", "sha256:bb", " ", "sha256:aa"};
  std::vector<Origin> origins;
  for (int64_t b = 1; b <= 3; ++b) {
    // About one batch in twelve is odd: its URL carries a password or an api_key, and its checksum
    // may be the blank one. The others get a plain URL and a checksum with text.
    const bool odd = pick(12) == 0;
    origins.push_back(
        {b, odd ? urls[2 + pick(2)] : urls[pick(2) == 0 ? 0 : (pick(2) ? 1 : 4)], sums[odd ? pick(4) : pick(2)]});
  }
  std::vector<std::tuple<int64_t, std::string, std::string>> log;
  for (const Origin& o : origins) log.emplace_back(o.id, o.url, o.checksum);
  write_batches(root, "p", "1.parquet", log);
  const char* keys[] = {"A|lin|D", "B|lin|D", "C|lin|D", " "};
  // NaN and infinity stand last, out of reach of a draw among the first six; 1.0 stands twice,
  // which makes equal revisions more frequent.
  const double values[] = {1.0, 2.0, 1.0, 3.5, -0.0, 0.0, std::nan(""), INFINITY};
  for (int f = 0; f < 2; ++f) {
    std::vector<MacroObservation> rows;
    const int n = 4 + int(pick(10));
    for (int i = 0; i < n; ++i) {
      const Origin& o = origins[pick(3)];
      const int64_t start = 10 * int64_t(pick(5));
      // One time in sixty the end moves back by 20, more than the 10 that may be added, so it
      // falls before the start: a start of 20 gives 0 or 10.
      const int64_t end = start + 10 * int64_t(pick(2)) - (pick(60) == 0 ? 20 : 0);
      const int64_t published = end + 10 * int64_t(pick(2)) - (pick(60) == 0 ? 10 : 0);
      const int64_t vintage = published + 10 * int64_t(pick(2));
      int64_t ingested = std::max(published, vintage) + 10 * int64_t(pick(3)) - (pick(60) == 0 ? 10 : 0);
      uint8_t publication = uint8_t(pick(4));
      // The row check wants published equal to ingested for evidence 1, so nine in ten such rows
      // are aligned. Where the vintage lies 10 after published, this puts ingested before the
      // vintage, which is InvalidTime.
      if (publication == 1 && pick(10) != 0) ingested = published;
      // Evidence 3 passes the row check only with quality bit 16, which one row in three gets, so
      // two in three of these draws become 0 and fewer series are spoiled.
      if (publication == 3 && pick(3) != 0) publication = 0;
      const uint8_t status = pick(6) == 0 ? uint8_t(1 + pick(2)) : 0;
      double v = values[pick(pick(30) == 0 ? 8 : 6)];
      // A row with a status must hold no value, or it would be InvalidStatus.
      if (status != 0) v = std::nan("");
      const uint32_t quality = pick(3) == 0 ? 16u : (pick(5) == 0 ? 1u : 0u);
      const std::string key = keys[pick(60) == 0 ? 3 : pick(3)];
      rows.push_back(row(key, start, end, published, ingested, vintage, v, origin("p", o.url, o.checksum), publication,
                         status, quality, o.id));
    }
    // the writer stores rows in (key, start, vintage, published, ingested) order:
    // the reference gets them in that stored order
    std::stable_sort(rows.begin(), rows.end(), [](const MacroObservation& x, const MacroObservation& y) {
      if (*x.series_key != *y.series_key) return *x.series_key < *y.series_key;
      return std::tie(x.period_start, x.vintage_at, x.published_at, x.ingested_at) <
             std::tie(y.period_start, y.vintage_at, y.published_at, y.ingested_at);
    });
    write_data(root, "p", std::to_string(f) + ".parquet", rows);
    // The values go out as bits because JSON has no NaN or infinity.
    for (const MacroObservation& r : rows) {
      const Origin& o = origins[size_t(r.batch_id - 1)];
      jsonl +=
          "{\"seed\":" + std::to_string(seed) + ",\"source\":\"p\",\"url\":" + json(o.url) +
          ",\"checksum\":" + json(o.checksum) + ",\"key\":" + json(*r.series_key) +
          ",\"period_start\":" + std::to_string(r.period_start) + ",\"period_end\":" + std::to_string(r.period_end) +
          ",\"published_at\":" + std::to_string(r.published_at) + ",\"ingested_at\":" + std::to_string(r.ingested_at) +
          ",\"vintage_at\":" + std::to_string(r.vintage_at) + ",\"bits\":\"" +
          bits_hex(r.status == 0 ? r.value : std::nan("")) + "\",\"status\":" + std::to_string(r.status) +
          ",\"quality\":" + std::to_string(r.quality) + ",\"publication\":" + std::to_string(r.publication) + "}\n";
    }
  }
}

TEST(MacroLakePit, LoadsEqualThePythonReference) {
  // Times in the lake are multiples of ten up to 90, so no row lies exactly on a cutoff; -5 is
  // before every period start and 1000 after every instant.
  const std::vector<int64_t> cutoffs = {-5, 15, 35, 55, 1000};
  const int kSeeds = 500;
  TempDir t(true);
  std::string jsonl, ours;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const std::string root = t.path + "/" + std::to_string(seed);
    generate(root, seed, jsonl);
    // Seed, mode, cutoff is also the order in which the output is compared with the script's, so
    // these loops and the script's arguments must change together.
    for (uint8_t mode : {0, 1, 2}) {
      for (int64_t c : cutoffs) {
        auto s = lake_load_source(MacroLake{root, 0}, "p", c, mode);
        ASSERT_TRUE(s) << s.error();
        // A refused file would take its rows from our side while the script still sees them in the
        // JSON lines. The generator therefore keeps to statuses 0 to 2 and evidence 0 to 3.
        ASSERT_TRUE(s->file_problems.empty()) << s->file_problems[0].message;
        const std::string head = std::to_string(seed) + " " + std::to_string(mode) + " " + std::to_string(c);
        // rows and problems come out in the same source/key order; merge them by key
        size_t ri = 0, pi = 0;
        while (ri < s->rows.size() || pi < s->problems.size()) {
          // A row goes first only if its key is smaller than the next problem's, or no problem is
          // left. Keys alone decide because the lake has a single source.
          const bool take_row =
              pi >= s->problems.size() || (ri < s->rows.size() && *s->rows[ri].series_key < s->problems[pi].series);
          if (take_row) {
            const MacroObservation& r = s->rows[ri++];
            ours += head + " R " + r.origin->source + " " + *r.series_key + " " + std::to_string(r.period_start) + " " +
                    bits_hex(r.value) + "\n";
          } else {
            const SeriesProblem& p = s->problems[pi++];
            ours += head + " P " + p.source + " " + p.series + " " + p.message + "\n";
          }
        }
      }
    }
  }
  write_text(t.path + "/rows.jsonl", jsonl);
  // The environment variable, when set, takes the place of the source root compiled into the test.
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string script = std::string(src ? src : QX_PARQUET_SOURCE_ROOT) + "/tools/pit_ref.py";
  std::string cmd = "python3 '" + script + "'";
  for (int64_t c : cutoffs) cmd += " " + std::to_string(c);
  cmd += " --modes 0 1 2 < '" + t.path + "/rows.jsonl'";
  // One process answers for all seeds. The pipe carries its standard output and is read to the end
  // before pclose, so the script is not cut off while writing.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string ref;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) ref.append(buf, n);
  // A script that fails is reported here, by its exit status, and not as a puzzling difference in
  // the lines.
  ASSERT_EQ(::pclose(p), 0);
  // compare line by line for a readable first difference
  std::istringstream a(ours), b(ref);
  std::string la, lb;
  size_t line = 0, problems = 0, selected = 0;
  while (true) {
    // Both sides are read on each turn. If one ends first, its line is empty and the comparison
    // below fails at that line number.
    const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) break;
    ++line;
    ASSERT_EQ(la, lb) << "line " << line;
    (la.find(" P ") != std::string::npos ? problems : selected)++;
  }
  // the grid is coarse enough that every kind of outcome occurs
  EXPECT_GT(problems, 1000u);
  // Without these floors two empty outputs would count as equal.
  EXPECT_GT(selected, 4000u);
  for (const char* m : {"NonFinite", "InvalidTime", "ConflictingRevision", "CredentialInUrl", "MissingProvenance",
                        "InvalidStatus", "PublishedBeforePeriodEnd"})
    EXPECT_NE(ref.find(m), std::string::npos) << m;
}

}  // namespace
}  // namespace qx::macro
