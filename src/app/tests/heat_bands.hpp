#pragma once
// Whether one pixel column of a resting-orders heat map shows the book as heat: enough
// bid-coloured (green over red) pixels, enough ask-coloured (red over green) ones, and
// the asks starting above the lowest bid. `pixel(y)` gives the packed RGBA at row y.
#include <cstdint>

namespace qx::app::test {

template <class Pixel>
bool heat_column_banded(Pixel&& pixel, int y0, int y1, int at_least) {
  int bids = 0, asks = 0, first_ask = -1, last_bid = -1;
  for (int y = y0; y < y1; ++y) {
    const uint32_t c = pixel(y);
    const int r = int(c & 255), g = int((c >> 8) & 255);
    if (g - r > 40) {
      ++bids;
      last_bid = y;
    } else if (r - g > 40) {
      ++asks;
      if (first_ask < 0) first_ask = y;
    }
  }
  return bids >= at_least && asks >= at_least && first_ask < last_bid;
}

// Whether the column shows any heat at all: at least `at_least` bid- or ask-coloured pixels.
template <class Pixel>
bool heat_column_drawn(Pixel&& pixel, int y0, int y1, int at_least) {
  int heat = 0;
  for (int y = y0; y < y1; ++y) {
    const uint32_t c = pixel(y);
    const int r = int(c & 255), g = int((c >> 8) & 255);
    heat += g - r > 40 || r - g > 40;
  }
  return heat >= at_least;
}

}  // namespace qx::app::test
