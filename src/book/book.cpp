// The instrument's book of either kind.
#include "book/book.hpp"

namespace qx::book {

// Setting mbo_ fixes the kind: reset and digest test that pointer, and level_ stays default-built
// while it is set.
InstrumentBook InstrumentBook::create(uint8_t mode, const BookConfig& config) {
  InstrumentBook b;
  if (mode == kBookModeMbo) {
    b.mbo_ = std::make_unique<MboBook>(mbo_book_new(config));
  } else {
    b.level_ = level_book_new(config);
  }
  return b;
}

// Empties the book in place; mbo_ stays set, so the kind survives.
void InstrumentBook::reset() {
  if (mbo_)
    mbo_book_reset(*mbo_);
  else
    level_book_reset(level_);
}

void InstrumentBook::digest(StateDigest& d) const {
  if (mbo_)
    mbo_book_digest(*mbo_, d);
  else
    level_book_digest(level_, d);
}

}  // namespace qx::book
