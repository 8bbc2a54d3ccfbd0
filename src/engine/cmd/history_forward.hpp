#pragma once
// Reads of recorded history that the application asks for through a shard:
// the shard that holds the instrument stamps the request with the instrument
// as it knows it and hands it to the history loader, which answers the
// request's reply slot itself. Whatever stops the request on the way (an
// instrument elsewhere, no loader, a loader gone) answers it here, so no
// requester waits for an answer that cannot come.
#include <cstdint>
#include <memory>

#include "core/api.hpp"
#include "engine/cmd/command.hpp"

namespace qx::engine {

// Load kinds the forwarding commands give their requests.
inline constexpr uint32_t kLoadOverview = 16;
inline constexpr uint32_t kLoadBookHeat = 17;

// One history read on its way to the loader; the loader's reads derive from it
// and carry their own parameters and reply slot.
class HistoryQuery {
 public:
  virtual ~HistoryQuery() = default;
  // Answers the read's reply slot with an error and lets go of its buffers.
  virtual void fail(core::ApiError e) = 0;

  uint32_t load_kind = 0;
  uint32_t instrument_id = 0;
  core::Instrument instrument;  // filled in by the shard that holds it
};

// The loader's request channel as a shard sees it.
class HistoryQuerySink {
 public:
  virtual ~HistoryQuerySink() = default;
  // Queues the read; gives it back when the loader has gone.
  virtual std::unique_ptr<HistoryQuery> send(std::unique_ptr<HistoryQuery> q) = 0;
};

// 5 (book-heat read, load kind 17), 6 (overview read, load kind 16) and 7 (a
// read of the kind it carries).
class HistoryForwardCommand final : public ShardCommand {
 public:
  HistoryForwardCommand(Op op, std::unique_ptr<HistoryQuery> q) : op_(op), q_(std::move(q)) {}
  Op op() const override { return op_; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Op op_;
  std::unique_ptr<HistoryQuery> q_;
};

}  // namespace qx::engine
