// Where the top strip's items go in a row of a given width, and what gives way when
// the row is too narrow for all of them. Pure: the widths come measured in the
// current font, so a bigger text size sheds items sooner.
#include <algorithm>
#include <cmath>

#include "app/chrome/chrome.hpp"

namespace qx::app {
namespace {

constexpr float kLeftGap = 10;  // between the left-hand items, and after the last of them
constexpr float kRightGap = 8;  // between the right-hand items, and before the search area
constexpr float kSearchLeast = 120, kSearchMost = 440;

size_t at(StripItem i) {
  return static_cast<size_t>(i);
}

// The row with the items of `shown`; false when even the shortest status text and the
// narrowest search button leave the two groups overlapping.
bool place(const StripWidths& w, float left, float right, std::array<bool, kStripItems> shown, StripLayout& out) {
  out = StripLayout{};
  for (size_t i = 0; i < kStripItems; ++i) out.items[i].shown = shown[i];
  // Left-hand group from the left edge.
  float x = left;
  for (const StripItem i : {StripItem::Logo, StripItem::Program, StripItem::Beta, StripItem::Workspace}) {
    if (!shown[at(i)]) continue;
    out.items[at(i)].x = x;
    out.items[at(i)].w = w.full[at(i)];
    x += w.full[at(i)] + kLeftGap;
  }
  const float left_end = x;
  // Right-hand group from the right edge; the status text's width comes last.
  float r = right;
  float fixed_right = 0;
  bool first = true;
  for (const StripItem i : {StripItem::Gear, StripItem::Widget, StripItem::Keys, StripItem::Status, StripItem::Dot}) {
    if (!shown[at(i)] || i == StripItem::Status) continue;
    fixed_right += w.full[at(i)] + (first ? 0 : kRightGap);
    first = false;
  }
  const bool status = shown[at(StripItem::Status)];
  const bool search = shown[at(StripItem::Search)];
  // What the status text and the search area share: the status takes its whole
  // width when the search button keeps its least, else shortens to its own least.
  const float room = right - left_end - fixed_right - (status ? kRightGap : 0) - (search ? kRightGap : 0);
  const float search_least = search ? kSearchLeast : 0;
  float status_w = 0;
  if (status) {
    const float least = std::min(w.status_least, w.full[at(StripItem::Status)]);
    if (room - search_least < least) return false;
    status_w = std::min(w.full[at(StripItem::Status)], room - search_least);
  } else if (room < search_least) {
    return false;
  }
  first = true;
  for (const StripItem i : {StripItem::Gear, StripItem::Widget, StripItem::Keys, StripItem::Status, StripItem::Dot}) {
    if (!shown[at(i)]) continue;
    const float iw = i == StripItem::Status ? status_w : w.full[at(i)];
    r = first ? r - iw : r - (kRightGap + iw);
    first = false;
    out.items[at(i)].x = r;
    out.items[at(i)].w = iw;
  }
  if (r < left_end - kLeftGap) return false;  // the fixed items alone overlap
  if (search) {
    // The button centred in the free width, as wide as it may be.
    const float free = std::max(0.0f, r - kRightGap - left_end);
    const float bw = std::clamp(free, kSearchLeast, kSearchMost);
    const float pad = std::max(0.0f, std::round((free - bw) / 2 * 32) / 32);
    out.items[at(StripItem::Search)].x = left_end + pad;
    out.items[at(StripItem::Search)].w = bw;
  }
  return true;
}

}  // namespace

StripLayout strip_layout(const StripWidths& widths, float left, float right) {
  std::array<bool, kStripItems> shown;
  shown.fill(true);
  StripLayout out;
  // Dropped one by one in the order of the enum until the rest fits; the program
  // menu and the status dot always stay (the dot then also stands for the status text).
  for (size_t drop = 0;; ++drop) {
    if (place(widths, left, right, shown, out)) return out;
    if (drop >= at(StripItem::Program)) return out;
    shown[drop] = false;
  }
}

}  // namespace qx::app
