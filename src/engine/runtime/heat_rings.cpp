#include "engine/runtime/heat_rings.hpp"

#include <algorithm>

namespace qx::engine {

namespace {

bool heat_view_on(const ShardState& s, uint32_t slot) {
  return std::any_of(s.pipelines.begin(), s.pipelines.end(), [&](const ViewPipeline& p) {
    return p.need.kind == NeedKind::Heat && !p.slots.empty() && p.slots[0] == slot;
  });
}

}  // namespace

HeatSettings heat_settings_of(const HeatNeed& need) {
  HeatSettings h;
  if (need.period_ns > 0) {
    h.period_ns = need.period_ns;
    h.row_step = need.fixed_unit;
    h.rows = need.rows;
    h.unit_divisor = need.unit_divisor;
  }
  return h;
}

HeatRingShare heat_ring_acquire(HeatRings& registry, uint32_t instrument_id, const HeatSettings& settings) {
  if (auto it = registry.entries.find(instrument_id); it != registry.entries.end()) {
    HeatRingEntry& e = it->second;
    ++e.uses;
    return HeatRingShare{nullptr, e.ring, e.ring->slots, e.ring->capacity - 1};
  }
  const uint32_t rows = std::clamp(settings.rows, kHeatMinRows, kHeatMaxRows);
  // The ring comes zeroed with every page committed (on huge pages where the
  // kernel allows), so later writes do not fault pages in.
  auto ring = std::make_shared<HeatRing>(kHeatRingSlots);
  auto w = std::make_unique<HeatHandle>();
  w->config = book::HeatConfig{settings.period_ns, 0, rows};
  w->fixed_unit = settings.row_step;
  w->unit_divisor = settings.unit_divisor;
  // Room for every column one advance can finish, so publishing never grows it.
  w->waiting.reserve(std::max<uint64_t>(book::heat_max_records_per_advance(rows), uint64_t{rows} * 8 + 24));
  w->ring = ring;
  registry.entries.emplace(instrument_id, HeatRingEntry{ring, 1});
  HeatRing::Slot* const slots = ring->slots;
  const uint64_t mask = ring->capacity - 1;
  return HeatRingShare{std::move(w), std::move(ring), slots, mask};
}

void heat_ring_release(HeatRings& registry, uint32_t instrument_id) {
  auto it = registry.entries.find(instrument_id);
  if (it == registry.entries.end()) return;
  HeatRingEntry& e = it->second;
  if (e.uses > 1) {
    --e.uses;
    return;
  }
  // The last heat view is going: readers still holding the ring see it closed.
  e.ring->writer_alive.store(false, std::memory_order_release);
  registry.entries.erase(it);
}

bool heat_writer_install(ShardState& s, uint32_t instrument_id, std::unique_ptr<HeatHandle> writer) {
  const auto slot = shard_slot_of(s, instrument_id);
  if (!writer || !slot) return false;
  InstrumentState& inst = s.instruments[*slot];
  // A writer in use by heat views stays; one left without views is replaced.
  if (inst.heat && heat_view_on(s, *slot)) return false;
  inst.heat = std::move(writer);
  // A view of a book that is already synced starts from it, not from the next event.
  heat_open(inst);
  return true;
}

void heat_writer_settle(ShardState& s, uint32_t instrument_id) {
  const auto slot = shard_slot_of(s, instrument_id);
  if (slot && !heat_view_on(s, *slot)) s.instruments[*slot].heat.reset();
}

HeatSubscribeCommand::HeatSubscribeCommand(std::unique_ptr<HeatHandle> writer, SubscriptionRequest r,
                                           Reply<ApiResult<ViewReader>> reply)
    : writer_(std::move(writer)),
      instrument_id_(r.pairs.empty() ? 0 : r.pairs.front().first),
      inner_(std::move(r), std::move(reply)) {}

void HeatSubscribeCommand::execute(ShardState& s) {
  const bool installed = heat_writer_install(s, instrument_id_, std::move(writer_));
  inner_.execute(s);
  if (installed) heat_writer_settle(s, instrument_id_);
}

}  // namespace qx::engine
