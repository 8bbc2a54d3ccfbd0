// The kept regime history file, one per lake, rewritten whole when its inputs change.
//
// Layout, every integer little-endian:
//   offset 0   8 bytes   magic "QXRGHIS1" (the last byte is the format; a change of the
//                        engine's results or of this layout takes a new one)
//   offset 8   u64       key a   } the digest of the inputs (regime_history_key)
//   offset 16  u64       key b   }
//   offset 24  payload   the history, field by field in RegimeHistory order:
//                          u64 = 8 bytes; i64 = u64 two's complement; f64 = its IEEE bits
//                          as u64 (so values come back bit for bit, NaN payloads too);
//                          text = u64 length, then the bytes; list = u64 count, then the
//                          items; optional = one byte 0 or 1, then the value when 1;
//                          either-or = one byte 0 (the record) or 1 (the text), then it
//   last 8     u64       SipHash-1-3 (keys below) of every byte before it
// The file is written under a temporary name in the same folder, flushed and renamed
// over the old one, so a reader sees a whole old file or a whole new one. A reader
// refuses a file that is short, has another magic or key, fails its checksum, leaves
// bytes over, or whose lists do not fit together (a state or cluster number out of
// range, a model whose sizes disagree): the history is then computed again.
#include "macro/regime/kept.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "macro/core/hash.hpp"
#include "macro/lake/files.hpp"

namespace qx::macro {

namespace {

constexpr std::streamoff kMostBytes = 16 << 20;
constexpr char kMagic[8] = {'Q', 'X', 'R', 'G', 'H', 'I', 'S', '1'};
constexpr uint64_t kSumK0 = 0x5265'6769'6d65'4869ull, kSumK1 = 0x7374'6f72'7946'696cull;
constexpr uint64_t kKeyA0 = 0x0123'4567'89ab'cdefull, kKeyA1 = 0xfedc'ba98'7654'3210ull;
constexpr uint64_t kKeyB0 = 0x9e37'79b9'7f4a'7c15ull, kKeyB1 = 0xbf58'476d'1ce4'e5b9ull;

// Two independent hashes over the same words: a 128-bit digest. Each row is taken as
// a block of words, its texts by their own hash, computed once for a run of rows that
// share the text (a load shares one key text among the rows of a series).
struct KeyHasher {
  SipHasher13 a{kKeyA0, kKeyA1}, b{kKeyB0, kKeyB1};
  void u64(uint64_t v) {
    a.update_u64_le(v);
    b.update_u64_le(v);
  }
  void text(std::string_view t) {
    u64(t.size());
    a.update(t.data(), t.size());
    b.update(t.data(), t.size());
  }
  static uint64_t text_hash(std::string_view t, uint64_t salt) {
    return siphash13(kKeyA0 ^ salt, kKeyB1, t.data(), t.size()) ^ t.size();
  }
  void rows(std::span<const MacroObservation> rows) {
    u64(rows.size());
    const std::string* last_key = nullptr;
    const ObservationOrigin* last_origin = nullptr;
    uint64_t key_hash = 0, origin_hash = 0;
    for (const MacroObservation& r : rows) {
      if (r.series_key.get() != last_key) {
        last_key = r.series_key.get();
        key_hash = last_key ? text_hash(*last_key, 1) : 0;
      }
      if (r.origin.get() != last_origin) {
        last_origin = r.origin.get();
        origin_hash = last_origin ? text_hash(last_origin->source, 2) ^ (text_hash(last_origin->url, 3) << 1) ^
                                        (text_hash(last_origin->checksum, 4) << 2)
                                  : 0;
      }
      const uint64_t words[] = {key_hash,
                                uint64_t(r.period_start),
                                uint64_t(r.period_end),
                                uint64_t(r.published_at),
                                uint64_t(r.ingested_at),
                                uint64_t(r.vintage_at),
                                uint64_t(r.batch_id),
                                std::bit_cast<uint64_t>(r.value),
                                uint64_t(r.quality) | uint64_t(r.publication) << 32 | uint64_t(r.status) << 40 |
                                    uint64_t(last_key ? 1 : 0) << 48 | uint64_t(last_origin ? 1 : 0) << 49,
                                origin_hash};
      a.update(words, sizeof words);
      b.update(words, sizeof words);
    }
  }
};

struct Writer {
  std::string out;
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(uint8_t(v >> (8 * i)));
  }
  void i64(int64_t v) { u64(uint64_t(v)); }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void byte(uint8_t v) { out += char(v); }
  void text(const std::string& t) {
    u64(t.size());
    out += t;
  }
  void f64s(const std::vector<double>& v) {
    u64(v.size());
    for (double x : v) f64(x);
  }
  void u64s(const std::vector<uint64_t>& v) {
    u64(v.size());
    for (uint64_t x : v) u64(x);
  }
  void texts(const std::vector<std::string>& v) {
    u64(v.size());
    for (const std::string& x : v) text(x);
  }
  void rows4(const std::vector<FeatureRow>& v) {
    u64(v.size());
    for (const FeatureRow& r : v)
      for (double x : r) f64(x);
  }
  void month(const RegimeMonth& m) {
    for (const std::optional<double>& c : {m.growth_change, m.inflation_change}) {
      byte(c ? 1 : 0);
      if (c) f64(*c);
    }
    byte(m.cluster ? 1 : 0);
    if (m.cluster) u64(*m.cluster);
    f64s(m.state_probabilities);
    if (const auto* q = std::get_if<RegimeQuadrant>(&m.reading)) {
      byte(0);
      byte(uint8_t(*q));
    } else {
      byte(1);
      text(std::get<std::string>(m.reading));
    }
    i64(m.month);
  }
  void ranks(const std::vector<RegimeSectorRanks>& v) {
    u64(v.size());
    for (const RegimeSectorRanks& r : v) {
      text(r.label);
      u64(r.cells.size());
      for (const SectorRankCell& c : r.cells) {
        byte(c.rank ? 1 : 0);
        if (c.rank) u64(*c.rank);
        text(c.ticker);
        text(c.name);
        u64(c.samples);
        f64(c.mean_excess_pct);
        f64(c.t_stat);
        f64(c.hit_rate);
      }
      u64(r.months);
    }
  }
  void hmm(const std::variant<HmmSummary, std::string>& v) {
    if (const auto* t = std::get_if<std::string>(&v)) {
      byte(1);
      text(*t);
      return;
    }
    byte(0);
    const HmmSummary& h = std::get<HmmSummary>(v);
    f64s(h.fit.initial);
    u64(h.fit.transition.size());
    for (const auto& row : h.fit.transition) f64s(row);
    rows4(h.fit.means);
    rows4(h.fit.variances);
    u64(h.fit.states);
    f64(h.fit.log_likelihood);
    f64(h.fit.bic);
    u64(h.fit.iterations);
    u64(h.candidates.size());
    for (const auto& [states, bic] : h.candidates) {
      u64(states);
      f64(bic);
    }
    texts(h.descriptions);
    f64s(h.probabilities_now);
    f64s(h.probabilities_next);
    i64(h.as_of_month);
    u64(h.rows);
    u64(h.missing_months);
  }
  void kmeans(const std::variant<KMeansSummary, std::string>& v) {
    if (const auto* t = std::get_if<std::string>(&v)) {
      byte(1);
      text(*t);
      return;
    }
    byte(0);
    const KMeansSummary& k = std::get<KMeansSummary>(v);
    rows4(k.fit.centroids);
    u64s(k.fit.labels);
    u64s(k.fit.sizes);
    u64(k.fit.k);
    f64(k.fit.inertia);
    texts(k.descriptions);
    i64(k.as_of_month);
    u64(k.nearest);
    f64(k.ambiguity);
  }
};

// Reads what Writer wrote; any shortfall or out-of-range byte clears `ok` and the rest
// reads as zeros.
struct Reader {
  std::string_view in;
  bool ok = true;
  uint64_t u64() {
    if (in.size() < 8) return fail();
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(in[size_t(i)])) << (8 * i);
    in.remove_prefix(8);
    return v;
  }
  int64_t i64() { return int64_t(u64()); }
  double f64() { return std::bit_cast<double>(u64()); }
  uint8_t byte(uint8_t most = 1) {
    if (in.empty()) return uint8_t(fail());
    const auto v = uint8_t(in[0]);
    in.remove_prefix(1);
    if (v > most) return uint8_t(fail());
    return v;
  }
  uint64_t fail() {
    ok = false;
    in = {};
    return 0;
  }
  // A count of items of at least `least` bytes each, refused when the rest cannot hold them.
  size_t count(size_t least) {
    const uint64_t n = u64();
    if (n > in.size() / least) return size_t(fail());
    return size_t(n);
  }
  std::string text() {
    const size_t n = count(1);
    std::string t(in.substr(0, n));
    in.remove_prefix(n);
    return t;
  }
  std::vector<double> f64s() {
    std::vector<double> v(count(8));
    for (double& x : v) x = f64();
    return v;
  }
  std::vector<uint64_t> u64s() {
    std::vector<uint64_t> v(count(8));
    for (uint64_t& x : v) x = u64();
    return v;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v(count(8));
    for (std::string& x : v) x = text();
    return v;
  }
  std::vector<FeatureRow> rows4() {
    std::vector<FeatureRow> v(count(32));
    for (FeatureRow& r : v)
      for (double& x : r) x = f64();
    return v;
  }
  std::optional<double> opt_f64() {
    if (!byte()) return std::nullopt;
    return f64();
  }
  RegimeMonth month() {
    RegimeMonth m;
    m.growth_change = opt_f64();
    m.inflation_change = opt_f64();
    if (byte()) m.cluster = u64();
    m.state_probabilities = f64s();
    if (byte() == 0)
      m.reading = RegimeQuadrant(byte(uint8_t(RegimeQuadrant::Neutral)));
    else
      m.reading = text();
    m.month = i64();
    return m;
  }
  std::vector<RegimeSectorRanks> ranks() {
    std::vector<RegimeSectorRanks> v(count(24));
    for (RegimeSectorRanks& r : v) {
      r.label = text();
      r.cells.resize(count(49));
      for (SectorRankCell& c : r.cells) {
        if (byte()) c.rank = u64();
        c.ticker = text();
        c.name = text();
        c.samples = u64();
        c.mean_excess_pct = f64();
        c.t_stat = f64();
        c.hit_rate = f64();
      }
      r.months = u64();
    }
    return v;
  }
  std::variant<HmmSummary, std::string> hmm() {
    if (byte()) return text();
    HmmSummary h;
    h.fit.initial = f64s();
    h.fit.transition.resize(count(8));
    for (auto& row : h.fit.transition) row = f64s();
    h.fit.means = rows4();
    h.fit.variances = rows4();
    h.fit.states = u64();
    h.fit.log_likelihood = f64();
    h.fit.bic = f64();
    h.fit.iterations = u64();
    h.candidates.resize(count(16));
    for (auto& [states, bic] : h.candidates) {
      states = u64();
      bic = f64();
    }
    h.descriptions = texts();
    h.probabilities_now = f64s();
    h.probabilities_next = f64s();
    h.as_of_month = i64();
    h.rows = u64();
    h.missing_months = u64();
    return h;
  }
  std::variant<KMeansSummary, std::string> kmeans() {
    if (byte()) return text();
    KMeansSummary k;
    k.fit.centroids = rows4();
    k.fit.labels = u64s();
    k.fit.sizes = u64s();
    k.fit.k = u64();
    k.fit.inertia = f64();
    k.descriptions = texts();
    k.as_of_month = i64();
    k.nearest = u64();
    k.ambiguity = f64();
    return k;
  }
};

// The pages index by state and cluster numbers: a history whose lists do not fit
// together is refused rather than shown.
bool fits_together(const RegimeHistory& h) {
  const auto* hmm = std::get_if<HmmSummary>(&h.hmm);
  const auto* km = std::get_if<KMeansSummary>(&h.kmeans);
  if (hmm) {
    const uint64_t s = hmm->fit.states;
    if (s == 0 || hmm->fit.initial.size() != s || hmm->fit.transition.size() != s || hmm->fit.means.size() != s ||
        hmm->fit.variances.size() != s || hmm->probabilities_now.size() != s || hmm->probabilities_next.size() != s)
      return false;
    for (const auto& row : hmm->fit.transition)
      if (row.size() != s) return false;
  }
  if (km) {
    const uint64_t k = km->fit.k;
    if (k == 0 || km->fit.centroids.size() != k || km->fit.sizes.size() != k || km->nearest >= k) return false;
    for (uint64_t l : km->fit.labels)
      if (l >= k) return false;
  }
  for (const RegimeMonth& m : h.recent_months) {
    if (m.cluster && (!km || *m.cluster >= km->fit.k)) return false;
    if (!m.state_probabilities.empty() && (!hmm || m.state_probabilities.size() != hmm->fit.states)) return false;
  }
  return true;
}

uint64_t checksum(std::string_view bytes) {
  return siphash13(kSumK0, kSumK1, bytes.data(), bytes.size());
}

bool write_whole(const std::string& file, const std::string& bytes) {
  static std::atomic<uint64_t> serial{0};
  // The program's folder beside the lake may not exist yet.
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(file.substr(0, slash).c_str(), 0755);
  const std::string temp = file + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

RegimeHistoryKey regime_history_key(const RegimeInputs& in) {
  KeyHasher h;
  h.text(std::string_view(kMagic, sizeof kMagic));
  h.rows(in.vintage_rows);
  h.rows(in.price_rows);
  h.u64(in.sectors.size());
  for (const auto& [ticker, name] : in.sectors) {
    h.text(ticker);
    h.text(name);
  }
  h.text(in.benchmark);
  // the cutoff counts only through its month, the grid's last instant
  const std::vector<int64_t> grid = regime_month_grid(in.cutoff);
  h.u64(grid.size());
  if (!grid.empty()) h.u64(uint64_t(grid.back()));
  return {h.a.finish(), h.b.finish()};
}

std::string regime_history_encode(const RegimeHistoryKey& key, const RegimeHistory& history) {
  Writer w;
  w.out.append(kMagic, sizeof kMagic);
  w.u64(key.a);
  w.u64(key.b);
  w.byte(history.first_month ? 1 : 0);
  if (history.first_month) w.i64(*history.first_month);
  w.u64(history.rows_used);
  w.u64(history.recent_months.size());
  for (const RegimeMonth& m : history.recent_months) w.month(m);
  w.ranks(history.ranks_by_quadrant);
  w.ranks(history.ranks_by_state);
  w.ranks(history.ranks_by_cluster);
  w.hmm(history.hmm);
  w.kmeans(history.kmeans);
  w.u64(history.quadrant_counts.size());
  for (const auto& [text, n] : history.quadrant_counts) {
    w.text(text);
    w.u64(n);
  }
  w.u64(checksum(w.out));
  return std::move(w.out);
}

std::optional<RegimeHistory> regime_history_decode(std::string_view bytes, const RegimeHistoryKey& key) {
  if (bytes.size() < sizeof kMagic + 24 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader sum{bytes.substr(bytes.size() - 8)};
  if (sum.u64() != checksum(body)) return std::nullopt;
  Reader r{body.substr(sizeof kMagic)};
  if (RegimeHistoryKey{r.u64(), r.u64()} != key) return std::nullopt;
  RegimeHistory h;
  if (r.byte()) h.first_month = r.i64();
  h.rows_used = r.u64();
  h.recent_months.resize(r.count(20));
  for (RegimeMonth& m : h.recent_months) m = r.month();
  h.ranks_by_quadrant = r.ranks();
  h.ranks_by_state = r.ranks();
  h.ranks_by_cluster = r.ranks();
  h.hmm = r.hmm();
  h.kmeans = r.kmeans();
  for (size_t i = 0, n = r.count(16); i < n && r.ok; ++i) {
    std::string text = r.text();
    const uint64_t count = r.u64();
    if (!h.quadrant_counts.emplace(std::move(text), count).second) r.fail();
  }
  if (!r.ok || !r.in.empty() || !fits_together(h)) return std::nullopt;
  return h;
}

std::string regime_history_file(const std::string& lake_root) {
  return lake_program_folder(lake_root) + "/regime.history";
}

RegimeKeptRun regime_engine_run_kept(const RegimeInputs& in, const std::string& file) {
  const RegimeHistoryKey key = regime_history_key(in);
  std::optional<RegimeHistory> kept;
  {
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    // a history is some kilobytes: anything far larger is not one, and is not read
    if (f && f.tellg() >= 0 && f.tellg() <= kMostBytes && f.seekg(0)) {
      std::stringstream bytes;
      bytes << f.rdbuf();
      kept = regime_history_decode(bytes.view(), key);
    }
  }
  if (kept) return {regime_engine_run_with_history(in, std::move(*kept)), true};
  RegimeKeptRun out{regime_engine_run(in), false};
  write_whole(file, regime_history_encode(key, regime_history_of(out.run)));
  return out;
}

}  // namespace qx::macro
