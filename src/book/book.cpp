// The instrument's book of either kind.
#include "book/book.hpp"

namespace qx::book {

std::expected<InstrumentBook, BookError> InstrumentBook::create(uint8_t mode, const BookConfig& config) {
  InstrumentBook b;
  if (mode == kBookModeMbo) {
    auto m = mbo_book_new(config);
    if (!m) return std::unexpected(m.error());
    b.mbo_ = std::make_unique<MboBook>(std::move(*m));
  } else {
    b.level_ = level_book_new(config);
  }
  return b;
}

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
