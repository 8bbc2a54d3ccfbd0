#pragma once
// The prices the practice market moves through, apart from its books: which
// instrument each generator step moves and where that instrument's touch goes.
// The feed builds its books around these touches; a test can follow hours of the
// market's prices through them alone, without the books' events.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/hash.hpp"
#include "feed/synthetic/synthetic.hpp"

namespace qx::feed {

class SyntheticPaths {
 public:
  explicit SyntheticPaths(const SyntheticConfig& cfg);

  // The instrument of the next generator step (the selector's draw).
  size_t choose();
  // Moves instrument k's path and touch for its step. Coin paths draw from their own
  // streams; any other path takes its normal's index from `own`, the instrument's
  // stream, before the step's books draw from it.
  void move(size_t k, core::Rng& own);
  // One generator step of coin paths, apart from the books: chooses the instrument,
  // moves its path and its touch, and returns the instrument's index. Only coin paths
  // can be followed this way; the others depend on the books' draws.
  size_t step();
  // `steps` steps at once.
  void advance(uint64_t steps);
  // The best bid of instrument k in ticks (its best ask is one tick above when the
  // level holds size).
  int64_t best_bid(size_t k) const { return lanes_[k].best_bid; }
  // The most ticks instrument k's touch moves in one step.
  int64_t move_limit(size_t k) const { return lanes_[k].limit; }
  size_t size() const { return lanes_.size(); }
  // The 1024 normals of instrument k's path, centred and scaled after drawing.
  std::span<const double> normals(size_t k) const { return lanes_[k].normals; }
  // Instrument k's own stream as its normals left it: its size tables, trades and
  // churn draw from there on.
  const core::Rng& instrument_stream(size_t k) const { return lanes_[k].own; }

 private:
  struct Lane {
    std::vector<double> normals;
    core::Rng own;   // the instrument's stream after its normals
    core::Rng path;  // the stream of its path moves
    size_t path_index = 0;
    double base = 0;      // start price, ticks
    double sigma = 0;     // a step's move of a path of its own, ticks
    double offset = 0;    // a path of its own: its deviation from the start, ticks
    double step_sd = 0;   // a step's move of the path, share of the price
    double pull = 0;      // a step's pull of the path toward the start
    double basis = 0;     // the instrument's own deviation from its path, share of the price
    double basis_sd = 0;  // a step's move of the basis
    int64_t best_bid = 0;
    int64_t floor = 1;  // the touch stays at or above the book's depth
    int64_t limit = 2;  // ticks the touch moves at most a step
  };
  std::vector<Lane> lanes_;
  bool coin_paths_ = false;
  std::vector<double> paths_;  // each path's deviation from the start, share of the price
  std::vector<uint32_t> threshold_, alias_;
  core::Rng selector_;
};

}  // namespace qx::feed
