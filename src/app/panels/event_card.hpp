#pragma once
// The card of one economic-calendar event, opened from a calendar row: where
// it stands, what it offers (the event's page; a reminder while the fundamentals
// hub runs) and when it closes (its own Close, Escape, or a click outside it after
// the frame that opened it). Nothing opens one until there is a calendar.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/panels/cards/event_card.hpp"

namespace qx::app {

class App;

// An event's card as it is open: what opened it (a kind tag and a value), its
// content (a copy of the calendar row's card), where and in which frame it was
// opened, and the row it belongs to.
struct OpenEventCard {
  uint8_t kind = 0;
  uint64_t value = 0;
  sdk::EventCard content;
  float x = 0, y = 0;                          // where it was opened, screen points
  uint64_t opened_frame = 0;                   // the App's frame counter then
  std::optional<std::array<float, 4>> anchor;  // the row: min x, min y, max x, max y
};

// The card's size in points (its height is the room the placement keeps).
inline constexpr float kEventCardWidth = 364, kEventCardHeight = 250;

// The card's top-left corner on a screen (min x, min y, max x, max y): beside
// its row (left of it, else right when that would leave the screen) or near
// the point that opened it.
std::array<float, 2> event_card_place(const OpenEventCard& card, std::array<float, 4> screen);

// What one frame of the card gave: closed, and at most one action.
struct EventCardFrame {
  bool close = false;
  std::optional<std::string> open_url;
  std::optional<uint64_t> remind;  // the event whose reminder was asked for
};

// The card's close rules for one frame: its own close, Escape, or a click
// (press and release) whose press lay outside the card (min x, min y, max x,
// max y), except in the frame that opened it.
bool event_card_closes(bool content_close, bool escape, std::optional<std::array<float, 2>> click_press,
                       std::array<float, 4> card_rect, bool opening_frame);

// Draws the App's event card, if any, and carries out what it asked for.
void event_card_pass(App& app);

}  // namespace qx::app
