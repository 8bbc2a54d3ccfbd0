#include "macro/lake/sample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/write.hpp"

namespace qx::macro {

namespace {

constexpr int64_t kHour = 3'600'000'000'000;
constexpr int kSessions = 320;

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }
  double normal() {
    const double u = std::max(uniform(), 1e-300), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

std::string hex64(uint64_t a) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(a));
  return b;
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Writer {
  std::string root;
  Rng rng;
  SampleLake out;

  SharedOrigin origin(const std::string& source) {
    return std::make_shared<const ObservationOrigin>(
        ObservationOrigin{source, "https://sample.invalid/ostrevo",
                          "sha256:" + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next())});
  }

  void note_rows(const IngestBatch& b) {
    for (const MacroObservation& r : b.rows) {
      out.rows_jsonl +=
          "{\"source\":" + json_text(r.origin->source) + ",\"key\":" + json_text(*r.series_key) +
          ",\"period_start\":" + std::to_string(r.period_start) + ",\"period_end\":" + std::to_string(r.period_end) +
          ",\"published_at\":" + std::to_string(r.published_at) + ",\"ingested_at\":" + std::to_string(r.ingested_at) +
          ",\"vintage_at\":" + std::to_string(r.vintage_at) +
          ",\"value\":" + (r.status == 0 ? format_shortest(r.value) : std::string("null")) +
          ",\"status\":" + std::to_string(r.status) + ",\"quality\":" + std::to_string(r.quality) +
          ",\"publication\":" + std::to_string(r.publication) + ",\"url\":" + json_text(r.origin->url) +
          ",\"checksum\":" + json_text(r.origin->checksum) + "}\n";
    }
  }

  std::expected<void, std::string> append(IngestBatch b) {
    note_rows(b);
    const size_t n = b.rows.size();
    auto o = lake_append_batch(MacroLake{root, 0}, std::move(b));
    if (!o) return std::unexpected(o.error());
    // the sample repeats nothing, so every row is stored and the JSON lines hold the lake
    if (o->rows_written != n) return std::unexpected(std::string("sample rows repeat"));
    ++out.batches;
    out.rows += n;
    return {};
  }

  IngestBatch batch(const std::string& source, int64_t retrieved) {
    IngestBatch b;
    b.source = source;
    b.kind = "sample";
    b.url = "https://sample.invalid/ostrevo";
    b.checksum = "sha256:" + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next());
    b.content_type = "application/json";
    b.note = "synthetic sample data, not market data";
    b.retrieved_at = retrieved;
    return b;
  }
};

// Weekdays ending 2024-06-28, oldest first.
std::vector<int64_t> session_days() {
  std::vector<int64_t> days;
  int64_t d = days_from_civil(2024, 6, 28);
  while (days.size() < kSessions) {
    const int64_t w = ((d % 7) + 7 + 3) % 7;  // 0 = Monday
    if (w < 5) days.push_back(d);
    --d;
  }
  return {days.rbegin(), days.rend()};
}

SeriesDefinition def(const std::string& source, const std::string& id, SeriesUnit unit, Frequency f, SeriesTransform t,
                     RevisionPolicy rev, const std::string& name, const std::string& d1 = "",
                     const std::string& d2 = "", const std::string& d3 = "") {
  return *series_definition_new(source, id, name, unit, f, t, rev, "period start", d1, d2, d3, "");
}

}  // namespace

std::expected<SampleLake, std::string> macro_sample_lake_write(const std::string& root, uint64_t seed) {
  Writer w{root, Rng{seed * 0x2545F4914F6CDD1Dull + 1}, {}};
  const std::vector<int64_t> days = session_days();
  const int64_t retrieved = (days.back() + 1) * kNsPerDay + 2 * kHour;

  // yahoo: SPY, the eleven sector funds and a small pool; daily closes at the exchange
  // close, adjusted closes and volumes.
  {
    const std::vector<std::string> tickers = {"SPY", "XLB", "XLC", "XLE",  "XLF",  "XLI",  "XLK", "XLP", "XLRE",
                                              "XLU", "XLV", "XLY", "AAPL", "MSFT", "NVDA", "XOM", "JPM"};
    IngestBatch b = w.batch("yahoo", retrieved);
    const SharedOrigin o = w.origin("yahoo");
    for (const std::string& t : tickers) {
      const auto close = def("yahoo", t, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::Never,
                             t + " close", "CLOSE", "split", "USD");
      const auto adj = def("yahoo", t, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::InPlace,
                           t + " adjusted close", "ADJCLOSE", "split", "USD");
      const auto vol = def("yahoo", t, SeriesUnit::Shares, Frequency::Daily, SeriesTransform::Lin,
                           RevisionPolicy::Never, t + " volume", "VOLUME");
      b.definitions.insert(b.definitions.end(), {close, adj, vol});
      double price = 50 + 400 * w.rng.uniform();
      for (int64_t d : days) {
        price *= std::exp(0.0003 + 0.012 * w.rng.normal());
        const int64_t start = d * kNsPerDay, end = start + kNsPerDay;
        // the close is public at 16:00 New York; the period (the day) ends at midnight
        const int64_t published = end;
        const int64_t ingested = std::max(published, retrieved - kHour);
        auto row = [&](const SeriesDefinition& sd, double v, uint32_t quality) {
          MacroObservation r = observation_new(sd.key, start, end, published, ingested, published, v, o, 2);
          r.quality = quality;
          b.rows.push_back(std::move(r));
        };
        const double rounded = std::round(price * 100) / 100;
        row(close, rounded, kQualitySplitAdjusted);
        row(adj, std::round(price * 0.98 * 100) / 100, kQualitySplitAdjusted | kQualityDividendAdjusted);
        row(vol, std::round(1e6 + 5e6 * w.rng.uniform()), 0);
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // cboe: the VIX close.
  {
    IngestBatch b = w.batch("cboe", retrieved);
    const SharedOrigin o = w.origin("cboe");
    const auto vix = def("cboe", "VIX_CLOSE", SeriesUnit::IndexPoints, Frequency::Daily, SeriesTransform::Lin,
                         RevisionPolicy::Never, "CBOE volatility index close");
    b.definitions.push_back(vix);
    double v = 15;
    for (int64_t d : days) {
      v = std::clamp(v + 0.8 * w.rng.normal() - 0.05 * (v - 16), 9.0, 80.0);
      const int64_t start = d * kNsPerDay;
      const int64_t published = start + kNsPerDay;
      b.rows.push_back(observation_new(vix.key, start, start + kNsPerDay, published,
                                       std::max(published, retrieved - kHour), published, std::round(v * 100) / 100, o,
                                       2));
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // fred: daily rates and spreads, published the next morning; two as latest-vintage
  // history (publication 3, quality bit 16).
  {
    IngestBatch b = w.batch("fred", retrieved);
    const SharedOrigin o = w.origin("fred");
    struct Spec {
      const char* id;
      SeriesUnit unit;
      double level, step;
      bool latest_vintage;
    };
    const Spec specs[] = {{"DGS10", SeriesUnit::Percent, 4.2, 0.05, false},
                          {"DTWEXBGS", SeriesUnit::IndexPoints, 121, 0.3, false},
                          {"DCOILBRENTEU", SeriesUnit::UsdPerBarrel, 82, 1.2, true},
                          {"T10Y2Y", SeriesUnit::Pp, -0.4, 0.03, false},
                          {"BAMLH0A0HYM2", SeriesUnit::Percent, 3.4, 0.04, true}};
    for (const Spec& s : specs) {
      const auto sd = def("fred", s.id, s.unit, Frequency::Daily, SeriesTransform::Lin,
                          s.latest_vintage ? RevisionPolicy::InPlace : RevisionPolicy::Never, s.id);
      b.definitions.push_back(sd);
      double v = s.level;
      for (int64_t d : days) {
        v += s.step * w.rng.normal();
        const int64_t start = d * kNsPerDay;
        const int64_t published = start + kNsPerDay + 13 * kHour;
        const int64_t ingested = std::max(published, retrieved - kHour);
        const uint8_t pub = s.latest_vintage ? 3 : 0;
        const int64_t vintage = s.latest_vintage ? ingested : published;
        MacroObservation r = observation_new(sd.key, start, start + kNsPerDay, published, ingested, vintage,
                                             std::round(v * 100) / 100, o, pub);
        if (s.latest_vintage) r.quality = kQualityLatestVintage;
        b.rows.push_back(std::move(r));
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // alfred: monthly releases with several vintages each.
  {
    IngestBatch b = w.batch("alfred", retrieved);
    const SharedOrigin o = w.origin("alfred");
    struct Spec {
      const char* id;
      SeriesUnit unit;
      SeriesTransform tr;
      double level, step;
    };
    const Spec specs[] = {{"CPIAUCSL", SeriesUnit::IndexPoints, SeriesTransform::Lin, 300, 0.8},
                          {"UNRATE", SeriesUnit::Percent, SeriesTransform::Lin, 3.8, 0.1},
                          {"PAYEMS", SeriesUnit::Kpersons, SeriesTransform::Chg, 200, 60}};
    for (const Spec& s : specs) {
      const auto sd = def("alfred", s.id, s.unit, Frequency::Monthly, s.tr, RevisionPolicy::Vintaged, s.id);
      b.definitions.push_back(sd);
      double v = s.level;
      for (int m = 0; m < 24; ++m) {
        const int64_t y = 2022 + m / 12, mo = 1 + m % 12;
        const int64_t start = days_from_civil(y, unsigned(mo), 1) * kNsPerDay;
        const int64_t end = days_from_civil(mo == 12 ? y + 1 : y, unsigned(mo == 12 ? 1 : mo + 1), 1) * kNsPerDay;
        const int64_t published = end + 12 * kNsPerDay + 12 * kHour + kHour / 2;
        v += s.step * w.rng.normal();
        double rev = v;
        for (int k = 0; k < 3; ++k) {
          const int64_t vintage = published + k * 30 * kNsPerDay;
          const int64_t ingested = std::max(vintage, retrieved - kHour);
          b.rows.push_back(
              observation_new(sd.key, start, end, published, ingested, vintage, std::round(rev * 100) / 100, o, 0));
          rev += 0.01 + s.step * 0.2 * std::abs(w.rng.normal());  // every vintage revises
        }
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  std::ofstream(root + "/sample_rows.jsonl", std::ios::binary) << w.out.rows_jsonl;
  return w.out;
}

}  // namespace qx::macro
