#include "feed/synthetic/paths.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "feed/synthetic/detail/draws.hpp"

namespace qx::feed {
namespace {

constexpr size_t kNormalsCount = 1024;
// The pull of a practice coin's path toward its start, a step. At 400 steps a second its
// half-life is about 20 days: a market that wanders for as long as the program runs and
// still stays within sight of its start over months. At 0.00001 a step a path of 0.05 %
// a minute stays within some 0.07 % of its start, BTC within about $50 for hours.
constexpr double kPathPull = 1e-9;
// The pull of a path of its own (in ticks, on its instrument's stream) toward its start,
// a step.
constexpr double kOwnPathPull = 0.00001;
// The pull of an instrument's own basis back to its path, a step: a half-life of about
// two minutes at 400 steps a second, so two venues of one coin part by hundredths of a
// percent and close again as arbitrage would close them.
constexpr double kBasisPull = 1.444e-5;

// Centres and scales the table after drawing: its sample mean would be a drift of every
// step, and its spread a size of every move.
void centre_and_scale_normals(std::vector<double>& z) {
  double mean = 0;
  for (double v : z) mean += v;
  mean /= static_cast<double>(z.size());
  double var = 0;
  for (double v : z) var += (v - mean) * (v - mean);
  var /= static_cast<double>(z.size());
  const double sd = std::sqrt(var);
  if (!(sd > 0)) return;
  for (double& v : z) v = (v - mean) / sd;
}

}  // namespace

SyntheticPaths::SyntheticPaths(const SyntheticConfig& cfg) : coin_paths_(cfg.coin_paths) {
  core::Rng master = core::rng_seed_from_u64(cfg.seed);
  if ((master.s[0] | master.s[1] | master.s[2] | master.s[3]) == 0) {
    const uint8_t zero[32] = {};
    master = core::rng_seed_from_bytes(std::span<const uint8_t, 32>(zero, 32));
  }
  const size_t n = cfg.instruments.size();
  const int64_t depth = cfg.depth == 0 ? 1 : cfg.depth;
  lanes_.resize(n);
  // Which path each instrument moves: those that name the same path share one, the
  // others have one each.
  std::map<uint32_t, size_t> named;
  std::vector<double> weight_on_path;
  std::vector<size_t> count_on_path;
  for (size_t k = 0; k < n; ++k) {
    const SyntheticInstrumentSpec& spec = cfg.instruments[k];
    Lane& l = lanes_[k];
    synthetic_rng_jump(master);
    l.own = master;
    l.normals.resize(kNormalsCount);
    for (double& z : l.normals) z = detail::synthetic_normal(l.own);
    centre_and_scale_normals(l.normals);
    const auto known = spec.path != 0 ? named.find(spec.path) : named.end();
    size_t path = weight_on_path.size();
    if (known != named.end()) {
      path = known->second;
    } else {
      weight_on_path.push_back(0);
      count_on_path.push_back(0);
      if (spec.path != 0) named.emplace(spec.path, path);
    }
    l.path_index = path;
    weight_on_path[path] += std::max(spec.weight, 0.0);
    count_on_path[path] += 1;
    // The touch never goes below the book's depth, so the deepest bid stays at 1 tick or
    // above; a start below that starts there.
    const int64_t start = static_cast<int64_t>(std::min<uint64_t>(spec.start_price, uint64_t{1} << 61));
    l.best_bid = std::max(start, depth);
    l.base = static_cast<double>(l.best_bid);
    l.floor = depth;
    // The touch never moves further than the book is deep: the shift of a larger move
    // would overwrite the levels it has just put in place.
    l.limit = std::min<int64_t>(spec.move_limit > 0 ? spec.move_limit : cfg.order_level_book ? 1 : 2, depth);
  }
  paths_.assign(weight_on_path.size(), 0.0);
  for (size_t k = 0; k < n; ++k) {
    const SyntheticInstrumentSpec& spec = cfg.instruments[k];
    Lane& l = lanes_[k];
    // A path shared by several instruments moves at each of their steps, each by the
    // square root of the instrument's share of the path's steps: over a minute the path
    // then moves as one instrument's own path would.
    const double total = weight_on_path[l.path_index];
    const double share = total > 0 ? std::max(spec.weight, 0.0) / total : 1.0 / double(count_on_path[l.path_index]);
    const double sigma = spec.sigma > 0 ? spec.sigma : 0.0;
    l.sigma = sigma;
    l.step_sd = sigma / l.base * std::sqrt(share);
    l.pull = kPathPull * share;
    // A basis of standard deviation b around the path: an AR(1) of pull p needs steps
    // of b * sqrt(2p - p^2).
    const double b = spec.basis_sigma > 0 ? spec.basis_sigma : 0.0;
    l.basis_sd = b * std::sqrt(2 * kBasisPull - kBasisPull * kBasisPull);
  }
  // The selector starts from the master state after the last jump, where the last
  // instrument's stream started. Coin paths' streams are further jumps after it, so a
  // coin's price does not depend on which of its venues' books drew how often.
  selector_ = master;
  for (Lane& l : lanes_) {
    synthetic_rng_jump(master);
    l.path = master;
  }

  // The instrument selection: Vose's alias method with 32-bit thresholds.
  threshold_.assign(n, 0xFFFFFFFFu);
  alias_.resize(n);
  for (size_t k = 0; k < n; ++k) alias_[k] = static_cast<uint32_t>(k);
  std::vector<double> p(n, 1.0);
  double q = 0;
  for (const auto& s : cfg.instruments) q += std::max(s.weight, 0.0);
  if (q > 0)
    for (size_t k = 0; k < n; ++k) p[k] = std::max(cfg.instruments[k].weight, 0.0) * static_cast<double>(n) / q;
  std::vector<uint32_t> small, large;
  for (size_t k = 0; k < n; ++k) (p[k] < 1 ? small : large).push_back(static_cast<uint32_t>(k));
  while (!small.empty() && !large.empty()) {
    const uint32_t s = small.back();
    small.pop_back();
    const uint32_t l = large.back();
    const double th = std::clamp(p[s] * 4294967295.0, 0.0, 4294967295.0);
    threshold_[s] = static_cast<uint32_t>(th);
    alias_[s] = l;
    p[l] = p[l] - (1 - p[s]);
    if (p[l] < 1) {
      large.pop_back();
      small.push_back(l);
    }
  }
}

size_t SyntheticPaths::choose() {
  const size_t n = lanes_.size();
  if (n == 1) return 0;
  const uint64_t x = core::rng_next_u64(selector_);
  const size_t c = static_cast<size_t>(((x & 0xFFFFFFFFu) * n) >> 32);
  return threshold_[c] < (x >> 32) ? alias_[c] : c;
}

size_t SyntheticPaths::step() {
  const size_t k = choose();
  move(k, lanes_[k].path);
  return k;
}

void SyntheticPaths::move(size_t k, core::Rng& own) {
  Lane& l = lanes_[k];
  int64_t target = 0;
  if (coin_paths_) {
    // One draw moves both: its top ten bits pick the path's normal, the next ten the
    // basis's, from the instrument's table.
    const uint64_t x = core::rng_next_u64(l.path);
    const double z = l.normals[x >> 54];
    double& g = paths_[l.path_index];
    g = z * l.step_sd - g * l.pull + g;
    if (l.basis_sd > 0) {
      const double zb = l.normals[(x >> 44) & (kNormalsCount - 1)];
      l.basis = zb * l.basis_sd - l.basis * kBasisPull + l.basis;
    }
    target = detail::synthetic_saturate(std::floor(l.base + l.base * (g + l.basis)));
  } else {
    const double z = l.normals[core::rng_next_u64(own) >> 54];
    l.offset = z * l.sigma - l.offset * kOwnPathPull + l.offset;
    target = detail::synthetic_saturate(std::floor(l.base + l.offset));
  }
  target = std::max(target, l.floor);
  l.best_bid = std::clamp(target, l.best_bid - l.limit, l.best_bid + l.limit);
}

void SyntheticPaths::advance(uint64_t steps) {
  for (uint64_t s = 0; s < steps; ++s) step();
}

}  // namespace qx::feed
