#pragma once
// The trades of the day being recorded that its files do not hold yet. The recorder
// writes a day's trades out only at its next flush, while the worker's stream carries
// each trade as the engine applies it; a first strategy added mid-day replays the
// recorded files, then the trades the worker read after the files' last one (the day's
// live tail), and goes on live from there: no trade is missed between the two, and a
// trade the files hold that the worker has not read yet is not handed to it twice.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/stream.hpp"
#include "strat/trade_log.hpp"

namespace qx::app {

class LiveTradeTail {
 public:
  // Trades kept per instrument: far more than arrive between two flushes of the recorder
  // (200 ms), at under 1 MB for each instrument the worker streams.
  static constexpr size_t kKept = 16384;

  // Keeps a trade record of the stream (other records are passed over).
  void take(const core::StreamRecord& r);
  // Joins the instrument's recorded days in `log` with the trades read after the last
  // trade of its newest day: as that day's tail, or a later day's. With no day written
  // yet, the trades read of the day the stream is in are that day. When the files hold
  // trades the stream has not delivered yet, those are dropped as they come (`pass`).
  void join(strat::TradeLogCatalogue& log, uint32_t instrument);
  // Whether a stream record goes on to the strategies (false for a trade the replay had).
  bool pass(const core::StreamRecord& r);

 private:
  struct Trade {
    int64_t ts_exch = 0;
    strat::TailRow row{};
  };
  // A recorded trade as both the files and the stream give it.
  struct Key {
    int64_t time = 0, ts_exch = 0, price = 0, qty = 0;
    uint64_t trade_id = 0;
  };
  // The newest kKept trades of an instrument, oldest first from `head` once full; its
  // storage is taken once, so keeping a trade never allocates on the worker's path.
  struct Ring {
    std::vector<Trade> slots;
    size_t head = 0;
    size_t size() const { return slots.size(); }
    const Trade& operator[](size_t i) const { return slots[(head + i) % slots.size()]; }
    void push(const Trade& t);
  };
  // The files' last trade and how many of its kind the stream has still to deliver.
  struct Skip {
    Key last;
    uint64_t left = 1;
  };
  static Trade trade_of(const core::StreamRecord& r);
  static bool same(const Trade& t, const Key& k);
  std::unordered_map<uint32_t, Ring> kept_;
  std::unordered_map<uint32_t, Skip> skip_through_;
};

}  // namespace qx::app
