// Reads of recorded history through the engine handle: the request travels to
// the shard that holds the instrument, which stamps it with the instrument and
// hands it to the history loader; the loader answers the reply slot itself.
#include <utility>

#include "engine/api/engine_api.hpp"
#include "engine/api/requests.hpp"
#include "engine/history/loader.hpp"

namespace qx::engine {

namespace {

// Sends one load of kind `kind` for `id` and waits for its answer.
template <class Load, class Answer>
ApiResult<Answer> read_through_shard(Engine& e, HistoryRead kind, uint32_t id, Load load) {
  auto slot = reply_new<ApiResult<Answer>>();
  load.reply = slot;
  auto q = std::make_unique<history::LoaderQuery>(std::move(load));
  q->instrument_id = id;
  return engine_history_read(e, kind, std::move(q), slot);
}

// A successful answer takes the place of the caller's record.
template <class Answer>
ApiResult<void> replace(ApiResult<Answer>&& a, Answer& out) {
  if (!a) return std::unexpected(std::move(a.error()));
  out = std::move(*a);
  return {};
}

}  // namespace

ApiResult<void> EngineApiHandle::read_history_overview(uint32_t instrument_id, const history::OverviewRequest& r,
                                                       history::OverviewAnswer& out) {
  return replace(read_through_shard<history::OverviewLoad, history::OverviewAnswer>(*e_, HistoryRead::Overview,
                                                                                    instrument_id, {r, nullptr}),
                 out);
}

ApiResult<void> EngineApiHandle::read_history_detail(uint32_t instrument_id, const history::DetailRequest& r,
                                                     history::DetailAnswer& out) {
  return replace(read_through_shard<history::DetailLoad, history::DetailAnswer>(*e_, HistoryRead::Detail, instrument_id,
                                                                                {r, nullptr}),
                 out);
}

ApiResult<void> EngineApiHandle::read_history_heat(uint32_t instrument_id, const history::HeatRequest& r,
                                                   std::vector<book::HeatRecord>& out) {
  auto a = read_through_shard<history::HeatLoad, std::vector<book::HeatRecord>>(*e_, HistoryRead::Heat, instrument_id,
                                                                                {r, nullptr});
  if (!a) return std::unexpected(std::move(a.error()));
  out.insert(out.end(), a->begin(), a->end());
  return {};
}

}  // namespace qx::engine
