#include "engine/shard/heat.hpp"

#include <cmath>
#include <cstring>

#include "engine/shard/broadcast_write.hpp"
#include "engine/shard/instrument.hpp"

namespace qx::engine {
namespace {

std::optional<int64_t> mid_of(const InstrumentState& inst) {
  return book::heat_mid(inst.book.best_price(0), inst.book.best_price(1));
}

void publish_columns(HeatHandle& h) {
  if (h.ring) broadcast_write_all<book::HeatRecord>(*h.ring, h.ring_pos, h.waiting);
}

}  // namespace

std::unique_ptr<HeatHandle> heat_handle_new(int64_t period_ns, uint32_t rows, uint32_t fixed_unit,
                                            uint32_t unit_divisor, uint64_t ring_capacity) {
  auto h = std::make_unique<HeatHandle>();
  h->config = book::HeatConfig{period_ns, 0, rows};
  h->fixed_unit = fixed_unit;
  h->unit_divisor = unit_divisor;
  h->waiting.reserve(book::heat_max_records_per_advance(rows));
  h->ring = std::make_shared<spsc::BroadcastRing<book::HeatRecord>>(ring_capacity);
  return h;
}

uint32_t heat_unit_for_mid(int64_t mid, uint32_t divisor) {
  const double x = std::max(std::fabs(static_cast<double>(mid)) * 0.0025 / std::max<uint32_t>(divisor, 1), 1.0);
  for (uint64_t decade = 1; decade <= 1'000'000'000; decade *= 10)
    for (uint64_t m : {1u, 2u, 5u}) {
      const uint64_t v = m * decade;
      if (v <= 2'000'000'000 && static_cast<double>(v) >= x) return static_cast<uint32_t>(v);
    }
  return 2'000'000'000;  // beyond the largest unit: the largest
}

namespace {

// Sets the sampler up from the book as it stands and closes its first column
// at once, so a heat view shows the resting orders from its first frame even
// when no later event arrives to end a column (a quiet market, or a finished
// replay). The book changes until the column's end go into the next column.
void heat_set_up(InstrumentState& inst, int64_t mid) {
  HeatHandle& h = *inst.heat;
  book::HeatConfig c = h.config;
  c.row_step = h.fixed_unit != 0 ? h.fixed_unit : heat_unit_for_mid(mid, h.unit_divisor);
  h.sampler = book::heat_sampler_new(c, inst.last_exch_ns);
  book::heat_start(h.sampler, inst.last_exch_ns, mid, inst.book.view());
  for (uint8_t side : {uint8_t{0}, uint8_t{1}})
    if (const auto best = inst.book.best_price(side)) book::heat_note_best(h.sampler, side, *best);
  h.set_up = 1;
  h.waiting.clear();
  book::heat_advance_time(h.sampler, h.sampler.next_boundary, true, mid, inst.book.view(), h.waiting);
  publish_columns(h);
  ++h.columns;
  stamp(inst, ChangeCategory::Heat);
}

}  // namespace

void heat_step(InstrumentState& inst) {
  HeatHandle& h = *inst.heat;
  if (h.set_up) {
    book::heat_set_stale(h.sampler, inst.stale);
    if (inst.last_exch_ns < h.sampler.next_boundary) return;
    h.waiting.clear();
    const auto mid = mid_of(inst);
    book::heat_advance_time(h.sampler, inst.last_exch_ns, mid.has_value(), mid.value_or(0), inst.book.view(),
                            h.waiting);
    publish_columns(h);
    ++h.columns;
    stamp(inst, ChangeCategory::Heat);
    return;
  }
  heat_open(inst);
}

void heat_open(InstrumentState& inst) {
  if (!inst.heat || inst.heat->set_up || !inst.book_valid || inst.stale) return;
  if (const auto mid = mid_of(inst)) heat_set_up(inst, *mid);
}

}  // namespace qx::engine
