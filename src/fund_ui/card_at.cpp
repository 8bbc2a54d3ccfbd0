/*
 * Turns a point on a panel into the event card to show there. The fundamentals entry point picks a
 * path by the panel's dynamic type and tests the point against the bands and rectangles the panel
 * holds, while the other entry point goes by the panel's own hit tag and detail card. Both take
 * the panel as const, so an answer reflects the layout and clock value stored in it at that
 * moment.
 */
#include "fund_ui/card_at.hpp"

#include "fund_ui/calendar.hpp"
#include "fund_ui/frame.hpp"

namespace qx::fund_ui {

namespace {

// A ready detail (title and lines) as a card: its lines under the title.
sdk::EventCard card_of_detail(const sdk::DetailCard& d) {
  sdk::EventCard c;
  c.title = d.title;
  std::string body;
  for (const std::string& line : d.lines) body += (body.empty() ? "" : "\n") + line;
  // With no text in the lines, detail stays unset instead of becoming an empty string.
  if (!body.empty()) c.detail = std::move(body);
  return c;
}

std::optional<FundCardAt> shared_page_card(const FundPanel& p, float x, float y) {
  // Links are tested first, because a link inside a row's band would otherwise yield that row's
  // card.
  for (const FundLink& l : p.links)
    if (x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h) return std::nullopt;
  const sdk::CardZone zone = display_zone(p.context);
  const auto of_item = [&](const FundItem& it) {
    return sdk::econ_event_detail_text(it.event, it.first, it.second, zone, p.now);
  };
  for (const RowBand& b : p.row_bands) {
    if (y < b.top || y >= b.bottom) continue;
    // A band holds an index into the page's rows; one past the end gives no card.
    if (b.row >= p.page.rows.size()) return std::nullopt;
    const FundRow& row = p.page.rows[b.row];
    if (row.detail) return FundCardAt{card_of_detail(*row.detail), b.top, b.bottom, false};
    if (row.item) return FundCardAt{of_item(*row.item), b.top, b.bottom, false};
    return std::nullopt;
  }
  for (const CardRect& c : p.card_rects)
    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) {
      if (c.card >= p.page.cards.size() || !p.page.cards[c.card].item) return std::nullopt;
      return FundCardAt{of_item(*p.page.cards[c.card].item), c.y, c.y + c.h, false};
    }
  return std::nullopt;
}

std::optional<FundCardAt> calendar_card(const CalendarPanel& p, float y) {
  for (const CalendarPanel::Band& b : p.row_bands) {
    if (y < b.top || y >= b.bottom) continue;
    // Calendar bands carry an event id instead of an index, so the row is searched for.
    for (const CalendarRow& row : p.rows)
      if (row.event.id == b.id)
        return FundCardAt{sdk::econ_event_detail_text(row.event, row.title, row.second, display_zone(p.context), p.now),
                          b.top, b.bottom, true};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<sdk::EventCard> detail_card_at(const sdk::Panel& panel, float x, float y) {
  const uint32_t tag = panel.hit_test(x, y).tag;
  if (tag != kDetailHitEvent && tag != kDetailHitWatchlistRow) return std::nullopt;
  const std::optional<sdk::DetailCard> d = panel.detail_at(x, y);
  if (!d) return std::nullopt;
  return card_of_detail(*d);
}

std::optional<FundCardAt> fund_card_at(const sdk::Panel& panel, float x, float y) {
  if (const auto* c = dynamic_cast<const CalendarPanel*>(&panel)) return calendar_card(*c, y);
  if (const auto* f = dynamic_cast<const FundPanel*>(&panel)) return shared_page_card(*f, x, y);
  return std::nullopt;
}

}  // namespace qx::fund_ui
