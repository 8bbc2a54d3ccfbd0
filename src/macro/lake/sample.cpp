/*
 * Builds two synthetic lakes from a seed: a broad one with several sources over 320 weekdays, and
 * a risk lake whose fund returns come from planted factor betas. Each entry point makes a Writer,
 * fills one IngestBatch per source with definitions and rows, and hands it to Writer::append,
 * which stores it through lake_append_batch and notes the same rows as JSON lines. The Writer's
 * random stream is shared by nearly all steps, so the order and number of draws decide the data:
 * one extra draw changes what is generated after it. The first failed append ends the run with its
 * error, and the JSON file is written only after the last batch is stored.
 */
#include "macro/lake/sample.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/write.hpp"

namespace qx::macro {

namespace {

// One hour in nanoseconds, the unit of the instants built here.
constexpr int64_t kHour = 3'600'000'000'000;
// Default length of a session calendar; 320 weekdays are 64 weeks, so the calendar ending Friday
// 2024-06-28 starts on Monday 2023-04-10.
constexpr int kSessions = 320;

// A SplitMix64 generator. The state only moves by a fixed step per draw and the mixing works on a
// copy, so a stream can be advanced by n draws by adding n times the step; macro_sample_lake_write
// relies on this.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
  // result lies in [0, 1) and never reaches 1.
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }
  // Box-Muller transform that uses just the cosine half, so each call takes exactly two draws. The
  // floor of 1e-300 keeps the logarithm finite when uniform() returns 0.
  double normal() {
    const double u = std::max(uniform(), 1e-300), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

std::string hex64(uint64_t a) {
  // Sixteen zero-padded digits and the terminator; the fixed width keeps checksums joined from
  // four of these at 64 digits.
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(a));
  return b;
}

// The quoted text appended in place: the sample's JSON lines run to millions of bytes,
// and a temporary string per field made writing them most of a long lake's cost.
void append_json_text(std::string& out, std::string_view s) {
  out += '"';
  // Copies the run up to the next quote or backslash in one piece, then the escaped character, so
  // a"b comes out as "a\"b". Nothing else is escaped, so the texts must hold no control
  // characters. When the last character was escaped, i equals the size and substr gives an empty
  // run.
  for (size_t i = 0;;) {
    const size_t j = s.find_first_of("\"\\", i);
    out.append(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    out += '\\';
    out += s[j];
    i = j + 1;
  }
  out += '"';
}

void append_int(std::string& out, int64_t v) {
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room and
  // its error code needs no check.
  char b[24];
  const auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// Collects what one run produces. Both entry points initialise it by position, so the order of the
// members matters.
struct Writer {
  std::string root;
  Rng rng;
  SampleLake out;
  bool keep_json = true;

  // Takes four draws from the shared stream, as batch() does, so adding or moving a call shifts
  // the data generated afterwards. The rows of a batch share the one returned origin by pointer.
  SharedOrigin origin(const std::string& source) {
    return std::make_shared<const ObservationOrigin>(
        ObservationOrigin{source, "https://sample.invalid/ostrevo",
                          "sha256:" + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next()) + hex64(rng.next())});
  }

  // Writes one JSON object per row with its instants as plain nanosecond integers. It reads the
  // origin and key through their pointers, so both must be set on each row.
  void note_rows(const IngestBatch& b) {
    std::string& o = out.rows_jsonl;
    for (const MacroObservation& r : b.rows) {
      o += "{\"source\":";
      append_json_text(o, r.origin->source);
      o += ",\"key\":";
      append_json_text(o, *r.series_key);
      const std::pair<const char*, int64_t> times[] = {{",\"period_start\":", r.period_start},
                                                       {",\"period_end\":", r.period_end},
                                                       {",\"published_at\":", r.published_at},
                                                       {",\"ingested_at\":", r.ingested_at},
                                                       {",\"vintage_at\":", r.vintage_at}};
      for (const auto& [name, v] : times) {
        o += name;
        append_int(o, v);
      }
      o += ",\"value\":";
      // A row with a non-zero status carries no usable value, so it is written as null; JSON has
      // no way to write a NaN.
      if (r.status == 0)
        o += format_shortest(r.value);
      else
        o += "null";
      o += ",\"status\":";
      // append_int widens the uint8_t fields to int64_t, so they come out as numbers and not as
      // characters.
      append_int(o, r.status);
      o += ",\"quality\":";
      append_int(o, r.quality);
      o += ",\"publication\":";
      append_int(o, r.publication);
      o += ",\"url\":";
      append_json_text(o, r.origin->url);
      o += ",\"checksum\":";
      append_json_text(o, r.origin->checksum);
      o += "}\n";
    }
  }

  // Stores one batch and adds it to the totals. The lines are noted before the batch is stored, so
  // after an error rows_jsonl may hold rows that the lake lacks; callers stop at the first error
  // and never write the file then.
  std::expected<void, std::string> append(IngestBatch b) {
    if (keep_json) note_rows(b);
    // Both the count and the JSON lines must be taken before the batch is moved away below.
    const size_t n = b.rows.size();
    auto o = lake_append_batch(MacroLake{root, 0}, std::move(b));
    if (!o) return std::unexpected(o.error());
    // the sample repeats nothing, so every row is stored and the JSON lines hold the lake
    if (o->rows_written != n) return std::unexpected(std::string("sample rows repeat"));
    ++out.batches;
    out.rows += n;
    return {};
  }

  // Starts a batch with everything but its definitions and rows, which the caller adds. The
  // checksum takes four draws from the shared stream and is separate from the one origin() makes.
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

// Weekdays ending on `last`, oldest first.
std::vector<int64_t> session_days(int64_t last = days_from_civil(2024, 6, 28), size_t sessions = kSessions) {
  std::vector<int64_t> days;
  int64_t d = last;
  while (days.size() < sessions) {
    // Day 0, 1970-01-01, gives 3, a Thursday. Adding 7 before the second remainder keeps the
    // result in 0 to 6 for days before 1970 too, where d % 7 is negative.
    const int64_t w = ((d % 7) + 7 + 3) % 7;  // 0 = Monday
    if (w < 5) days.push_back(d);
    --d;
  }
  // Days were gathered from the newest back, so they are reversed here. If `last` falls on a
  // weekend, the list ends on the Friday before it.
  return {days.rbegin(), days.rend()};
}

// Shorthand for a definition with the period convention "period start" and an empty fourth
// dimension. The result is dereferenced directly, so callers may pass only combinations that
// series_definition_new accepts.
SeriesDefinition def(const std::string& source, const std::string& id, SeriesUnit unit, Frequency f, SeriesTransform t,
                     RevisionPolicy rev, const std::string& name, const std::string& d1 = "",
                     const std::string& d2 = "", const std::string& d3 = "") {
  return *series_definition_new(source, id, name, unit, f, t, rev, "period start", d1, d2, d3, "");
}

// ALFRED vintages from 1998 to the retrieval: seven monthly series, weekly ICSA and
// quarterly GDPC1 driven by one business cycle (recessions in 2001, 2008-09 and 2020)
// and one inflation cycle (2021-22). A figure is first released 08:30 New York on its
// release day and each vintage counts from the end of its vintage day, New York (05:00
// UTC the next day); most periods are revised once or twice at the next releases, and
// some again months later (the annual and benchmark revisions).
void alfred_vintage_rows(IngestBatch& b, const SharedOrigin& o, Rng& rng, int64_t retrieved) {
  // Index 0 of the monthly cycles is January of this year; month_start and the index arithmetic
  // below all count from it.
  constexpr int64_t kFirstYear = 1998;
  // Rounds down to the UTC day, then goes to 05:00 of the next: a release on 8 May at 12:30 counts
  // from 9 May at 05:00.
  auto vintage_end_of_day = [](int64_t ns) { return (floor_div(ns, kNsPerDay) + 1) * kNsPerDay + 5 * kHour; };
  // a revision always moves the stored figure, so no vintage repeats its predecessor
  auto revised = [](double v, double step) { return v + (v >= 0 ? step : -step); };
  // Writes one row per vintage of a period. The vintages must be in ascending order, since the
  // loop stops at the first one not yet known at retrieval. Those that remain lie before
  // `retrieved`, so each ingestion instant falls in the last hour before it.
  auto emit = [&](const SeriesDefinition& sd, int64_t start, int64_t end, int64_t released,
                  const std::vector<std::pair<int64_t, double>>& vintages) {
    for (const auto& [vintage, value] : vintages) {
      if (vintage >= retrieved) break;
      b.rows.push_back(
          observation_new(sd.key, start, end, released, std::max(vintage, retrieved - kHour), vintage, value, o, 0));
    }
  };
  // the cycles, one value a month from January 1998 to the retrieval month
  int64_t ry = 0;
  unsigned rm = 1, rd = 1;
  civil_from_day_number(floor_div(retrieved, kNsPerDay), ry, rm, rd);
  // The retrieval month is included: June 2024 gives 26 * 12 + 6 = 318 months, with June at index
  // 317.
  const int64_t months = (ry - kFirstYear) * 12 + int64_t(rm);
  std::vector<double> growth(static_cast<size_t>(months)), inflation(static_cast<size_t>(months));
  double g = 0.3, p = 0;
  for (int64_t m = 0; m < months; ++m) {
    const int64_t y = kFirstYear + m / 12, mo = 1 + m % 12, ym = y * 100 + mo;
    // Both cycles decay toward a mean and carry part of last month along. Growth settles near 0.05
    // / 0.15 = 0.33, inflation near 0.
    g = 0.85 * g + 0.35 * rng.normal() + 0.05;
    p = 0.93 * p + 0.25 * rng.normal();
    double shock = 0;
    // Recession shocks are added to the stored growth but not to g, so they end with their last
    // month. The 2021-22 inflation push goes into p itself and therefore fades slowly afterwards.
    if (ym >= 200103 && ym <= 200111) shock = -1.2;
    if (ym >= 200801 && ym <= 200906) shock = -1.5;
    if (ym >= 202003 && ym <= 202004) shock = -6;
    if (ym >= 202105 && ym <= 202206) p += 0.5;
    growth[size_t(m)] = g + shock;
    inflation[size_t(m)] = p;
  }
  // Accepts an index past the last month, which is needed for the end of the final period: index
  // 12 gives 1 January 1999.
  auto month_start = [](int64_t m) {
    return days_from_civil(kFirstYear + m / 12, unsigned(1 + m % 12), 1) * kNsPerDay;
  };
  // One simulated monthly series. `drift` and the three factors after it act on the monthly log
  // change; a Percent series follows its own rule below and uses only `level` from that group.
  struct Monthly {
    const char* id;
    SeriesUnit unit;
    double level, drift, on_growth, on_inflation, noise;
    int release_days;  // after the month ends
    int revisions;     // at the next releases
    double decimals;   // stored to this many
  };
  const Monthly monthly[] = {
      {"PAYEMS", SeriesUnit::Kpersons, 125000, 0.0011, 0.0018, 0, 0.0006, 6, 2, 1},
      {"INDPRO", SeriesUnit::IndexPoints, 92, 0.0012, 0.006, 0, 0.004, 16, 2, 4},
      {"RSXFS", SeriesUnit::UsdMillions, 230000, 0.0028, 0.005, 0.0015, 0.006, 15, 2, 0},
      {"CPIAUCSL", SeriesUnit::IndexPoints, 162, 0.0020, 0.0002, 0.0016, 0.0009, 13, 1, 3},
      {"CPILFESL", SeriesUnit::IndexPoints, 172, 0.0019, 0, 0.0010, 0.0006, 13, 1, 3},
      {"PCEPILFE", SeriesUnit::IndexPoints, 74, 0.0016, 0, 0.0009, 0.0005, 29, 2, 3},
      {"UNRATE", SeriesUnit::Percent, 4.6, 0, 0, 0, 0, 6, 0, 1},
  };
  for (const Monthly& s : monthly) {
    const auto sd =
        def("alfred", s.id, s.unit, Frequency::Monthly, SeriesTransform::Lin, RevisionPolicy::Vintaged, s.id);
    b.definitions.push_back(sd);
    // `unit` is the smallest step at the stored precision, 0.001 for three decimals. Each revision
    // moves by at least this much, so rounding cannot undo it.
    const double unit = std::pow(10.0, -s.decimals), scale = std::pow(10.0, s.decimals);
    // Divided by the power of ten, not times its inverse: 1746608 x 0.1 is 174660.80000000002,
    // and a stored figure reads back as the decimal it was rounded to.
    auto round_to = [&](double v) { return std::round(v * scale) / scale; };
    double level = s.level;
    for (int64_t m = 0; m < months; ++m) {
      // The jobless rate moves by points against growth, so a shock of -6 adds 0.72 points in a
      // month, and it is held between 3.4 and 14.8. The other series grow by a factor and so stay
      // positive.
      if (s.unit == SeriesUnit::Percent)
        level = std::clamp(level - 0.12 * growth[size_t(m)] + 0.02 + 0.08 * rng.normal(), 3.4, 14.8);
      else
        level *= std::exp(s.drift + s.on_growth * growth[size_t(m)] + s.on_inflation * inflation[size_t(m)] +
                          s.noise * rng.normal());
      // The end is exclusive, midnight at the start of the next month, so a release_days of 6
      // means the 6th of that month at 12:30 UTC. The PCEPILFE figure for May 2024 would come out
      // on 29 June at 12:30, after the retrieval at 02:00 that day, so emit writes no row for it.
      const int64_t start = month_start(m), end = month_start(m + 1);
      const int64_t released = end + (s.release_days - 1) * kNsPerDay + 12 * kHour + kHour / 2;
      std::vector<std::pair<int64_t, double>> vintages;
      // The first release is the level with a small error of its own. The unrounded `level`
      // carries on to the next month, so neither this error nor the rounding builds up.
      double v = round_to(level * (1 + 0.002 * rng.normal()));
      vintages.emplace_back(vintage_end_of_day(released), v);
      // Each revision starts from the one before it, 30 days apart, and `v` ends as the newest
      // figure for the late revisions below.
      for (int k = 1; k <= s.revisions; ++k) {
        v = round_to(revised(v, unit + std::abs(v) * 0.0008 * std::abs(rng.normal())));
        vintages.emplace_back(vintage_end_of_day(released + k * 30 * kNsPerDay), v);
      }
      // March figures come back revised eight months on; UNRATE's Januaries a year on
      if (m % 12 == 2 && s.revisions > 0)
        vintages.emplace_back(vintage_end_of_day(released + 240 * kNsPerDay),
                              round_to(revised(v, unit + std::abs(v) * 0.003)));
      // A series without regular revisions moves by exactly one step, so 4.6 becomes 4.7 a year
      // later.
      if (m % 12 == 0 && s.revisions == 0)
        vintages.emplace_back(vintage_end_of_day(released + 365 * kNsPerDay), round_to(revised(v, unit)));
      emit(sd, start, end, released, vintages);
    }
  }
  // ICSA: weeks ending Saturday, released the Thursday after, revised the next week.
  {
    const auto sd = def("alfred", "ICSA", SeriesUnit::Count, Frequency::Weekly, SeriesTransform::Lin,
                        RevisionPolicy::Vintaged, "ICSA");
    b.definitions.push_back(sd);
    int64_t sunday = days_from_civil(kFirstYear, 1, 4);  // a Sunday
    double noise = 0;
    for (;; sunday += 7) {
      // The period runs from Sunday to the next Sunday, exclusive. Four days after its end is the
      // Thursday of the release, at 12:30 UTC.
      const int64_t start = sunday * kNsPerDay, end = start + 7 * kNsPerDay;
      const int64_t released = end + 4 * kNsPerDay + 12 * kHour + kHour / 2;
      // Ends the endless loop. A week released just before retrieval still passes, and emit then
      // drops whichever of its two vintages is not yet known.
      if (released >= retrieved) break;
      int64_t y = 0;
      unsigned mo = 1, dd = 1;
      civil_from_day_number(sunday, y, mo, dd);
      // The month of the week's Sunday picks the growth value; the upper bound keeps the index
      // inside the array.
      const size_t m = size_t(std::min<int64_t>((y - kFirstYear) * 12 + mo - 1, months - 1));
      noise = 0.6 * noise + 0.03 * rng.normal();
      // Claims rise when growth falls: a shock of -6 multiplies them by exp(0.72), about 2.05.
      const double level = std::round(330000 * std::exp(-0.12 * growth[m] + noise));
      // The revision adds at least 1000, so the second vintage always differs from the first.
      const double rev = level + 1000 + std::round(2000 * std::abs(rng.normal()));
      emit(sd, start, end, released,
           {{vintage_end_of_day(released), level}, {vintage_end_of_day(released + 7 * kNsPerDay), rev}});
    }
  }
  // GDPC1: advance, second and third estimates, and the July annual revision of the
  // first quarter a year and a quarter later.
  {
    const auto sd = def("alfred", "GDPC1", SeriesUnit::UsdBillions, Frequency::Quarterly, SeriesTransform::Lin,
                        RevisionPolicy::Vintaged, "GDPC1");
    b.definitions.push_back(sd);
    double level = 12000;
    // A quarter counts as soon as its first month is within the cycles, so the last one may be
    // incomplete. The index limits below then reuse the final month, and emit leaves out releases
    // that lie after retrieval.
    for (int64_t q = 0; q * 3 < months; ++q) {
      const size_t m = size_t(q * 3);
      const double gq =
          (growth[m] + growth[std::min(m + 1, size_t(months - 1))] + growth[std::min(m + 2, size_t(months - 1))]) / 3;
      level *= std::exp(0.005 + 0.006 * gq + 0.003 * rng.normal());
      const int64_t start = month_start(q * 3), end = month_start(q * 3 + 3);
      // For a first quarter this is 30 April at 12:30 UTC.
      const int64_t released = end + 29 * kNsPerDay + 12 * kHour + kHour / 2;
      double v = std::round(level * 10) / 10;
      std::vector<std::pair<int64_t, double>> vintages = {{vintage_end_of_day(released), v}};
      for (int k = 1; k <= 2; ++k) {
        // Each estimate rises by at least 0.5 before rounding to one decimal, so no two
        // neighbouring vintages are equal.
        v = std::round((v + 0.5 + std::abs(v) * 0.001 * std::abs(rng.normal())) * 10) / 10;
        vintages.emplace_back(vintage_end_of_day(released + k * 30 * kNsPerDay), v);
      }
      // q % 4 == 0 is a first quarter. From 30 April 2022, 455 days lead to 29 July 2023, well
      // after the second and third estimates.
      if (q % 4 == 0) vintages.emplace_back(vintage_end_of_day(released + 455 * kNsPerDay), v + 12.3);
      emit(sd, start, end, released, vintages);
    }
  }
}

// The physical sources after the market ones: the funds the signal tests price, weekly
// EIA stocks, monthly ENSO, daily chokepoint transits, degree days and Gulf storm
// intensity, monthly WASDE ending-stocks estimates per marketing year, and one NHC
// snapshot with a storm inside the Gulf box.
std::expected<void, std::string> write_physical_sources(Writer& w, const std::vector<int64_t>& sessions,
                                                        int64_t retrieved) {
  // `sessions` must not be empty. Most daily sources below run over every calendar day between
  // these two, weekends included, while the funds use the sessions alone.
  const int64_t first = sessions.front(), last = sessions.back();
  // Adds one row whose vintage is its publication instant, with the value rounded to two decimals.
  // Ingestion is never earlier than publication: the portwatch row for 28 June is published on 3
  // July and so is ingested then, later than the batch's retrieval.
  auto row = [&](IngestBatch& b, const SeriesDefinition& sd, int64_t start, int64_t end, int64_t published, double v,
                 const SharedOrigin& o, uint8_t pub) {
    MacroObservation r = observation_new(sd.key, start, end, published, std::max(published, retrieved - kHour),
                                         published, std::round(v * 100) / 100, o, pub);
    // Publication 3 marks latest-vintage history and goes together with this quality bit, as in
    // the fred batches.
    if (pub == 3) r.quality = kQualityLatestVintage;
    b.rows.push_back(std::move(r));
  };
  {  // yahoo: the physical-signal funds, adjusted closes at the exchange close
    IngestBatch b = w.batch("yahoo", retrieved);
    const SharedOrigin o = w.origin("yahoo");
    // These tickers appear in neither of the two other yahoo lists of this lake, so their series
    // are written once.
    for (const char* t : {"USO", "DBA", "CORN", "SOYB", "WEAT", "UNG", "XOP", "BDRY"}) {
      const auto adj = def("yahoo", t, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::InPlace,
                           std::string(t) + " adjusted close", "ADJCLOSE", "split+dividend", "USD");
      b.definitions.push_back(adj);
      double price = 10 + 60 * w.rng.uniform();
      for (int64_t d : sessions) {
        price *= std::exp(0.015 * w.rng.normal());
        row(b, adj, d * kNsPerDay, (d + 1) * kNsPerDay, (d + 1) * kNsPerDay, price, o, 2);
      }
    }
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  {  // eia: weekly stocks for the week ending Friday, released the Wednesday after
    IngestBatch b = w.batch("eia", retrieved);
    const SharedOrigin o = w.origin("eia");
    for (const char* id : {"WCESTUS1", "W_EPC0_SAX_YCUOK_MBBL"}) {
      const auto sd =
          def("eia", id, SeriesUnit::Kbbl, Frequency::Weekly, SeriesTransform::Lin, RevisionPolicy::Never, id);
      b.definitions.push_back(sd);
      double v = std::string_view(id) == "WCESTUS1" ? 440000 : 30000;
      for (int64_t d = first; d <= last; ++d) {
        if (((d % 7) + 7 + 3) % 7 != 4) continue;  // Fridays
        v += v * 0.01 * w.rng.normal();
        // With d a Friday, the week starts on the Saturday six days earlier, and d + 5 is the
        // following Wednesday, published at 14:30 UTC.
        row(b, sd, (d - 6) * kNsPerDay, (d + 1) * kNsPerDay, (d + 5) * kNsPerDay + 14 * kHour + kHour / 2, v, o, 0);
      }
    }
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  // monthly periods over the span: (start day, end day exclusive)
  std::vector<std::pair<int64_t, int64_t>> months;
  {
    int64_t y = 0;
    unsigned month = 0, dom = 0;
    civil_from_day_number(first, y, month, dom);
    // Starts with the month that holds the first session, even when that month began earlier, and
    // keeps only months that have ended by the last session. A span from 10 April 2023 to 28 June
    // 2024 gives 14 months, April 2023 to May 2024.
    for (int64_t m = month;; ++m) {
      if (m == 13) m = 1, ++y;
      const int64_t s = days_from_civil(y, unsigned(m), 1);
      // December ends on 1 January of the next year; `y` itself moves on only at the top of the
      // next pass.
      const int64_t e = days_from_civil(m == 12 ? y + 1 : y, unsigned(m == 12 ? 1 : m + 1), 1);
      if (e > last) break;
      months.emplace_back(s, e);
    }
  }
  {  // enso: the ONI anomaly per three-month season, published ten days on
    IngestBatch b = w.batch("enso", retrieved);
    const SharedOrigin o = w.origin("enso");
    const auto sd = def("enso", "ONI", SeriesUnit::Degc, Frequency::Monthly, SeriesTransform::Lin,
                        RevisionPolicy::InPlace, "Oceanic Nino Index", "anomaly");
    b.definitions.push_back(sd);
    double v = 0.3;
    for (const auto& [s, e] : months) {
      v = std::clamp(0.9 * v + 0.25 * w.rng.normal(), -2.5, 2.5);
      row(b, sd, s * kNsPerDay, e * kNsPerDay, (e + 10) * kNsPerDay, v, o, 3);
    }
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  {  // portwatch: daily transits per chokepoint, with one Red Sea collapse
    IngestBatch b = w.batch("portwatch", retrieved);
    const SharedOrigin o = w.origin("portwatch");
    struct Choke {
      const char* code;
      double total, tanker_share, bulk_share;
    };
    const Choke chokes[] = {{"HORMUZ", 110, 0.45, 0.1},        {"MALACCA", 220, 0.3, 0.3}, {"SUEZ", 70, 0.25, 0.35},
                            {"BAB_EL_MANDEB", 65, 0.25, 0.35}, {"PANAMA", 35, 0.2, 0.4},   {"BOSPORUS", 120, 0.2, 0.3}};
    // The collapse starts halfway through the span and touches only BAB_EL_MANDEB, whose daily
    // transits drop from about 65 to about 20.
    const int64_t drop = first + (last - first) / 2;
    for (const Choke& c : chokes) {
      const std::string prefix = std::string("CHOKE_") + c.code;
      const auto total = def("portwatch", prefix + "_TOTAL", SeriesUnit::Count, Frequency::Daily, SeriesTransform::Lin,
                             RevisionPolicy::InPlace, std::string(c.code) + " transits");
      const auto tank = def("portwatch", prefix + "_TANKER", SeriesUnit::Count, Frequency::Daily, SeriesTransform::Lin,
                            RevisionPolicy::InPlace, std::string(c.code) + " tanker transits");
      const auto bulk = def("portwatch", prefix + "_DRY_BULK", SeriesUnit::Count, Frequency::Daily,
                            SeriesTransform::Lin, RevisionPolicy::InPlace, std::string(c.code) + " dry-bulk transits");
      b.definitions.insert(b.definitions.end(), {total, tank, bulk});
      const bool red_sea = std::string_view(c.code) == "BAB_EL_MANDEB";
      for (int64_t d = first; d <= last; ++d) {
        const double level = red_sea && d >= drop ? 0.3 : 1.0;
        // The count is whole and never negative. The tanker and bulk rows take their share of this
        // same rounded count, so the three series move together and need one normal draw a day.
        const double n = std::max(0.0, std::round(c.total * level * (1 + 0.1 * w.rng.normal())));
        const int64_t pub = (d + 5) * kNsPerDay;
        row(b, total, d * kNsPerDay, (d + 1) * kNsPerDay, pub, n, o, 3);
        row(b, tank, d * kNsPerDay, (d + 1) * kNsPerDay, pub, std::round(n * c.tanker_share), o, 3);
        row(b, bulk, d * kNsPerDay, (d + 1) * kNsPerDay, pub, std::round(n * c.bulk_share), o, 3);
      }
    }
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  {  // degreedays and hurdat2: daily, seasonal
    for (const char* source : {"degreedays", "hurdat2"}) {
      IngestBatch b = w.batch(source, retrieved);
      const SharedOrigin o = w.origin(source);
      const bool dd = std::string_view(source) == "degreedays";
      std::vector<SeriesDefinition> defs;
      if (dd) {
        defs = {def(source, "HDD_CONUS_POP", SeriesUnit::DegreeDays, Frequency::Daily, SeriesTransform::Lin,
                    RevisionPolicy::Never, "population-weighted heating degree days"),
                def(source, "CDD_CONUS_POP", SeriesUnit::DegreeDays, Frequency::Daily, SeriesTransform::Lin,
                    RevisionPolicy::Never, "population-weighted cooling degree days")};
      } else {
        defs = {def(source, "HURDAT2_GULF_MAXWIND", SeriesUnit::Knots, Frequency::Daily, SeriesTransform::Lin,
                    RevisionPolicy::InPlace, "Gulf of Mexico storm maximum wind")};
      }
      b.definitions = defs;
      for (int64_t d = first; d <= last; ++d) {
        // Runs from 1 in mid-January to -1 in mid-July, which makes heating peak in winter and
        // cooling in summer.
        const double season = std::cos(6.283185307179586 * double(d - days_from_civil(2024, 1, 15)) / 365.25);
        const int64_t pub = (d + 1) * kNsPerDay + 12 * kHour;
        if (dd) {
          row(b, defs[0], d * kNsPerDay, (d + 1) * kNsPerDay, pub, std::max(0.0, 12 * season + 3 * w.rng.normal()), o,
              0);
          row(b, defs[1], d * kNsPerDay, (d + 1) * kNsPerDay, pub, std::max(0.0, -8 * season + 2 * w.rng.normal()), o,
              0);
        } else {
          // Storms occur only while the season value is below -0.3, roughly early May to late
          // September. The uniform is drawn only on those days, and the wind speed, 40 to 120,
          // only for a storm, so changing either threshold shifts the shared stream for the
          // sources after.
          const bool storm = season < -0.3 && w.rng.uniform() < 0.08;
          row(b, defs[0], d * kNsPerDay, (d + 1) * kNsPerDay, pub, storm ? std::round(40 + 80 * w.rng.uniform()) : 0, o,
              3);
        }
      }
      if (auto a = w.append(std::move(b)); !a) return a;
    }
  }
  {  // wasde: monthly report on the 10th, the estimate for two marketing years
    IngestBatch b = w.batch("wasde", retrieved);
    const SharedOrigin o = w.origin("wasde");
    for (const char* crop : {"CORN", "SOYBEANS", "WHEAT"}) {
      const std::string id = std::string("WASDE_") + crop + "_US_ENDSTK";
      for (const char* year : {"2023/24", "2024/25"}) {
        // The marketing year is a dimension of the definition, which keeps the two estimates for
        // one crop apart although they share an id and report day.
        const auto sd = def("wasde", id, SeriesUnit::MillionBushels, Frequency::Monthly, SeriesTransform::Lin,
                            RevisionPolicy::Vintaged, id + " " + year, year, "million_bushels");
        b.definitions.push_back(sd);
        double v = 500 + 1500 * w.rng.uniform();
        for (const auto& [s, e] : months) {
          v += 40 * w.rng.normal();
          const int64_t report = s + 9;  // the 10th, 12:00 Eastern
          row(b, sd, report * kNsPerDay, (report + 1) * kNsPerDay, (report + 1) * kNsPerDay, v, o, 0);
        }
      }
    }
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  {  // nhc: one snapshot of the active storms
    IngestBatch b = w.batch("nhc", retrieved);
    const SharedOrigin o = w.origin("nhc");
    // The snapshot covers one hour, from midnight after the last session to 01:00. Its end serves
    // as publication, vintage and ingestion instant alike.
    const int64_t snap = retrieved - kHour, start = (last + 1) * kNsPerDay;
    const auto active = def("nhc", "NHC_ACTIVE_COUNT", SeriesUnit::Count, Frequency::Intraday, SeriesTransform::Lin,
                            RevisionPolicy::Never, "active tropical cyclones");
    const auto gulf = def("nhc", "NHC_ACTIVE_GULF_COUNT", SeriesUnit::Count, Frequency::Intraday, SeriesTransform::Lin,
                          RevisionPolicy::Never, "active tropical cyclones in the Gulf box");
    const auto wind = def("nhc", "NHC_AL01_WIND", SeriesUnit::Knots, Frequency::Intraday, SeriesTransform::Lin,
                          RevisionPolicy::Never, "AL01 wind", "AL01", "ALBERTO");
    const auto lat = def("nhc", "NHC_AL01_LAT", SeriesUnit::Degrees, Frequency::Intraday, SeriesTransform::Lin,
                         RevisionPolicy::Never, "AL01 latitude");
    const auto lon = def("nhc", "NHC_AL01_LON", SeriesUnit::Degrees, Frequency::Intraday, SeriesTransform::Lin,
                         RevisionPolicy::Never, "AL01 longitude");
    b.definitions = {active, gulf, wind, lat, lon};
    const std::pair<const SeriesDefinition*, double> values[] = {
        {&active, 1}, {&gulf, 1}, {&wind, 45}, {&lat, 25.1}, {&lon, -94.3}};
    for (const auto& [sd, v] : values) row(b, *sd, start, snap, snap, v, o, 1);
    if (auto a = w.append(std::move(b)); !a) return a;
  }
  return {};
}

// yahoo: the pool funds the scenario tables price (closes, adjusted closes, volumes),
// then a re-fetch three days later that restates SMH's days before its 2-for-1 split
// (those were fetched in bulk the evening before the split) and corrects one GLD close.
// Its own stream keeps every other source's data as it was.
std::expected<void, std::string> write_pool_prices(Writer& w, const std::vector<int64_t>& days, int64_t retrieved,
                                                   uint64_t seed) {
  // Prices and volumes come from this private stream. batch() and origin() still draw from the
  // Writer's stream, which changes no other source because this step runs last.
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 0x600D};
  // With 320 sessions the split falls at index 213 and the GLD correction at 160.
  const size_t split_at = days.size() * 2 / 3, corrected = days.size() / 2;
  const int64_t refetched = retrieved + 3 * kNsPerDay;
  // One hour after the last session before the split has ended, so no bulk row is ingested before
  // its own publication.
  const int64_t bulk = days[split_at - 1] * kNsPerDay + kNsPerDay + kHour;
  IngestBatch b = w.batch("yahoo", retrieved), again = w.batch("yahoo", refetched);
  const SharedOrigin o = w.origin("yahoo"), o2 = w.origin("yahoo");
  for (const char* t : {"GLD", "SLV", "CPER", "SMH", "KBE", "ITA", "TLT", "IEF", "UUP"}) {
    const std::string ticker(t);
    const auto close = def("yahoo", ticker, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin,
                           RevisionPolicy::Never, ticker + " close", "CLOSE", "split", "USD");
    const auto adj = def("yahoo", ticker, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin,
                         RevisionPolicy::InPlace, ticker + " adjusted close", "ADJCLOSE", "split+dividend", "USD");
    const auto vol = def("yahoo", ticker, SeriesUnit::Shares, Frequency::Daily, SeriesTransform::Lin,
                         RevisionPolicy::Never, ticker + " volume", "VOLUME");
    b.definitions.insert(b.definitions.end(), {close, adj, vol});
    const bool splits = ticker == "SMH";
    double price = 20 + 200 * rng.uniform();
    for (size_t i = 0; i < days.size(); ++i) {
      price *= std::exp(0.0002 + 0.011 * rng.normal());
      const int64_t start = days[i] * kNsPerDay, end = start + kNsPerDay;
      // SMH is ingested in bulk for the days before the split and then an hour after each
      // session's end; the other funds all arrive at the retrieval.
      const int64_t ingested = splits ? (i < split_at ? bulk : end + kHour) : std::max(end, retrieved - kHour);
      // before the split the feed delivered twice today's scale
      const double scale = splits && i < split_at ? 2 : 1;
      // `price` stays on today's scale throughout and only the shown figure is doubled: a price of
      // 100 is stored as 200.00 before the split and restated as 100.00 in the re-fetch.
      const double shown = std::round(price * scale * 100) / 100;
      auto add = [&](IngestBatch& to, const SeriesDefinition& sd, double v, int64_t at, int64_t vintage,
                     const SharedOrigin& from, uint32_t quality) {
        MacroObservation r = observation_new(sd.key, start, end, end, at, vintage, v, from, 2);
        r.quality = quality;
        to.rows.push_back(std::move(r));
      };
      add(b, close, shown, ingested, end, o, kQualitySplitAdjusted);
      // Built from the unscaled price, so the adjusted closes run through the split without a
      // jump.
      add(b, adj, std::round(price * 0.99 * 100) / 100, ingested, end, o,
          kQualitySplitAdjusted | kQualityDividendAdjusted);
      add(b, vol, std::round(2e5 + 3e6 * rng.uniform()), ingested, end, o, 0);
      // The restatement has a vintage an hour before the re-fetch, days after the first one, so
      // both figures stay distinguishable in time.
      if (splits && i < split_at)
        add(again, close, std::round(price * 100) / 100, refetched, refetched - kHour, o2, kQualitySplitAdjusted);
      // A single close is raised by 1.2 percent, for example from 180.00 to 182.16.
      if (ticker == "GLD" && i == corrected)
        add(again, close, std::round(shown * 1.012 * 100) / 100, refetched, refetched - kHour, o2,
            kQualitySplitAdjusted);
    }
  }
  // The re-fetch carries closes of SMH and GLD alone, so it gets just those two definitions. The
  // bar before CLOSE in the search text keeps the ADJCLOSE keys out. This copy must be made before
  // `b` is moved into append.
  again.definitions = {};
  for (const auto& d : b.definitions)
    if (d.key.find("|CLOSE|") != std::string::npos && (d.key.rfind("SMH|", 0) == 0 || d.key.rfind("GLD|", 0) == 0))
      again.definitions.push_back(d);
  // The first fetch is stored before the re-fetch that restates it.
  if (auto a = w.append(std::move(b)); !a) return a;
  return w.append(std::move(again));
}

}  // namespace

// Writes the broad lake under `root` and returns its totals and JSON lines. The sources run in a
// fixed order because most of them draw from the one stream in `w`. Batches stored before an error
// are not undone.
std::expected<SampleLake, std::string> macro_sample_lake_write(const std::string& root, uint64_t seed) {
  Writer w{root, Rng{seed * 0x2545F4914F6CDD1Dull + 1}, {}};
  const std::vector<int64_t> days = session_days();
  // Two hours after the last session's day has ended, 2024-06-29 02:00 UTC for the default
  // calendar.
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
                           t + " adjusted close", "ADJCLOSE", "split+dividend", "USD");
      const auto vol = def("yahoo", t, SeriesUnit::Shares, Frequency::Daily, SeriesTransform::Lin,
                           RevisionPolicy::Never, t + " volume", "VOLUME");
      b.definitions.insert(b.definitions.end(), {close, adj, vol});
      double price = 50 + 400 * w.rng.uniform();
      for (int64_t d : days) {
        price *= std::exp(0.0003 + 0.012 * w.rng.normal());
        const int64_t start = d * kNsPerDay, end = start + kNsPerDay;
        // the close is public at 16:00 New York; the period (the day) ends at midnight
        const int64_t published = end;
        // Even the last day ends an hour before retrieved - kHour, so all rows of this batch are
        // ingested at the same instant, 01:00 UTC on 29 June.
        const int64_t ingested = std::max(published, retrieved - kHour);
        auto row = [&](const SeriesDefinition& sd, double v, uint32_t quality) {
          MacroObservation r = observation_new(sd.key, start, end, published, ingested, published, v, o, 2);
          r.quality = quality;
          b.rows.push_back(std::move(r));
        };
        const double rounded = std::round(price * 100) / 100;
        row(close, rounded, kQualitySplitAdjusted);
        // The adjusted close is a fixed 98 percent of the unrounded price; the walk itself never
        // uses a rounded figure.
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
      // A random walk pulled 5 percent of the way back toward 16 each day and kept between 9 and
      // 80.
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
        // Latest-vintage history is only known as of its ingestion, so that becomes its vintage.
        // The plain series count from their publication, which puts their older rows in view at
        // past dates.
        const int64_t vintage = s.latest_vintage ? ingested : published;
        MacroObservation r = observation_new(sd.key, start, start + kNsPerDay, published, ingested, vintage,
                                             std::round(v * 100) / 100, o, pub);
        if (s.latest_vintage) r.quality = kQualityLatestVintage;
        b.rows.push_back(std::move(r));
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // alfred: the vintages of the nowcast series and GDPC1 (alfred_vintage_rows).
  {
    IngestBatch b = w.batch("alfred", retrieved);
    const SharedOrigin o = w.origin("alfred");
    // The vintages draw from a stream of their own, and the shared stream moves on as
    // far as the short history it replaced took it, so the sources after keep their data.
    Rng own{w.rng.s ^ 0xA1F4EDull};
    // next() adds this constant once per draw, so this equals 576 draws, or 288 calls of normal(),
    // without making them.
    w.rng.s += 576 * 0x9E3779B97F4A7C15ull;
    alfred_vintage_rows(b, o, own, retrieved);
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  if (auto a = write_physical_sources(w, days, retrieved); !a) return std::unexpected(a.error());
  if (auto a = write_pool_prices(w, days, retrieved, seed); !a) return std::unexpected(a.error());
  std::ofstream(root + "/sample_rows.jsonl", std::ios::binary) << w.out.rows_jsonl;
  return w.out;
}

namespace {

// Student-t with 4 degrees of freedom scaled to unit variance: fat-tailed residuals.
double fat_tail(Rng& rng) {
  // The sum of four squared normals is the chi-square part of the ratio. A t with 4 degrees of
  // freedom has variance 4 / (4 - 2) = 2, hence the final division by the root of 2. One call
  // takes ten draws.
  double chi = 0;
  for (int i = 0; i < 4; ++i) {
    const double z = rng.normal();
    chi += z * z;
  }
  return rng.normal() / std::sqrt(chi / 4) / std::sqrt(2.0);
}

// Tells whether a day lies in one of three stress periods, both end days included; the risk lake's
// VIX is drawn to a higher level there.
bool in_spell(int64_t d) {
  const int64_t spells[][2] = {{days_from_civil(2008, 9, 15), days_from_civil(2009, 3, 31)},
                               {days_from_civil(2011, 8, 4), days_from_civil(2011, 10, 14)},
                               {days_from_civil(2020, 2, 24), days_from_civil(2020, 5, 15)}};
  for (const auto& s : spells)
    if (d >= s[0] && d <= s[1]) return true;
  return false;
}

}  // namespace

// Writes the risk lake in two stages: first the full paths of the VIX and the FRED factors, then
// the funds, whose returns are computed from the changes in those paths. The stored factors are
// the very ones behind the returns, so the planted betas can be estimated from the lake.
std::expected<SampleLake, std::string> macro_sample_risk_lake_write(const std::string& root, uint64_t seed,
                                                                    int sessions, bool json_lines) {
  Writer w{root, Rng{seed * 0x9E3779B97F4A7C15ull + 7}, {}, json_lines};
  // At least two sessions are used, whatever is asked for, so that there is at least one
  // day-to-day change.
  const std::vector<int64_t> days =
      session_days(days_from_civil(2026, 6, 30), static_cast<size_t>(std::max(sessions, 2)));
  const size_t n = days.size();
  const int64_t retrieved = (days.back() + 1) * kNsPerDay + 2 * kHour;

  // Factor levels first: VIX, then the five FRED series in their own units.
  std::vector<double> vix(n), dvix(n, 0.0);
  double v = 16;
  for (size_t i = 0; i < n; ++i) {
    const double target = in_spell(days[i]) ? 42 : 17;
    // Closes 6 percent of the gap to the target each day: from 17 inside a stress spell the pull
    // is 0.06 * 25 = 1.5 points.
    double next = v + 0.06 * (target - v) + 1.1 * w.rng.normal();
    if (w.rng.uniform() < 0.01) next += 5 + 10 * w.rng.uniform();  // jumps
    // Limited before the change is taken, so dvix is always the exact difference of two stored
    // levels. The first day keeps a change of 0.
    next = std::clamp(next, 9.0, 85.0);
    if (i) dvix[i] = next - v;
    v = next;
    vix[i] = v;
  }
  // `log` chooses between a walk in relative steps, which keeps the level positive, and one in
  // plain steps, which lets a spread go below zero.
  struct FredSpec {
    const char* id;
    SeriesUnit unit;
    double level, step;
    bool log;
  };
  const FredSpec fred[] = {{"DGS10", SeriesUnit::Percent, 6.0, 0.06, false},
                           {"DTWEXBGS", SeriesUnit::IndexPoints, 95, 0.004, true},
                           {"DCOILBRENTEU", SeriesUnit::UsdPerBarrel, 20, 0.02, true},
                           {"T10Y2Y", SeriesUnit::Pp, 0.5, 0.03, false},
                           {"BAMLH0A0HYM2", SeriesUnit::Percent, 4.0, 0.05, false}};
  // Per FRED series: levels and the day's change in the factor's unit (bp or log-%).
  std::vector<std::vector<double>> level(5, std::vector<double>(n)), change(5, std::vector<double>(n, 0.0));
  for (size_t k = 0; k < 5; ++k) {
    double x = fred[k].level;
    for (size_t i = 0; i < n; ++i) {
      // The fifth series also moves 0.02 per VIX point, since dividing by the step cancels the
      // multiplication in front: a 10-point jump adds 0.20, or 20 bp.
      const double shock = fred[k].step * (w.rng.normal() + (k == 4 ? 0.02 * dvix[i] / fred[k].step : 0.0));
      const double next = fred[k].log ? x * std::exp(shock) : x + shock;
      // Plain series are in percent, so 4.00 to 4.06 is a change of 6 bp; the log series give 100
      // times the log return. The fund betas expect exactly these units.
      if (i) change[k][i] = fred[k].log ? 100 * std::log(next / x) : (next - x) * 100;
      x = next;
      level[k][i] = x;
    }
  }

  // yahoo: SPY and the sectors; returns from planted betas, prices from the returns.
  {
    struct Fund {
      const char* ticker;
      double spy, vix, y10, usd, brent;  // per unit of SPY return, VIX point, bp, log-%
      int64_t first;
    };
    // Earlier than any session, so a fund with this start date is never skipped.
    const int64_t any = std::numeric_limits<int64_t>::min();
    const Fund funds[] = {{"SPY", 1.0, 0, 0, 0, 0, any},
                          {"XLB", 1.05, 0, 0.00002, -0.0012, 0.0006, any},
                          {"XLC", 0.95, -0.0005, -0.00002, 0, 0, days_from_civil(2018, 6, 19)},
                          {"XLE", 0.9, 0, 0.00003, -0.0010, 0.0025, any},
                          {"XLF", 1.15, -0.0008, 0.00012, 0, 0, any},
                          {"XLI", 1.05, 0, 0.00003, -0.0008, 0, any},
                          {"XLK", 1.2, -0.0010, -0.00006, 0, 0, any},
                          {"XLP", 0.6, 0.0006, -0.00004, 0, -0.0002, any},
                          {"XLRE", 0.85, 0, -0.00015, 0, 0, days_from_civil(2015, 10, 8)},
                          {"XLU", 0.55, 0.0005, -0.00018, 0, 0, any},
                          {"XLV", 0.75, 0.0003, -0.00002, 0, 0, any},
                          {"XLY", 1.1, -0.0006, -0.00003, -0.0005, -0.0004, any}};
    std::vector<double> spy(n, 0.0);
    // A VIX rise of 5 points takes 2.75 percent off SPY. Day 0 has no return.
    for (size_t i = 1; i < n; ++i) spy[i] = 0.0003 - 0.0055 * dvix[i] + 0.007 * fat_tail(w.rng);
    IngestBatch b = w.batch("yahoo", retrieved);
    const SharedOrigin o = w.origin("yahoo");
    for (const Fund& f : funds) {
      const std::string t = f.ticker;
      const auto close = def("yahoo", t, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::Never,
                             t + " close", "CLOSE", "split", "USD");
      const auto adj = def("yahoo", t, SeriesUnit::Usd, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::InPlace,
                           t + " adjusted close", "ADJCLOSE", "split+dividend", "USD");
      b.definitions.insert(b.definitions.end(), {close, adj});
      double price = 40 + 60 * w.rng.uniform(), total = price;
      bool started = false;
      for (size_t i = 0; i < n; ++i) {
        // Funds that start later have no rows before their first day and take no residual draws
        // for those days.
        if (days[i] < f.first) continue;
        // The first day written holds the starting price, so returns apply only from the second
        // one on.
        if (started) {
          // SPY uses its series as it is; the others add a residual of their own. Only the first
          // three FRED series enter, so the last two have no direct effect on returns.
          const double r = t == "SPY" ? spy[i]
                                      : f.spy * spy[i] + f.vix * dvix[i] + f.y10 * change[0][i] + f.usd * change[1][i] +
                                            f.brent * change[2][i] + 0.006 * fat_tail(w.rng);
          price *= std::exp(r);
          // The extra 0.00008 a day comes to about 2 percent over 252 sessions.
          total *= std::exp(r + 0.00008);  // dividends reinvested
        }
        started = true;
        const int64_t start = days[i] * kNsPerDay, end = start + kNsPerDay;
        const int64_t ingested = std::max(end, retrieved - kHour);
        // Prices are stored unrounded here, so returns computed from the lake match the planted
        // ones without cent rounding.
        MacroObservation c = observation_new(close.key, start, end, end, ingested, end, price, o, 2);
        c.quality = kQualitySplitAdjusted;
        MacroObservation a = observation_new(adj.key, start, end, end, ingested, end, total, o, 2);
        a.quality = kQualitySplitAdjusted | kQualityDividendAdjusted;
        b.rows.push_back(std::move(c));
        b.rows.push_back(std::move(a));
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // cboe: the VIX close.
  {
    IngestBatch b = w.batch("cboe", retrieved);
    const SharedOrigin o = w.origin("cboe");
    const auto vd = def("cboe", "VIX_CLOSE", SeriesUnit::IndexPoints, Frequency::Daily, SeriesTransform::Lin,
                        RevisionPolicy::Never, "CBOE volatility index close");
    b.definitions.push_back(vd);
    for (size_t i = 0; i < n; ++i) {
      const int64_t start = days[i] * kNsPerDay, published = start + kNsPerDay;
      b.rows.push_back(observation_new(vd.key, start, published, published, std::max(published, retrieved - kHour),
                                       published, vix[i], o, 2));
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // fred: every factor as latest-vintage history.
  {
    IngestBatch b = w.batch("fred", retrieved);
    const SharedOrigin o = w.origin("fred");
    for (size_t k = 0; k < 5; ++k) {
      const auto sd = def("fred", fred[k].id, fred[k].unit, Frequency::Daily, SeriesTransform::Lin,
                          RevisionPolicy::InPlace, fred[k].id);
      b.definitions.push_back(sd);
      for (size_t i = 0; i < n; ++i) {
        const int64_t start = days[i] * kNsPerDay;
        const int64_t published = start + kNsPerDay + 13 * kHour;
        const int64_t ingested = std::max(published, retrieved - kHour);
        // Ingestion serves as vintage as well: the whole history becomes known only at retrieval,
        // whatever its publication instants are.
        MacroObservation r =
            observation_new(sd.key, start, start + kNsPerDay, published, ingested, ingested, level[k][i], o, 3);
        r.quality = kQualityLatestVintage;
        b.rows.push_back(std::move(r));
      }
    }
    if (auto a = w.append(std::move(b)); !a) return std::unexpected(a.error());
  }
  // With json_lines off, append has noted no rows either, so the returned rows_jsonl is empty and
  // only the counts are filled.
  if (json_lines) std::ofstream(root + "/sample_rows.jsonl", std::ios::binary) << w.out.rows_jsonl;
  return w.out;
}

}  // namespace qx::macro
