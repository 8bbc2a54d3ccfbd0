// Offsets of the bar values in the bar-context record: the block of module
// memory the host fills before every run and compiled code reads. Every value
// is an 8-byte little-endian float at its offset (flags are 0.0 or 1.0). The
// checker's bar-value table and the lowering both take their offsets from here,
// so the two can never disagree.
#pragma once

#include <cstdint>

namespace qx::script::ctx {

// An offset is added to kCtxAddress (0x1000) to reach a value, so `open` is read at 0x1080. Each
// offset is a multiple of 8 and no two fields share one. Compiled code reads from these positions
// and the manifest's layout lists only the record's base, so moving a field leaves already
// compiled modules reading the old slot. Short names such as `open` and `close` are best kept
// qualified with `ctx::`, since platform headers may declare functions of the same name.
inline constexpr uint32_t open = 128;
inline constexpr uint32_t high = 136;
inline constexpr uint32_t low = 144;
inline constexpr uint32_t close = 152;
inline constexpr uint32_t volume = 160;
inline constexpr uint32_t buy_volume = 168;
inline constexpr uint32_t sell_volume = 176;
inline constexpr uint32_t delta = 184;
inline constexpr uint32_t trades = 192;
inline constexpr uint32_t delta_high = 200;
inline constexpr uint32_t delta_low = 208;
inline constexpr uint32_t cum_delta = 216;
inline constexpr uint32_t max_trade = 224;
inline constexpr uint32_t big_trades = 232;
inline constexpr uint32_t big_volume = 240;
inline constexpr uint32_t sweeps_buy = 248;
inline constexpr uint32_t sweeps_sell = 256;
// Declaration order follows subject, not address: the slots from here to `timer_missed` lie below
// `open`, in the range 16 to 119. Take a free slot by checking the numbers, not by adding 8 to the
// line above.
inline constexpr uint32_t bar_time = 24;
inline constexpr uint32_t bar_end = 32;
// Stored as a float like the rest, so whole numbers stay exact up to 2^53.
inline constexpr uint32_t bar_number = 16;
inline constexpr uint32_t session_bar = 48;
inline constexpr uint32_t hour = 56;
inline constexpr uint32_t minute = 64;
inline constexpr uint32_t second = 72;
inline constexpr uint32_t weekday = 80;
inline constexpr uint32_t day = 88;
inline constexpr uint32_t month = 96;
inline constexpr uint32_t year = 104;
inline constexpr uint32_t now = 40;
inline constexpr uint32_t tick_size = 832;
inline constexpr uint32_t lot_size = 840;
inline constexpr uint32_t point_value = 848;
inline constexpr uint32_t timer_missed = 112;
// Eleven consecutive slots, 272 to 352, hold the footprint values.
inline constexpr uint32_t footprint_poc = 272;
inline constexpr uint32_t footprint_poc_volume = 280;
inline constexpr uint32_t footprint_imbalances_buy = 288;
inline constexpr uint32_t footprint_imbalances_sell = 296;
inline constexpr uint32_t footprint_stacked_buy = 304;
inline constexpr uint32_t footprint_stacked_sell = 312;
inline constexpr uint32_t footprint_unfinished_high = 320;
inline constexpr uint32_t footprint_unfinished_low = 328;
inline constexpr uint32_t footprint_divergence = 336;
inline constexpr uint32_t footprint_naked_above = 344;
inline constexpr uint32_t footprint_naked_below = 352;
inline constexpr uint32_t session_open = 368;
inline constexpr uint32_t session_high = 376;
inline constexpr uint32_t session_low = 384;
inline constexpr uint32_t session_close = 392;
inline constexpr uint32_t session_volume = 400;
inline constexpr uint32_t session_delta = 408;
inline constexpr uint32_t session_vwap = 416;
inline constexpr uint32_t session_poc = 424;
inline constexpr uint32_t session_vah = 432;
inline constexpr uint32_t session_val = 440;
inline constexpr uint32_t session_start = 448;
inline constexpr uint32_t session_end = 456;
inline constexpr uint32_t session_is_new = 464;
inline constexpr uint32_t session_ib_high = 472;
inline constexpr uint32_t session_ib_low = 480;
// From open to val, each of these sits 120 bytes after its session counterpart: 368 + 120 = 488
// here, and 440 + 120 = 560 for `prev_val`.
inline constexpr uint32_t prev_open = 488;
inline constexpr uint32_t prev_high = 496;
inline constexpr uint32_t prev_low = 504;
inline constexpr uint32_t prev_close = 512;
inline constexpr uint32_t prev_volume = 520;
inline constexpr uint32_t prev_delta = 528;
inline constexpr uint32_t prev_vwap = 536;
inline constexpr uint32_t prev_poc = 544;
inline constexpr uint32_t prev_vah = 552;
inline constexpr uint32_t prev_val = 560;
inline constexpr uint32_t book_bid = 576;
inline constexpr uint32_t book_ask = 584;
inline constexpr uint32_t book_mid = 592;
inline constexpr uint32_t book_spread = 600;
inline constexpr uint32_t book_bid_size = 608;
inline constexpr uint32_t book_ask_size = 616;
inline constexpr uint32_t book_ok = 624;
// These five sit in the context record, apart from the event record's fields of similar name:
// `event_value` is at 0x1000 + 992 = 0x13E0, while a fundamental event's `value` is slot 4, at
// 0x2420.
inline constexpr uint32_t event_importance = 984;
inline constexpr uint32_t event_value = 992;
inline constexpr uint32_t event_forecast = 1000;
inline constexpr uint32_t event_previous = 1008;
inline constexpr uint32_t event_surprise = 1016;
inline constexpr uint32_t position_size = 688;
inline constexpr uint32_t position_avg_price = 696;
inline constexpr uint32_t position_open_profit = 704;
inline constexpr uint32_t position_bars = 712;
inline constexpr uint32_t position_working = 720;
// This and `position_is_flat` stand apart from the other position fields because the slot after
// `position_working`, 728, belongs to `account_profit_today`.
inline constexpr uint32_t position_pending = 928;
inline constexpr uint32_t position_is_flat = 936;
inline constexpr uint32_t account_profit_today = 728;
inline constexpr uint32_t account_locked = 736;
inline constexpr uint32_t account_position = 744;
inline constexpr uint32_t results_profit = 752;
inline constexpr uint32_t results_trades = 760;
inline constexpr uint32_t results_wins = 768;
inline constexpr uint32_t results_losses = 776;
inline constexpr uint32_t last_fill_price = 784;
inline constexpr uint32_t last_fill_size = 792;
// A plain 0.0 or 1.0 flag, unlike a fill event's `is_buy`, which tests whether the side slot
// equals 1.
inline constexpr uint32_t last_fill_is_buy = 800;
inline constexpr uint32_t last_fill_time = 808;
inline constexpr uint32_t is_armed = 816;

// Every field ends before the record's end.
inline constexpr uint32_t kRecordBytes = 1024;
// `event_surprise` has the highest offset, and 1016 + 8 = 1024 fills the record exactly, so this
// check covers the lower fields too. A field placed beyond it would need a larger kRecordBytes,
// which abi.hpp requires to end at or before the inputs area.
static_assert(event_surprise + 8 <= kRecordBytes);
static_assert(point_value + 8 <= kRecordBytes);

}  // namespace qx::script::ctx
