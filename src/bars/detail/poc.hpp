#pragma once
// The one point-of-control and value-area rule, over rows addressed by
// position with a key per row (consecutive keys for dense rows).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace qx::bars::detail {

// vol(i) -> int64 volume of row i; key(i) -> int64 key of row i, ascending.
template <class Vol, class Key>
std::optional<std::pair<size_t, size_t>> first_last_with_volume(size_t n, Vol vol) {
  size_t f = n, l = n;
  for (size_t i = 0; i < n; ++i)
    if (vol(i) > 0) {
      f = i;
      break;
    }
  if (f == n) return std::nullopt;
  for (size_t i = n; i-- > f;)
    if (vol(i) > 0) {
      l = i;
      break;
    }
  return std::make_pair(f, l);
}

// The POC among rows f ..= l, the first and last rows with volume.
template <class Vol, class Key>
size_t poc_between(size_t f, size_t l, Vol vol, Key key) {
  const __int128 mid2 = static_cast<__int128>(key(f)) + key(l);
  size_t best = f;
  int64_t best_vol = vol(f);
  auto dist = [&](size_t i) {
    __int128 d = 2 * static_cast<__int128>(key(i)) - mid2;
    return d < 0 ? -d : d;
  };
  __int128 best_d = dist(f);
  for (size_t i = f + 1; i <= l; ++i) {
    const int64_t v = vol(i);
    if (v > best_vol || (v == best_vol && dist(i) < best_d)) {
      best = i;
      best_vol = v;
      best_d = dist(i);
    }
  }
  return best;
}

// Largest volume between the first and last row with volume; ties to the row
// nearest the middle of that span, then to the lower row.
template <class Vol, class Key>
std::optional<size_t> poc(size_t n, Vol vol, Key key) {
  auto fl = first_last_with_volume<Vol, Key>(n, vol);
  if (!fl) return std::nullopt;
  return poc_between(fl->first, fl->second, vol, key);
}

// Value area grown from the POC by blocks of up to two keys: the lower block
// only when there is no room above or it holds strictly more. Missing keys
// count as empty rows; an edge crosses a run of empty keys in one jump, which
// gives the same result as stepping two keys at a time.
// From the POC p among rows f ..= l (the first and last rows with volume);
// returns the (low, high) keys of the area.
template <class Vol, class Key>
std::pair<int64_t, int64_t> value_area_between(size_t f, size_t l, size_t p, Vol vol, Key key, uint8_t percent) {
  const unsigned q = percent > 100 ? 100 : percent;
  __int128 total = 0;
  for (size_t i = f; i <= l; ++i) total += vol(i);
  const __int128 target = (total * q + 99) / 100;
  const __int128 kf = key(f), kl = key(l);
  __int128 hk = key(p), lk = key(p);
  size_t hi = p, lo = p;  // hi: last row with key <= hk; lo: first row with key >= lk
  __int128 covered = vol(p);
  while (covered < target) {
    if (hk == kl && lk == kf) break;
    __int128 up_lim = hk + 2 > kl ? kl : hk + 2;
    __int128 lo_lim = lk - 2 < kf ? kf : lk - 2;
    __int128 up_vol = 0, lo_vol = 0;
    for (size_t i = hi + 1; i <= l && key(i) <= up_lim; ++i) up_vol += vol(i);
    for (size_t i = lo; i-- > f && key(i) >= lo_lim;) lo_vol += vol(i);
    const bool take_lower = hk == kl || (lk > kf && lo_vol > up_vol);
    if (up_vol == 0 && lo_vol == 0) {
      // Jump across empty keys to one or two keys short of the next volume.
      if (!take_lower) {
        size_t i = hi + 1;
        while (i <= l && vol(i) <= 0) ++i;
        const __int128 j = (static_cast<__int128>(key(i)) - hk - 1) / 2;
        if (j > 0) {
          hk += 2 * j;
          while (hi + 1 <= l && key(hi + 1) <= hk) ++hi;
          continue;
        }
      } else {
        size_t i = lo;
        while (i > f && vol(i - 1) <= 0) --i;
        const __int128 k = key(i - 1);
        const __int128 j = (lk - k - 1) / 2;
        if (j > 0) {
          lk -= 2 * j;
          while (lo > f && key(lo - 1) >= lk) --lo;
          continue;
        }
      }
    }
    if (take_lower) {
      covered += lo_vol;
      lk = lo_lim;
      while (lo > f && key(lo - 1) >= lk) --lo;
    } else {
      covered += up_vol;
      hk = up_lim;
      while (hi + 1 <= l && key(hi + 1) <= hk) ++hi;
    }
  }
  return std::make_pair(static_cast<int64_t>(lk), static_cast<int64_t>(hk));
}

// The same over all n rows (none without volume).
template <class Vol, class Key>
std::optional<std::pair<int64_t, int64_t>> value_area(size_t n, Vol vol, Key key, uint8_t percent) {
  auto fl = first_last_with_volume<Vol, Key>(n, vol);
  if (!fl) return std::nullopt;
  const auto [f, l] = *fl;
  return value_area_between(f, l, poc_between(f, l, vol, key), vol, key, percent);
}

}  // namespace qx::bars::detail
