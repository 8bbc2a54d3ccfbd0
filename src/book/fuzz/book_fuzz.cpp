// Arbitrary event streams into a level book (both uncross settings) and a
// market-by-order book: nothing may crash, and the bests must stay live.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "book/level_book.hpp"
#include "book/mbo.hpp"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T take() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

void check(const qx::book::LevelBook& b) {
  for (uint8_t s = 0; s < 2; ++s)
    if (b.side(s).best && qx::book::level_book_get(b, s, *b.side(s).best).size <= 0) std::abort();
  // The next level beyond each best agrees with a walk over every level.
  for (uint8_t s = 0; s < 2; ++s) {
    if (!b.side(s).best) continue;
    const int64_t best = *b.side(s).best;
    std::optional<int64_t> want;
    qx::book::level_book_for_each_ascending(b, s, [&](int64_t p, const qx::book::BookLevel&) {
      if (s == 0 ? p < best : p > best && !want) want = p;
    });
    if (qx::book::level_book_next_best(b, s, best) != want) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  Reader r{data, size};
  const int64_t md = r.take<uint8_t>();
  book::BookConfig c;
  c.max_distance = md;
  c.order_capacity = 64;
  book::LevelBook plain = book::level_book_new(c);
  c.uncross = true;
  book::LevelBook unx = book::level_book_new(c);
  book::MboBook mbo = book::mbo_book_new(c);
  int64_t now = 0;
  while (r.n >= 6) {
    const uint8_t kind = 2 + r.take<uint8_t>() % 8;
    const uint8_t side = r.take<uint8_t>() % 4;
    int64_t price = r.take<int16_t>();
    if (r.take<uint8_t>() % 16 == 0) price *= 1'000'003;  // far prices now and then
    const int64_t qty = static_cast<int8_t>(r.take<uint8_t>());
    const uint64_t id = r.take<uint8_t>() % 32;
    core::MarketEvent e;
    e.price = price;
    e.qty = qty;
    e.id = id;
    e.aux = 1;
    e.meta = core::market_event_meta(1, static_cast<core::MarketEventKind>(kind), side, 0, 0);
    ++now;
    book::l2_book_apply_event(plain, e, now);
    book::l2_book_apply_event(unx, e, now);
    book::mbo_book_apply_event(mbo, e, now);
    check(plain);
    check(unx);
    check(mbo.levels);
    if (unx.crossed && unx.bid.best && unx.ask.best && kind == 2 && qty > 0) std::abort();  // uncross removes crossings
  }
  book::StateDigest d;
  book::level_book_digest(plain, d);
  book::mbo_book_digest(mbo, d);
  return 0;
}
