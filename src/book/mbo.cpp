// Market-by-order book.
#include "book/mbo.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qx::book {

namespace {

// Overflow needs both operands to have the same sign, so the sign of b alone tells which limit was
// passed.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Walks exactly count links from head, so links, count and order sizes must already be in their
// new state when this runs. The 128-bit sum cannot wrap before it is capped.
void recount(const MboBook& b, MboLevel& q) {
  __int128 sum = 0;
  uint32_t k = q.head;
  for (uint32_t i = 0; i < q.count; ++i) {
    sum += b.orders[k].size;
    k = b.orders[k].next;
  }
  q.total = sum > INT64_MAX ? INT64_MAX : static_cast<int64_t>(sum);
}

// Lowers a queue total, recounting when it stood at the saturation value.
void lower_total(const MboBook& b, MboLevel& q, int64_t by) {
  // A capped total has lost its excess, so subtracting from it would give too little. Two orders
  // of 6e18 cap at about 9.22e18; removing one by subtraction would leave about 3.22e18, while the
  // recount gives 6e18.
  if (q.total == INT64_MAX)
    recount(b, q);
  else
    q.total = sat_sub(q.total, by);
}

// Sets up a side's pages around the first price it sees; later calls return at once. The
// half-width is a share of the price, capped by max_distance: price 50,000 at 100 basis points
// gives 500, so 49,500 to 50,500. The 128-bit arithmetic keeps the negation and the product from
// overflowing.
void build_pages(MboBook& b, uint8_t side, int64_t price) {
  core::PagedArray<MboLevel>& a = b.queues[side];
  if (core::paged_is_set_up(a)) return;
  __int128 ap = price;
  if (ap < 0) ap = -ap;
  const int64_t w = static_cast<int64_t>(std::min<__int128>(b.max_distance, ap * b.window_bps / 10'000));
  a = core::paged_with_window<MboLevel>(sat_sub(price, w), sat_add(price, w));
  core::pool_prime_class(8, sizeof(core::PagedPage<MboLevel>), false);
  core::pool_prime_class(8, 512, false);
}

// Joins the order at the back of the queue for its stored price, so price and size must be set
// first. The first order at a price also marks the slot present, which is what the page walks go
// by.
void append(MboBook& b, uint8_t side, uint32_t k) {
  MboOrder& o = b.orders[k];
  MboLevel& q = core::paged_slot_mut(b.queues[side], o.price);
  o.next = kNoSlot;
  if (q.count == 0) {
    q.head = q.tail = k;
    q.count = 1;
    q.total = o.size;
    o.prev = kNoSlot;
    core::paged_set_present(b.queues[side], o.price, true);
    return;
  }
  o.prev = q.tail;
  b.orders[q.tail].next = k;
  q.tail = k;
  q.count += 1;
  q.total = sat_add(q.total, o.size);
}

// Unlinks the order using its stored price and size, so callers change those only afterwards. The
// slot stays allocated and the id stays mapped, which lets a modify append the same slot again.
void take_out(MboBook& b, uint8_t side, uint32_t k) {
  MboOrder& o = b.orders[k];
  MboLevel& q = core::paged_slot_mut(b.queues[side], o.price);
  if (o.prev != kNoSlot) b.orders[o.prev].next = o.next;
  if (o.next != kNoSlot) b.orders[o.next].prev = o.prev;
  if (q.head == k) q.head = o.next;
  if (q.tail == k) q.tail = o.prev;
  q.count -= 1;
  if (q.count == 0) {
    q.total = 0;
    core::paged_set_present(b.queues[side], o.price, false);
  } else {
    // The order is already unlinked and count lowered, so a recount here leaves it out.
    lower_total(b, q, o.size);
  }
  o.prev = o.next = kNoSlot;
}

// Free slots form a last-in, first-out list through next. This overwrites the queue link, so the
// order must be out of its queue, or the caller must have saved next.
void free_slot(MboBook& b, uint32_t k) {
  order_map_remove(b.orders_by_id, b.orders[k].id);
  b.orders[k].next = b.free_head;
  b.free_head = k;
}

// Publishes the queue at a price into the level view, writing the change in place.
void publish(MboBook& b, uint8_t side, int64_t price, bool snapshot, int64_t now_ns, LevelChange& out) {
  // The level view gets the queue's resulting total and count, not a delta, so this must follow
  // the queue update. An emptied or absent queue publishes zero for both.
  b.levels.changes.clear();
  int64_t total = 0;
  uint32_t count = 0;
  if (const MboLevel* q = core::paged_get(b.queues[side], price)) {
    total = q->total;
    count = q->count;
  }
  level_book_apply_level_into(b.levels, side, price, std::max<int64_t>(total, 0), count, snapshot, now_ns, out);
}

BookChange reject(RejectCode c, uint64_t id) {
  BookChange r = BookChange::of(ChangeKind::Rejected);
  r.code = static_cast<uint8_t>(c);
  r.order_id = c == RejectCode::BadSize ? 0 : id;
  return r;
}

BookChange order_change(MboBook& b, uint8_t side, int64_t price, bool snapshot, int64_t now_ns) {
  BookChange r = BookChange::of(ChangeKind::Order);
  publish(b, side, price, snapshot, now_ns, r.change);
  return r;
}

}  // namespace

MboBook mbo_book_new(const BookConfig& config) {
  MboBook b;
  b.orders_by_id = order_map_new(static_cast<uint64_t>(config.order_capacity));
  b.levels = level_book_new(config);
  // Slot numbers are 32-bit: a larger capacity gives as many slots as they can
  // number. A table the machine cannot give ends the process, like the map's.
  const int64_t slots = std::min(config.order_capacity, kMaxOrderCapacity);
  try {
    // Reserving up front keeps the order table from reallocating while it stays within this
    // capacity.
    b.orders.reserve(static_cast<size_t>(slots));
  } catch (const std::exception&) {
    std::fprintf(stderr, "book: out of memory reserving %lld order slots\n", static_cast<long long>(slots));
    std::abort();
  }
  b.max_distance = std::max<int64_t>(config.max_distance, 0);
  b.order_capacity = config.order_capacity;
  b.window_bps = config.window_bps;
  return b;
}

// Frees each order's slot and id, then drops the pages in one go, so the queues' own totals and
// links need no upkeep. The level view is left to the caller.
void mbo_clear_side(MboBook& b, uint8_t side) {
  core::PagedArray<MboLevel>& a = b.queues[side];
  core::paged_for_each_page(a, INT64_MIN >> 8, INT64_MAX >> 8, [&](int64_t, const core::PagedPage<MboLevel>& page) {
    core::paged_for_each_present(page, [&](uint32_t slot) {
      const MboLevel& q = page.elements[slot];
      uint32_t k = q.head;
      for (uint32_t i = 0; i < q.count; ++i) {
        // Read before free_slot, which reuses next for the free list.
        const uint32_t next = b.orders[k].next;
        free_slot(b, k);
        k = next;
      }
    });
  });
  core::paged_clear(a);
}

BookChange mbo_book_apply_event(MboBook& b, const core::MarketEvent& ev, int64_t now_ns) {
  const uint8_t kind = ev.kind_byte();
  const bool snapshot = (ev.flags() & 2) != 0 || b.levels.in_snapshot;
  switch (kind) {
    case 3: {
      const uint8_t code = ev.side();
      if (code > 2) return BookChange::of(ChangeKind::None);
      if (code == 2) {
        mbo_clear_side(b, 0);
        mbo_clear_side(b, 1);
      } else {
        mbo_clear_side(b, code);
      }
      book_clear_side(b.levels, code);
      BookChange r = BookChange::of(ChangeKind::Cleared);
      r.code = code;
      return r;
    }
    case 4:
    case 5:
      return l2_book_apply_event(b.levels, ev, now_ns);
    case 6: {
      const uint8_t side = ev.side();
      if (side > 1) return BookChange::of(ChangeKind::None);
      if (ev.qty < 1) return reject(RejectCode::BadSize, ev.id);
      uint32_t slot = b.free_head;
      if (slot == kNoSlot) {
        if (b.orders.size() >= kNoSlot) {
          // Built as a duplicate rejection so that the order id is kept, then given the book-full
          // code.
          BookChange r = reject(RejectCode::DuplicateId, ev.id);
          r.code = kRejectBookFull;
          return r;
        }
        slot = static_cast<uint32_t>(b.orders.size());
      }
      // The slot is only claimed once the id is accepted, so a duplicate leaves the free list and
      // order table unchanged. Side 1 with slot 5 is stored as 4,294,967,301.
      if (!order_map_insert(b.orders_by_id, ev.id, (uint64_t{side} << 32) | slot))
        return reject(RejectCode::DuplicateId, ev.id);
      if (slot == b.free_head)
        b.free_head = b.orders[slot].next;
      else
        b.orders.push_back(MboOrder{});
      b.orders[slot] = MboOrder{ev.id, ev.price, ev.qty, kNoSlot, kNoSlot};
      build_pages(b, side, ev.price);
      append(b, side, slot);
      return order_change(b, side, ev.price, snapshot, now_ns);
    }
    case 7: {
      if (ev.qty < 1) return reject(RejectCode::BadSize, ev.id);
      auto v = order_map_find(b.orders_by_id, ev.id);
      if (!v) return reject(RejectCode::UnknownId, ev.id);
      const uint8_t side = static_cast<uint8_t>(*v >> 32);
      const uint32_t k = static_cast<uint32_t>(*v);
      MboOrder& o = b.orders[k];
      if (ev.price == o.price) {
        // An equal or smaller size keeps the order's place in the queue; a larger one sends it to
        // the back.
        if (ev.qty <= o.size) {
          MboLevel& q = core::paged_slot_mut(b.queues[side], o.price);
          const int64_t old = o.size;
          o.size = ev.qty;
          if (q.total == INT64_MAX)
            recount(b, q);
          else
            q.total = sat_add(q.total, ev.qty - old);
        } else {
          // Must run before the new size is stored, because it subtracts the old one. With orders
          // of 5 and 7, growing the 5 to 9 takes the total from 12 to 7, then to 16.
          take_out(b, side, k);
          o.size = ev.qty;
          build_pages(b, side, o.price);
          append(b, side, k);
        }
        return order_change(b, side, o.price, snapshot, now_ns);
      }
      const int64_t old_price = o.price;
      // A price move leaves the old queue and publishes it before the new price is stored, since
      // the queue is found through that price. The old level is reported in first, the new one in
      // change.
      take_out(b, side, k);
      BookChange r = BookChange::of(ChangeKind::Order);
      r.has_first = true;
      publish(b, side, old_price, snapshot, now_ns, r.first);
      b.orders[k].price = ev.price;
      b.orders[k].size = ev.qty;
      build_pages(b, side, ev.price);
      append(b, side, k);
      publish(b, side, ev.price, snapshot, now_ns, r.change);
      return r;
    }
    case 8:
    case 9: {
      const bool exec = kind == 9;
      // A size of zero is valid for kind 8, where it removes the whole order, but not for kind 9.
      if (exec ? ev.qty < 1 : ev.qty < 0) return reject(RejectCode::BadSize, ev.id);
      auto v = order_map_find(b.orders_by_id, ev.id);
      if (!v) return reject(RejectCode::UnknownId, ev.id);
      const uint8_t side = static_cast<uint8_t>(*v >> 32);
      const uint32_t k = static_cast<uint32_t>(*v);
      MboOrder& o = b.orders[k];
      const int64_t price = o.price;
      // Capped at what rests, so 15 executed against an order of 10 counts as 10. It runs before
      // the level is republished, while an order filled here still keeps the level live.
      if (exec) level_book_add_traded(b.levels, side, price, std::min(ev.qty, o.size));
      const bool whole = exec ? ev.qty >= o.size : (ev.qty == 0 || ev.qty >= o.size);
      if (whole) {
        take_out(b, side, k);
        free_slot(b, k);
      } else {
        // The size drops before the total, because a recount reads the order sizes.
        o.size -= ev.qty;
        lower_total(b, core::paged_slot_mut(b.queues[side], price), ev.qty);
      }
      return order_change(b, side, price, snapshot, now_ns);
    }
    default:
      return BookChange::of(ChangeKind::None);
  }
}

// Appends without emptying out; a bad side or a price without a queue adds nothing.
void mbo_level_order_sizes(const MboBook& b, uint8_t side, int64_t price, std::vector<int64_t>& out) {
  if (side > 1) return;
  const MboLevel* q = core::paged_get(b.queues[side], price);
  if (q == nullptr) return;
  uint32_t k = q->head;
  for (uint32_t i = 0; i < q->count; ++i) {
    out.push_back(b.orders[k].size);
    k = b.orders[k].next;
  }
}

void mbo_book_digest(const MboBook& b, StateDigest& d) {
  level_book_digest(b.levels, d);
  for (uint8_t side = 0; side < 2; ++side) {
    // The side number separates the two order lists, and orders are fed front first, so queue
    // priority affects the digest as well as ids and sizes.
    d.lane(side);
    core::paged_for_each_page(b.queues[side], INT64_MIN >> 8, INT64_MAX >> 8,
                              [&](int64_t, const core::PagedPage<MboLevel>& page) {
                                core::paged_for_each_present(page, [&](uint32_t slot) {
                                  const MboLevel& q = page.elements[slot];
                                  uint32_t k = q.head;
                                  for (uint32_t i = 0; i < q.count; ++i) {
                                    d.lane(b.orders[k].id);
                                    d.lane(static_cast<uint64_t>(b.orders[k].size));
                                    k = b.orders[k].next;
                                  }
                                });
                              });
  }
}

// The order table is not shrunk: its slots go to the free list and are reused by later inserts.
void mbo_book_reset(MboBook& b) {
  mbo_clear_side(b, 0);
  mbo_clear_side(b, 1);
  level_book_reset(b.levels);
}

}  // namespace qx::book
