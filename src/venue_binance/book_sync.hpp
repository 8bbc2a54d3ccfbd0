#pragma once
// Starting and repairing each Binance book from a REST snapshot: the session
// asks for snapshots of the books that want one, checks that the held-back
// differences bridge a snapshot, publishes it as a snapshot block, replays the
// differences behind it and hands the book to live decoding.
#include <cstdint>
#include <functional>

#include "feed/router.hpp"
#include "venue_binance/decoder.hpp"
#include "venue_binance/rest.hpp"

namespace qx::venue_binance {

// Every book back to awaiting a snapshot (called at every connection).
void books_reset(BinanceDecoder& dec);

// Sends a depth-snapshot request for every book that wants one and is due.
void request_due_snapshots(BinanceDecoder& dec, int64_t now_ns, uint64_t generation,
                           const std::function<void(BinanceRestRequest)>& send);

// Handles a depth-snapshot or failed result; true when a snapshot was published.
bool on_depth_result(BinanceDecoder& dec, BinanceRestResult& result, int64_t now_ns, uint64_t generation,
                     feed::FeedRouter& router);

}  // namespace qx::venue_binance
