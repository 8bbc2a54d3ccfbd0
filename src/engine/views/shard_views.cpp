// Views on a shard: subscription and the pipeline the loop calls.
#include "engine/views/shard_views.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "oms/book_view.hpp"

namespace qx::engine {

int64_t SessionSpecCalendar::day_index(int64_t t) const {
  return core::session_day_index(spec_, std::clamp<int64_t>(t, -(int64_t{1} << 62), int64_t{1} << 62));
}

bars::SessionBounds SessionSpecCalendar::bounds_for_day(int64_t day) const {
  const core::SessionBounds b = core::session_bounds_for_day(spec_, day);
  return {b.start, b.end};
}

std::unique_ptr<SeriesAggregate> SeriesAggregate::make(const BarSpec& spec, const core::SessionSpec& session) {
  auto a = std::unique_ptr<SeriesAggregate>(new SeriesAggregate());
  a->calendar_ = std::make_unique<SessionSpecCalendar>(session);
  auto slot = series_slot_new(spec, *a->calendar_, 1'024, 16'384);
  if (!slot) return nullptr;
  a->slot_ = std::move(*slot);
  return a;
}

void SeriesAggregate::on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) {
  series_apply_trade(slot_, time_ns, price, qty, side);
}

void SeriesAggregate::on_session_roll(int64_t, int64_t, int64_t) {
  // The series finds its sessions itself from the calendar.
}

void SeriesAggregate::on_reset() {
  auto fresh = series_slot_new(slot_.spec, *calendar_, 1'024, 16'384);
  if (!fresh) return;
  fresh->series.generation = slot_.series.generation + 1;
  fresh->first_bar_no = slot_.first_bar_no + slot_.series.bars.size();
  fresh->change_marks.assign(slot_.change_marks.size(), 0);  // every view copies again
  slot_ = std::move(*fresh);
}

void SeriesAggregate::digest(book::StateDigest& d) const {
  d.lane(slot_.first_bar_no);
  d.lane(slot_.series.bars.size());
  for (const bars::Bar& b : slot_.series.bars) {
    uint64_t w[13];
    std::memcpy(w, &b, sizeof w);
    for (uint64_t x : w) d.lane(x);
  }
}

namespace {

SeriesAggregate* find_series(const InstrumentState& inst, const BarSpec& spec) {
  for (const auto& a : inst.aggregates)
    if (auto* s = dynamic_cast<SeriesAggregate*>(a.get()); s != nullptr && bar_spec_equal(s->slot().spec, spec))
      return s;
  return nullptr;
}

TpoAggregate* find_tpo(const InstrumentState& inst, const TpoNeed& need) {
  for (const auto& a : inst.aggregates)
    if (auto* t = dynamic_cast<TpoAggregate*>(a.get()); t != nullptr && t->serves(need)) return t;
  return nullptr;
}

// Refills and hidden size of the trade cells, read in place.
struct TradeCellReader final : IcebergCells {
  const InstrumentState* inst = nullptr;
  IcebergCell cell(uint8_t side, int64_t price) const override {
    const flow::SideCell* c = core::paged_get(inst->flow.side_maps[side & 1], price);
    if (c == nullptr) return {};
    TradeCell t;
    std::memcpy(&t, c, sizeof t);
    return {t.refills, t.hidden};
  }
};

// The shard's state as the publish step reads it.
class ShardSources final : public ViewSources {
 public:
  explicit ShardSources(const ShardState& s) : s_(s) {}

  InstrumentClock clock(uint32_t slot) override {
    const InstrumentState& i = s_.instruments.at(slot);
    InstrumentClock c;
    c.last_recv_ns = i.last_recv_ns;
    c.last_event_exch_ns = i.last_event_exch_ns;
    c.last_exch_ns = i.last_exch_ns;
    c.clock_at_update = i.clock_at_update;
    c.session_start_ns = i.session_start_ns;
    c.session_end_ns = i.session_end_ns;
    c.session_first_ns = i.session_first_ns;
    c.replay_speed = i.ring_index < s_.feeds.size() ? s_.feeds[i.ring_index].replay_speed : 0;
    c.gap_count = static_cast<uint32_t>(i.gap_count);
    c.session_known = i.session_known;
    c.stale = i.stale;
    c.last_flag_bit2 = i.last_flag_bit2;
    c.change_counts = i.change_counts.data();
    c.change_times = reinterpret_cast<const int64_t(*)[kChangeRing]>(i.change_times.data());
    return c;
  }
  DomInputs dom(uint32_t) override { return DomInputs{}; }  // filled by the DOM pipeline itself
  TradeSource trades(uint32_t slot) override {
    const InstrumentState& i = s_.instruments.at(slot);
    return TradeSource{i.instrument_id, i.reset_epoch, &i.flow};
  }
  WatchSource watch(uint32_t slot, uint32_t requested_id) override {
    const InstrumentState& i = s_.instruments.at(slot);
    WatchSource w;
    w.requested_id = requested_id;
    w.instrument_id = i.instrument_id;
    w.book = &book_of(slot);
    w.has_last_trade = i.last_trade_side != 255;
    w.last_trade_price = i.last_trade_price;
    w.stats = &i.flow.level;
    w.stale = i.stale;
    w.book_valid = i.book_valid;
    w.feed_state = i.feed_state;
    return w;
  }
  SeriesSlot* series(uint32_t slot, const BarSpec& spec) override {
    SeriesAggregate* a = find_series(s_.instruments.at(slot), spec);
    return a != nullptr ? &a->slot() : nullptr;
  }
  ChartInputs chart(uint32_t slot) override {
    const InstrumentState& i = s_.instruments.at(slot);
    return ChartInputs{static_cast<uint8_t>(i.last_trade_side != 255), i.last_trade_price, i.instrument_id};
  }
  const book::HeatSampler* heat(uint32_t) override { return nullptr; }
  TpoAggregate* tpo(uint32_t slot, const TpoNeed& need) override { return find_tpo(s_.instruments.at(slot), need); }
  CostHistogram* latency_window() override {
    return s_.stats ? &s_.stats->latency_hist[s_.stats->latency_window & 1] : nullptr;
  }
  CostHistogram* latency_all() override { return s_.stats ? &s_.stats->latency_all : nullptr; }

  // A book view of the instrument, valid until the next call for the same slot.
  const oms::BookView& book_of(uint32_t slot) {
    const InstrumentState& i = s_.instruments.at(slot);
    // The shard thread owns the book; the order-book accessor is only not const.
    book::MboBook* mbo = const_cast<book::InstrumentBook&>(i.book).mbo();
    if (mbo != nullptr) return books_.emplace<oms::MboBookView>(*mbo);
    return books_.emplace<oms::LevelBookView>(i.book.view());
  }

 private:
  const ShardState& s_;
  std::variant<std::monostate, oms::LevelBookView, oms::MboBookView> books_;
};

// One view of the shard: its publish record plus what the DOM keeps beside it.
class ShardViewPipeline final : public ViewPipeline {
 public:
  explicit ShardViewPipeline(ViewPipeline p) : p_(std::move(p)) {}

  void publish(const ShardState& state, bool forced, int64_t) override {
    ShardSources src(state);
    DomSources dom(src, state, *this);
    ViewSources& use = p_.need.kind == NeedKind::Dom ? static_cast<ViewSources&>(dom) : src;
    view_pipeline_publish(p_, use, view_input_version(p_, use), forced, 0, engine_now_ns);
    if (p_.need.kind == NeedKind::Dom && !p_.slots.empty()) unite_visible_ranges(state, p_.slots[0]);
  }

  // The ladder range this view showed last ((1, 0) before its first ladder).
  std::pair<int64_t, int64_t> visible() const {
    const DomState* st = std::get_if<DomState>(&p_.state);
    return st != nullptr ? std::make_pair(st->visible_low, st->visible_high) : std::make_pair<int64_t, int64_t>(1, 0);
  }
  bool shows_dom_of(uint32_t slot) const {
    return p_.need.kind == NeedKind::Dom && !p_.slots.empty() && p_.slots[0] == slot;
  }

 private:
  // The DOM's inputs: the instrument's book, flow, trade cells and sweeps, and
  // a speed meter of the view's own fed from the tape.
  class DomSources final : public ViewSources {
   public:
    DomSources(ShardSources& base, const ShardState& s, ShardViewPipeline& owner) : base_(base), s_(s), owner_(owner) {}
    InstrumentClock clock(uint32_t slot) override { return base_.clock(slot); }
    TradeSource trades(uint32_t slot) override { return base_.trades(slot); }
    WatchSource watch(uint32_t slot, uint32_t id) override { return base_.watch(slot, id); }
    SeriesSlot* series(uint32_t slot, const BarSpec& spec) override { return base_.series(slot, spec); }
    ChartInputs chart(uint32_t slot) override { return base_.chart(slot); }
    const book::HeatSampler* heat(uint32_t slot) override { return base_.heat(slot); }
    TpoAggregate* tpo(uint32_t slot, const TpoNeed& need) override { return base_.tpo(slot, need); }
    CostHistogram* latency_window() override { return base_.latency_window(); }
    CostHistogram* latency_all() override { return base_.latency_all(); }
    DomInputs dom(uint32_t slot) override {
      const InstrumentState& i = s_.instruments.at(slot);
      DomInputs in;
      in.book = &base_.book_of(slot);
      in.mbo = const_cast<book::InstrumentBook&>(i.book).mbo();
      in.book_valid = i.book_valid;
      in.has_last_trade = i.last_trade_side != 255;
      in.last_trade_price = i.last_trade_price;
      in.flow = &i.flow;
      owner_.mirror_icebergs(i);
      owner_.cells_.inst = &i;
      in.icebergs = &owner_.icebergs_;
      in.iceberg_cells = &owner_.cells_;
      in.session_rolls = i.session_rolls;
      if (i.sweeps) in.sweeps = SweepRingRef{i.sweeps->data(), i.sweeps->size(), i.sweeps_next, i.sweeps_count};
      in.sweep_window_ns = i.flow.groups.hold;
      owner_.feed_speed(i);
      in.speed = &owner_.speed_;
      in.oms = &s_.oms;
      in.session_day = i.session_day;
      in.instrument_id = i.instrument_id;
      in.stale = i.stale;
      return in;
    }

   private:
    ShardSources& base_;
    const ShardState& s_;
    ShardViewPipeline& owner_;
  };

  // The instrument's watched price range (book changes inside it wake DOM
  // views) becomes the union of what its DOM views show.
  static void unite_visible_ranges(const ShardState& state, uint32_t slot) {
    int64_t lo = 1, hi = 0;
    for (const PipelineEntry& e : state.pipelines) {
      const auto* v = dynamic_cast<const ShardViewPipeline*>(e.view.get());
      if (v == nullptr || !v->shows_dom_of(slot)) continue;
      const auto [l, h] = v->visible();
      if (l > h) continue;
      if (lo > hi) {
        lo = l;
        hi = h;
      } else {
        lo = std::min(lo, l);
        hi = std::max(hi, h);
      }
    }
    // The shard thread owns the instrument; the loop hands views a read-only state.
    InstrumentState& inst = const_cast<InstrumentState&>(state.instruments.at(slot));
    inst.watched_lo = lo;
    inst.watched_hi = hi;
  }

  // Copies the instrument's iceberg marks written since the last publish.
  void mirror_icebergs(const InstrumentState& i) {
    std::memcpy(icebergs_.range, i.iceberg_range, sizeof icebergs_.range);
    if (!i.icemarks) return;
    PriceJournal& j = icebergs_.journal;
    if (i.icemarks_next < marks_seen_ || i.icemarks_next - marks_seen_ > i.icemarks->size()) {
      j.next += j.ring.size() + 1;  // too far behind, or the marks started over: the window rebuilds
    } else {
      for (uint64_t k = marks_seen_; k < i.icemarks_next; ++k) {
        const IceMark& m = (*i.icemarks)[k % i.icemarks->size()];
        price_journal_note(j, m.side, m.price);
      }
    }
    marks_seen_ = i.icemarks_next;
  }

  // Counts the tape rows added since the last publish.
  void feed_speed(const InstrumentState& i) {
    const flow::TradeTape& tape = i.flow.tape;
    if (speed_session_ != i.flow.level.session || speed_epoch_ != i.reset_epoch || speed_row_ > tape.row_count) {
      if (speed_epoch_ != i.reset_epoch) speed_reset(speed_);
      speed_session_ = i.flow.level.session;
      speed_epoch_ = i.reset_epoch;
      speed_row_ = 0;
    }
    for (; speed_row_ < tape.row_count; ++speed_row_) {
      const flow::TapeRow& r = flow::tape_row(tape, speed_row_);
      speed_record_trade(speed_, r.time, r.qty);
    }
  }

  ViewPipeline p_;
  IcebergJournal icebergs_;
  TradeCellReader cells_;
  uint64_t marks_seen_ = 0;
  SpeedMeter speed_ = speed_meter_new(1'000, 5'000, 30'000);
  uint64_t speed_session_ = UINT64_MAX, speed_epoch_ = 0;
  uint32_t speed_row_ = 0;
};

}  // namespace

std::expected<spsc::TripleReader<ViewSlot>, core::ApiError> view_subscribe(ShardState& s, const PanelDataNeed& need,
                                                                           uint64_t view_id,
                                                                           std::shared_ptr<spsc::WakeSignal> wake,
                                                                           int64_t market_refresh_setting_ns) {
  if (auto ok = view_need_check(need); !ok) return std::unexpected(ok.error());
  std::vector<uint32_t> slots;
  uint64_t feed_mask = 0;
  for (uint32_t id : need.instruments) {
    if (id == 0 || id >= s.slot_table.size() || s.slot_table[id] == 0)
      return std::unexpected(core::ApiError::unknown_instrument(id));
    const uint32_t slot = s.slot_table[id] - 1;
    slots.push_back(slot);
    feed_mask |= uint64_t{1} << std::min<uint8_t>(s.instruments[slot].ring_index, 63);
  }
  if (need.kind == NeedKind::Chart || need.kind == NeedKind::Footprint) {
    InstrumentState& inst = s.instruments[slots[0]];
    const BarSpec& spec = need.kind == NeedKind::Chart ? need.chart.spec : need.footprint.spec;
    if (find_series(inst, spec) == nullptr) {
      auto series = SeriesAggregate::make(spec, inst.instrument.session);
      if (!series) return std::unexpected(core::ApiError::invalid("invalid bar spec"));
      inst.aggregates.push_back(std::move(series));
    }
  }
  if (need.kind == NeedKind::Tpo) {
    InstrumentState& inst = s.instruments[slots[0]];
    if (find_tpo(inst, need.tpo) == nullptr)
      inst.aggregates.push_back(std::make_unique<TpoAggregate>(inst.instrument.session, need.tpo));
  }
  PipelineMade made = view_pipeline_new(need, view_id, slots, std::move(wake), market_refresh_setting_ns);
  PipelineEntry e;
  e.slots = slots;
  e.feed_mask = feed_mask;
  e.watch_mask = made.pipeline.watch_mask;
  e.market_refresh_ns = made.pipeline.market_refresh_ns;
  e.view = std::make_unique<ShardViewPipeline>(std::move(made.pipeline));
  s.pipelines.push_back(std::move(e));
  if ((s.open_batch_mask & feed_mask) == 0) {
    PipelineEntry& added = s.pipelines.back();
    added.view->publish(s, true, engine_now_ns());
    added.pending = 0;
  }
  if (s.stats) s.stats->pipeline_count = static_cast<uint32_t>(s.pipelines.size());
  return std::move(made.reader);
}

}  // namespace qx::engine
