/*
 * Holds the vocabulary of the script language as three constant tables (functions, named constants
 * and variables) and answers lookups by name. The tables are fixed at compile time; the hash
 * indexes over them are built on first use and hold pointers into the tables, so a result stays
 * valid for the whole run and is not owned by the caller. Functions have a second index keyed by
 * namespace and member. The remaining functions translate option names, sides, value kinds and
 * units into numbers or words.
 */
#include <mutex>
#include <string>
#include <unordered_map>

#include "script/abi/ctx.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {

namespace {

// Shared by the rows of functions that exist in name only. Those rows are still found by the
// lookups, so a caller has to look at this field before treating the function as usable.
constexpr const char* kLater = "comes in a later version";

// One row per function: its kind, the note for functions that are not available yet (null for the
// others), the name, the signature, the category, the description and an example. A dotted name is
// stored whole and split later by member_index. `log` stands here twice, first as the logarithm
// and then as the output line; a lookup by name returns the first, so the order of these two rows
// matters. The array size is fixed by kBuiltinCount: an extra row does not compile, but a missing
// one leaves an empty row at the end.
constexpr BuiltinSpec kBuiltins[kBuiltinCount] = {
    {BuiltinKind(0), nullptr, "sma", "sma(src, n)", "averages",
     "Simple moving average of the last n values (Neumaier-compensated running sum). na until n values were seen.",
     "sma(close, 20)"},
    {BuiltinKind(0), nullptr, "ema", "ema(src, n)", "averages",
     "Exponential moving average: a = 2/(n+1), a*x + (1-a)*previous, seeded with the SMA of the first n.",
     "ema(close, 9)"},
    {BuiltinKind(0), nullptr, "rma", "rma(src, n)", "averages", "Wilder's moving average (a = 1/n), SMA seed.",
     "rma(close, 14)"},
    {BuiltinKind(0), nullptr, "wma", "wma(src, n)", "averages", "Linearly weighted moving average (newest weight n).",
     "wma(close, 10)"},
    {BuiltinKind(0), nullptr, "vwma", "vwma(src, n)", "averages",
     "Volume-weighted moving average of the last n bars with volume.", "vwma(close, 20)"},
    {BuiltinKind(0), nullptr, "hma", "hma(src, n)", "averages",
     "Hull moving average: wma(2*wma(src, n/2) - wma(src, n), sqrt(n)).", "hma(close, 21)"},
    {BuiltinKind(0), nullptr, "dema", "dema(src, n)", "averages", "Double EMA: 2*e1 - e2.", "dema(close, 20)"},
    {BuiltinKind(0), nullptr, "tema", "tema(src, n)", "averages", "Triple EMA: 3*e1 - 3*e2 + e3.", "tema(close, 20)"},
    {BuiltinKind(0), nullptr, "rsi", "rsi(src, n)", "oscillators",
     "Relative strength index (RMA of gains and losses); no losses gives 100, no movement 50.", "rsi(close, 14)"},
    {BuiltinKind(0), nullptr, "stoch", "stoch(k, k_smooth, d)", "oscillators",
     "Stochastic: (%K, %D) from high, low and close.", "k, d = stoch(14, 3, 3)"},
    {BuiltinKind(0), nullptr, "cci", "cci(n)", "oscillators", "Commodity channel index of hlc3.", "cci(20)"},
    {BuiltinKind(0), nullptr, "mfi", "mfi(n)", "oscillators", "Money flow index (hlc3 x volume).", "mfi(14)"},
    {BuiltinKind(0), nullptr, "williams_r", "williams_r(n)", "oscillators", "Williams %R (-100..0).", "williams_r(14)"},
    {BuiltinKind(0), nullptr, "macd", "macd(src, fast = 12, slow = 26, signal = 9)", "oscillators",
     "MACD: (line, signal, histogram).", "line, sig, hist = macd(close, 12, 26, 9)"},
    {BuiltinKind(0), nullptr, "roc", "roc(src, n)", "oscillators", "Rate of change in percent over n bars.",
     "roc(close, 10)"},
    {BuiltinKind(0), nullptr, "momentum", "momentum(src, n)", "oscillators", "src minus its value n bars ago.",
     "momentum(close, 10)"},
    {BuiltinKind(0), nullptr, "atr", "atr(n)", "volatility and bands",
     "Average true range (RMA of true_range). A price distance.", "atr(14)"},
    {BuiltinKind(0), nullptr, "stdev", "stdev(src, n)", "volatility and bands",
     "Population standard deviation of the last n values (two passes).", "stdev(close, 20)"},
    {BuiltinKind(0), nullptr, "variance", "variance(src, n)", "volatility and bands",
     "Population variance of the last n values.", "variance(close, 20)"},
    {BuiltinKind(0), nullptr, "zscore", "zscore(src, n)", "volatility and bands",
     "(src - mean) / stdev over the last n values.", "zscore(delta, 50)"},
    {BuiltinKind(0), nullptr, "bollinger", "bollinger(src, n, mult = 2)", "volatility and bands",
     "Bollinger bands: (mid, upper, lower).", "mid, up, lo = bollinger(close, 20, 2)"},
    {BuiltinKind(0), nullptr, "keltner", "keltner(n, mult = 1.5)", "volatility and bands",
     "Keltner channel: (mid = ema(close, n), mid + mult*atr, mid - mult*atr).", "mid, up, lo = keltner(20, 1.5)"},
    {BuiltinKind(0), nullptr, "donchian", "donchian(n)", "volatility and bands",
     "Donchian channel: (mid, highest high, lowest low).", "mid, up, lo = donchian(20)"},
    {BuiltinKind(0), nullptr, "adx", "adx(n)", "trend", "Average directional index: (adx, plus_di, minus_di).",
     "a, p, m = adx(14)"},
    {BuiltinKind(0), nullptr, "supertrend", "supertrend(factor, n)", "trend",
     "Supertrend: (line, direction) with direction 1 up, -1 down.", "line, dir = supertrend(3, 10)"},
    {BuiltinKind(0), nullptr, "linreg", "linreg(src, n, offset = 0)", "trend",
     "Least-squares line over the last n bars, value at the newest bar minus offset.", "linreg(close, 20)"},
    {BuiltinKind(0), nullptr, "highest", "highest(src, n)", "windows",
     "Highest value of the last n bars (na entries skipped).", "highest(high, 20)"},
    {BuiltinKind(0), nullptr, "lowest", "lowest(src, n)", "windows", "Lowest value of the last n bars.",
     "lowest(low, 20)"},
    {BuiltinKind(0), nullptr, "highest_bars", "highest_bars(src, n)", "windows",
     "How many bars ago the highest value was (0 = this bar).", "highest_bars(high, 20)"},
    {BuiltinKind(0), nullptr, "lowest_bars", "lowest_bars(src, n)", "windows",
     "How many bars ago the lowest value was.", "lowest_bars(low, 20)"},
    {BuiltinKind(0), nullptr, "sum", "sum(src, n)", "windows", "Sum of the last n bars.", "sum(volume, 10)"},
    {BuiltinKind(0), nullptr, "cum", "cum(src)", "windows", "Running total since the first bar.", "cum(delta)"},
    {BuiltinKind(0), nullptr, "change", "change(src, n = 1)", "windows", "src minus its value n bars ago.",
     "change(close)"},
    {BuiltinKind(0), nullptr, "rising", "rising(src, n)", "windows",
     "True if src is above each of its previous n values.", "rising(close, 3)"},
    {BuiltinKind(0), nullptr, "falling", "falling(src, n)", "windows",
     "True if src is below each of its previous n values.", "falling(close, 3)"},
    {BuiltinKind(0), nullptr, "percent_rank", "percent_rank(src, n)", "windows",
     "Percent of the previous n values at or below src.", "percent_rank(volume, 50)"},
    {BuiltinKind(0), nullptr, "correlation", "correlation(a, b, n)", "windows",
     "Pearson correlation of the last n pairs.", "correlation(close, volume, 20)"},
    {BuiltinKind(0), nullptr, "crosses_above", "crosses_above(a, b)", "events",
     "a > b now and a <= b on the previous bar.", "crosses_above(fast, slow)"},
    {BuiltinKind(0), nullptr, "crosses_below", "crosses_below(a, b)", "events",
     "a < b now and a >= b on the previous bar.", "crosses_below(fast, slow)"},
    {BuiltinKind(0), nullptr, "crosses", "crosses(a, b)", "events", "Crossed in either direction.",
     "crosses(close, session.vwap)"},
    {BuiltinKind(0), nullptr, "bars_since", "bars_since(cond)", "events",
     "Bars since cond was last true (0 = this bar), na if never.", "bars_since(close > open)"},
    {BuiltinKind(0), nullptr, "value_when", "value_when(cond, src, occurrence = 0)", "events",
     "src on the bar where cond was true (occurrence 0 = most recent).",
     "value_when(crosses_above(fast, slow), close)"},
    {BuiltinKind(0), nullptr, "pivot_high", "pivot_high(left, right)", "events",
     "The high `right` bars ago if it is above the `left` bars before and the `right` bars after; shown on the "
     "confirming bar.",
     "pivot_high(5, 5)"},
    {BuiltinKind(0), nullptr, "pivot_low", "pivot_low(left, right)", "events",
     "The low `right` bars ago if it is below its neighbours.", "pivot_low(5, 5)"},
    {BuiltinKind(1), nullptr, "abs", "abs(x)", "math", "Absolute value.", "abs(delta)"},
    {BuiltinKind(1), nullptr, "min", "min(a, b, ...)", "math", "Smallest value (na if any is na).", "min(open, close)"},
    {BuiltinKind(1), nullptr, "max", "max(a, b, ...)", "math", "Largest value (na if any is na).", "max(open, close)"},
    {BuiltinKind(1), nullptr, "avg", "avg(a, b, ...)", "math", "Average of the values.", "avg(high, low)"},
    {BuiltinKind(1), nullptr, "round", "round(x, d = 0)", "math", "Rounds half away from zero to d decimals.",
     "round(close, 2)"},
    {BuiltinKind(1), nullptr, "floor", "floor(x)", "math", "Largest whole number <= x.", "floor(x)"},
    {BuiltinKind(1), nullptr, "ceil", "ceil(x)", "math", "Smallest whole number >= x.", "ceil(x)"},
    {BuiltinKind(1), nullptr, "sqrt", "sqrt(x)", "math", "Square root.", "sqrt(x)"},
    {BuiltinKind(1), nullptr, "pow", "pow(x, y)", "math", "x to the power y (same as x ** y).", "pow(2, 10)"},
    {BuiltinKind(1), nullptr, "exp", "exp(x)", "math", "e to the power x.", "exp(1)"},
    {BuiltinKind(1), nullptr, "log", "log(x)", "math", "Natural logarithm.", "log(close)"},
    {BuiltinKind(1), nullptr, "log10", "log10(x)", "math", "Base-10 logarithm.", "log10(volume)"},
    {BuiltinKind(1), nullptr, "sign", "sign(x)", "math", "-1, 0 or 1.", "sign(delta)"},
    {BuiltinKind(1), nullptr, "clamp", "clamp(x, lo, hi)", "math", "x limited to [lo, hi].", "clamp(r, 0, 100)"},
    {BuiltinKind(1), nullptr, "value_or", "value_or(x, fallback = 0)", "math", "x, or fallback when x is na.",
     "value_or(prev.poc, close)"},
    {BuiltinKind(1), nullptr, "is_na", "is_na(x)", "math", "True when x is missing.", "is_na(footprint.naked_above)"},
    {BuiltinKind(1), nullptr, "round_to_tick", "round_to_tick(p)", "math", "Price rounded to the nearest tick.",
     "round_to_tick(hl2)"},
    {BuiltinKind(3), nullptr, "str", "str(x, decimals = auto)", "text",
     "x as text (prices with the instrument's decimals).", "str(close, 2)"},
    {BuiltinKind(2), nullptr, "rgb", "rgb(r, g, b, opacity = 100)", "colors",
     "A color from 0-255 components and an opacity 0-100.", "rgb(38, 166, 154)"},
    {BuiltinKind(2), nullptr, "fade", "fade(color, transparency)", "colors",
     "The color made more transparent (0 = unchanged, 100 = invisible).", "fade(red, 80)"},
    {BuiltinKind(2), nullptr, "mix", "mix(c1, c2, t)", "colors", "Blend of two colors (t = 0 gives c1, 1 gives c2).",
     "mix(red, green, 0.5)"},
    {BuiltinKind(4), nullptr, "in_time", "in_time(\"HH:MM-HH:MM\", tz = \"session\")", "time",
     "True when the bar's time of day is in the range (session time zone).", "in_time(\"13:30-20:00\")"},
    {BuiltinKind(4), nullptr, "since", "since(t)", "time", "now - t (a duration).", "since(session.start)"},
    {BuiltinKind(5), nullptr, "plot", "plot(value, \"Title\", color, style = line, width = 1, pane = auto)", "drawing",
     "Draws one value per bar. Inside an if, a bar where it is not reached is a gap.",
     "plot(sma(close, 20), \"Average\", blue)"},
    {BuiltinKind(5), nullptr, "level", "level(value, \"Title\", color = gray, style = solid)", "drawing",
     "A fixed horizontal line (constant or input).", "level(70, \"Overbought\", red)"},
    {BuiltinKind(5), nullptr, "shade", "shade(a, b, color)", "drawing", "Fills between two plot or level handles.",
     "shade(p1, p2, fade(blue, 80))"},
    {BuiltinKind(5), nullptr, "background", "background(color, pane = auto)", "drawing",
     "Colors the bar's background (na = none).", "background(delta > 0 ? fade(green, 90) : na)"},
    {BuiltinKind(5), nullptr, "candle_color", "candle_color(color)", "drawing", "Recolors the candle.",
     "candle_color(delta > 0 ? green : red)"},
    {BuiltinKind(6), nullptr, "mark",
     "mark([cond,] \"text\", at = below, shape = circle, color = auto, when = bar_close)", "drawing",
     "A marker on the bar. With cond it marks only when cond is true.", "mark(up, \"Up\", shape = arrow_up)"},
    {BuiltinKind(6), nullptr, "zone", "zone(lo, hi, \"label\", color, until = touched)", "drawing",
     "A box extending right until the rule ends it.", "zone(low, high, \"range\", fade(blue, 80))"},
    {BuiltinKind(6), nullptr, "ray", "ray(price, \"label\", color, until = touched, style = solid)", "drawing",
     "A horizontal line extending right until the rule ends it.", "ray(prev.poc, \"Yesterday POC\", orange)"},
    {BuiltinKind(6), nullptr, "ladder", "ladder(price, \"text\", color = auto)", "drawing",
     "A note in the DOM's Script column at that price (fades after 10 s).", "ladder(close, \"here\")"},
    {BuiltinKind(6), nullptr, "alert", "alert([cond,] \"text\", when = bar_close, every = na)", "alerts",
     "An alert (desktop notification, Alerts list, API).", "alert(up, \"{symbol} crossed\")"},
    {BuiltinKind(6), nullptr, "log", "log(\"text\")", "alerts", "A line in the editor's Output tab.",
     "log(\"close {close}\")"},
    {BuiltinKind(7), nullptr, "buy",
     "buy(size = default, limit_at, stop_at, stop_loss, take_profit, stop_loss_at, take_profit_at, stop_risk, trail, "
     "trail_after, tag)",
     "strategy", "Be long `size` (never adds). From a short, first closes it.",
     "buy(stop_loss = 8 ticks, take_profit = 16 ticks)"},
    {BuiltinKind(7), nullptr, "sell", "sell(size = default, ...)", "strategy",
     "Get out of a long (allow = long), or be short (allow = short/both).", "sell()"},
    {BuiltinKind(7), nullptr, "exit", "exit()", "strategy", "Cancel this strategy's entries and close its position.",
     "exit()"},
    {BuiltinKind(7), nullptr, "go_long", "go_long(size = default, ...)", "strategy",
     "Always aim long (refused when allow forbids it).", "go_long()"},
    {BuiltinKind(7), nullptr, "go_short", "go_short(size = default, ...)", "strategy", "Always aim short.",
     "go_short()"},
    {BuiltinKind(7), nullptr, "reduce", "reduce(size)", "strategy", "Reduce the position by size at market.",
     "reduce(0.01)"},
    {BuiltinKind(7), nullptr, "order", "order(side, size = default, limit_at, stop_at, ...)", "strategy",
     "A plain ADDING order (warns in the bar body without a position check).",
     "order(side.buy, limit_at = close - 2 ticks)"},
    {BuiltinKind(7), nullptr, "cancel", "cancel(\"tag\")", "strategy", "Cancel this strategy's orders with that tag.",
     "cancel(\"absorb\")"},
    {BuiltinKind(7), nullptr, "cancel_all", "cancel_all()", "strategy", "Cancel all of this strategy's orders.",
     "cancel_all()"},
    {BuiltinKind(7), nullptr, "risk_size", "risk_size(money, stop_loss)", "strategy",
     "The size that loses at most `money` at that stop distance, rounded down to the lot.",
     "buy(size = risk_size(50, 8 ticks))"},
    {BuiltinKind(8), nullptr, "events.next", "events.next(importance = high)", "events",
     "Time until the next fundamental event of at least that importance (low, medium or high; 1, 2 or 3) for this "
     "instrument, as a duration; na when none is scheduled. Reads only what is known at the bar's close.",
     "events.next(importance = high)"},
    {BuiltinKind(8), nullptr, "event.at", "event.at(bar, by = known)", "events",
     "How many events became KNOWN during this bar (their numbers are in event.importance, event.value, "
     "event.forecast, event.previous, event.surprise). `by = time` counts the events whose own time lies in the bar "
     "instead: for drawing only, because a live script cannot know them yet; conditions, alerts and orders refuse it.",
     "event.at(bar)"},
    {BuiltinKind(8), nullptr, "book.bid_depth", "book.bid_depth(n)", "book",
     "Resting bid size over the best n prices (n = 1, 5 or 10).", "book.bid_depth(5)"},
    {BuiltinKind(8), nullptr, "book.ask_depth", "book.ask_depth(n)", "book",
     "Resting ask size over the best n prices (n = 1, 5 or 10).", "book.ask_depth(5)"},
    {BuiltinKind(8), nullptr, "book.imbalance", "book.imbalance(n)", "book",
     "(bid depth - ask depth) / (bid depth + ask depth) over n prices.", "book.imbalance(10)"},
    {BuiltinKind(9), nullptr, "footprint.volume_at", "footprint.volume_at(p)", "footprint",
     "Volume at price p in the bar (p is rounded to its footprint row).", "footprint.volume_at(close)"},
    {BuiltinKind(9), nullptr, "footprint.delta_at", "footprint.delta_at(p)", "footprint",
     "Delta (buy minus sell) at price p in the bar.", "footprint.delta_at(close)"},
    {BuiltinKind(9), nullptr, "footprint.buy_at", "footprint.buy_at(p)", "footprint",
     "Buy (ask-traded) volume at price p in the bar.", "footprint.buy_at(high)"},
    {BuiltinKind(9), nullptr, "footprint.sell_at", "footprint.sell_at(p)", "footprint",
     "Sell (bid-traded) volume at price p in the bar.", "footprint.sell_at(low)"},
    {BuiltinKind(9), nullptr, "footprint.trades_at", "footprint.trades_at(p)", "footprint",
     "Prints at price p in the bar.", "footprint.trades_at(close)"},
    {BuiltinKind(9), nullptr, "footprint.largest_at", "footprint.largest_at(p)", "footprint",
     "Largest print at price p in the bar.", "footprint.largest_at(close)"},
    {BuiltinKind(9), nullptr, "footprint.imbalance_at", "footprint.imbalance_at(p)", "footprint",
     "Imbalance at price p: +1 buy, -1 sell, 0 none.", "footprint.imbalance_at(close)"},
    {BuiltinKind(11), nullptr, "footprint.rows", "footprint.rows()", "footprint",
     "The bar's footprint rows, low to high; each has price, volume, delta, buy, sell, trades, largest, imbalance. "
     "Only in a for loop.",
     "for r in footprint.rows()"},
    {BuiltinKind(11), nullptr, "footprint.stacked", "footprint.stacked(side = both)", "footprint",
     "The bar's stacked imbalance runs; each has low, high, is_buy, is_sell, rows. side = buy, sell or both. Only in a "
     "for loop.",
     "for z in footprint.stacked()"},
    {BuiltinKind(9), nullptr, "session.volume_at", "session.volume_at(p)", "session", "Session volume at price p.",
     "session.volume_at(close)"},
    {BuiltinKind(9), nullptr, "session.delta_at", "session.delta_at(p)", "session", "Session delta at price p.",
     "session.delta_at(close)"},
    {BuiltinKind(9), nullptr, "session.buy_at", "session.buy_at(p)", "session", "Session buy volume at price p.",
     "session.buy_at(close)"},
    {BuiltinKind(9), nullptr, "session.sell_at", "session.sell_at(p)", "session", "Session sell volume at price p.",
     "session.sell_at(close)"},
    {BuiltinKind(9), nullptr, "session.trades_at", "session.trades_at(p)", "session", "Session prints at price p.",
     "session.trades_at(close)"},
    {BuiltinKind(11), nullptr, "session.naked_pocs", "session.naked_pocs(n = 5)", "session",
     "POCs of the last n completed sessions not traded since, nearest first (prices). Only in a for loop.",
     "for p in session.naked_pocs(5)"},
    {BuiltinKind(9), nullptr, "book.bid_size_at", "book.bid_size_at(p)", "book",
     "Resting bid size at price p (na in history).", "book.bid_size_at(close - 2 ticks)"},
    {BuiltinKind(9), nullptr, "book.ask_size_at", "book.ask_size_at(p)", "book",
     "Resting ask size at price p (na in history).", "book.ask_size_at(close + 2 ticks)"},
    {BuiltinKind(9), nullptr, "book.bid_orders_at", "book.bid_orders_at(p)", "book",
     "Resting bid orders at price p, where the venue reports them.", "book.bid_orders_at(book.bid)"},
    {BuiltinKind(9), nullptr, "book.ask_orders_at", "book.ask_orders_at(p)", "book",
     "Resting ask orders at price p, where the venue reports them.", "book.ask_orders_at(book.ask)"},
    {BuiltinKind(10), nullptr, "book.pulled", "book.pulled(side, levels = 10, within = 10s)", "book",
     "Size pulled from the best `levels` prices of that side (bid or ask) within the window.",
     "book.pulled(bid, 10, 10s)"},
    {BuiltinKind(10), nullptr, "book.stacked", "book.stacked(side, levels = 10, within = 10s)", "book",
     "Size added to the best `levels` prices of that side (bid or ask) within the window.",
     "book.stacked(ask, 10, 10s)"},
    {BuiltinKind(9), nullptr, "book.pulled_at", "book.pulled_at(side, p, within = 10s)", "book",
     "Size pulled at price p of that side within the window (the DOM's pull column).",
     "book.pulled_at(bid, book.bid, 10s)"},
    {BuiltinKind(9), nullptr, "book.stacked_at", "book.stacked_at(side, p, within = 10s)", "book",
     "Size added at price p of that side within the window.", "book.stacked_at(ask, book.ask, 10s)"},
    {BuiltinKind(10), nullptr, "book.wall", "book.wall(side, min_size, max_distance = 100 ticks)", "book",
     "Nearest price on that side (bid or ask) with at least min_size resting, within max_distance of the best; na if "
     "none.",
     "book.wall(bid, 50)"},
    {BuiltinKind(9), nullptr, "book.iceberg_refills_at", "book.iceberg_refills_at(side, p)", "book",
     "Iceberg refills counted at price p of that side.", "book.iceberg_refills_at(bid, book.bid)"},
    {BuiltinKind(9), nullptr, "book.iceberg_hidden_at", "book.iceberg_hidden_at(side, p)", "book",
     "Estimated hidden iceberg size at price p of that side.", "book.iceberg_hidden_at(ask, book.ask)"},
    {BuiltinKind(10), nullptr, "recent.delta", "recent.delta(within = 10s)", "recent",
     "Delta of the prints in the last `within` of the instrument clock.", "recent.delta(10s)"},
    {BuiltinKind(10), nullptr, "recent.volume", "recent.volume(within = 10s)", "recent",
     "Volume of the prints in the window.", "recent.volume(30s)"},
    {BuiltinKind(10), nullptr, "recent.buy_volume", "recent.buy_volume(within = 10s)", "recent",
     "Buy volume in the window.", "recent.buy_volume(10s)"},
    {BuiltinKind(10), nullptr, "recent.sell_volume", "recent.sell_volume(within = 10s)", "recent",
     "Sell volume in the window.", "recent.sell_volume(10s)"},
    {BuiltinKind(10), nullptr, "recent.trades", "recent.trades(within = 10s)", "recent", "Prints in the window.",
     "recent.trades(10s)"},
    {BuiltinKind(10), nullptr, "recent.big_trades", "recent.big_trades(min = big_size, within = 30s)", "recent",
     "Prints of at least `min` in the window.", "recent.big_trades(5, 30s)"},
    {BuiltinKind(10), nullptr, "recent.big_volume", "recent.big_volume(min = big_size, within = 30s)", "recent",
     "Volume of the prints of at least `min` in the window.", "recent.big_volume(5, 30s)"},
    {BuiltinKind(9), nullptr, "recent.delta_at", "recent.delta_at(p, within = 10s)", "recent",
     "Delta at price p in the window (windows up to 60s).", "recent.delta_at(close, 10s)"},
    {BuiltinKind(9), nullptr, "recent.volume_at", "recent.volume_at(p, within = 10s)", "recent",
     "Volume at price p in the window (windows up to 60s).", "recent.volume_at(close, 10s)"},
    {BuiltinKind(10), nullptr, "recent.speed", "recent.speed(within = 1s)", "recent",
     "Prints per second over the window.", "recent.speed(5s)"},
    {BuiltinKind(12), kLater, "higher", "higher(\"1h\", expr)", "later",
     "Value on the last closed higher-timeframe bar.", ""},
    {BuiltinKind(12), kLater, "other", "other(\"venue:SYMBOL\")", "later", "Another instrument.", ""},
    {BuiltinKind(12), kLater, "study", "study(\"file.vantle\", \"Plot\")", "later", "Another script's plot.", ""},
};

// Colours are stored with red in the lowest byte and ff in the highest: red, #e53935, is
// 0xff3539e5. Numbers repeat between categories, as `held` and `accepted` are both 1, so a number
// means something only within its own category. An Option row holds its value and then its group:
// `dashed` is value 2 of group 3. Option values start at 1 in each group. A name may stand here
// once only, because the index keeps one row per name; option_value_lookup handles the names that
// belong to a second group.
constexpr NamedConst kConsts[kNamedConstCount] = {
    {NamedConstKind::Color, 0, 0, 0xff3539e5u, 0, "red", "colors", "Red (#e53935)."},
    {NamedConstKind::Color, 0, 0, 0xff47a043u, 0, "green", "colors", "Green (#43a047)."},
    {NamedConstKind::Color, 0, 0, 0xffe5881eu, 0, "blue", "colors", "Blue (#1e88e5)."},
    {NamedConstKind::Color, 0, 0, 0xff008cfbu, 0, "orange", "colors", "Orange (#fb8c00)."},
    {NamedConstKind::Color, 0, 0, 0xff35d8fdu, 0, "yellow", "colors", "Yellow (#fdd835)."},
    {NamedConstKind::Color, 0, 0, 0xffaa248eu, 0, "purple", "colors", "Purple (#8e24aa)."},
    {NamedConstKind::Color, 0, 0, 0xff7b8900u, 0, "teal", "colors", "Teal (#00897b)."},
    {NamedConstKind::Color, 0, 0, 0xff9e9e9eu, 0, "gray", "colors", "Gray (#9e9e9e)."},
    {NamedConstKind::Color, 0, 0, 0xffffffffu, 0, "white", "colors", "White."},
    {NamedConstKind::Color, 0, 0, 0xff000000u, 0, "black", "colors", "Black."},
    {NamedConstKind::Color, 0, 0, 0xffd4bc00u, 0, "aqua", "colors", "Aqua (#00bcd4)."},
    {NamedConstKind::Color, 0, 0, 0xff33cac0u, 0, "lime", "colors", "Lime (#c0ca33)."},
    {NamedConstKind::Color, 0, 0, 0xff933528u, 0, "navy", "colors", "Navy (#283593)."},
    {NamedConstKind::Color, 0, 0, 0xff4f0e88u, 0, "maroon", "colors", "Maroon (#880e4f)."},
    {NamedConstKind::Color, 0, 0, 0xffbdbdbdu, 0, "silver", "colors", "Silver (#bdbdbd)."},
    {NamedConstKind::Color, 0, 0, 0xff7a40ecu, 0, "pink", "colors", "Pink (#ec407a)."},
    {NamedConstKind::Color, 0, 0, 0xff9aa626u, 0, "buy_color", "colors",
     "The buy color (#26a69a; the host maps it to the theme's buy color)."},
    {NamedConstKind::Color, 0, 0, 0xff5053efu, 0, "sell_color", "colors",
     "The sell color (#ef5350; the host maps it to the theme's sell color)."},
    {NamedConstKind::Number, 0, 0, 0, 1, "buy", "sides", "Buy side (also side.buy)."},
    {NamedConstKind::Number, 0, 0, 0, 2, "sell", "sides", "Sell side (also side.sell)."},
    {NamedConstKind::Number, 0, 0, 0, 3, "bid", "sides", "Bid side (also side.bid)."},
    {NamedConstKind::Number, 0, 0, 0, 4, "ask", "sides", "Ask side (also side.ask)."},
    {NamedConstKind::Number, 0, 0, 0, 5, "both", "sides", "Both sides (also side.both)."},
    {NamedConstKind::Number, 0, 0, 0, 0, "active", "absorption states", "Absorption is active."},
    {NamedConstKind::Number, 0, 0, 0, 1, "held", "absorption states", "Absorption held."},
    {NamedConstKind::Number, 0, 0, 0, 2, "broken", "absorption states", "Absorption broken."},
    {NamedConstKind::Number, 0, 0, 0, 1, "accepted", "order kinds", "Order accepted."},
    {NamedConstKind::Number, 0, 0, 0, 2, "rejected", "order kinds", "Order rejected."},
    {NamedConstKind::Number, 0, 0, 0, 3, "canceled", "order kinds", "Order cancelled."},
    {NamedConstKind::Number, 0, 0, 0, 4, "modified", "order kinds", "Order modified."},
    {NamedConstKind::Number, 0, 0, 0, 5, "triggered", "order kinds", "Stop triggered."},
    {NamedConstKind::Number, 0, 0, 0, 6, "expired", "order kinds", "Order expired."},
    {NamedConstKind::Number, 0, 0, 0, 7, "resync", "order kinds",
     "Own orders/position replaced after a rejoin or a clamp."},
    {NamedConstKind::Option, 1, 0, 0, 0, "arrow_up", "shapes", "Arrow up."},
    {NamedConstKind::Option, 2, 0, 0, 0, "arrow_down", "shapes", "Arrow down."},
    {NamedConstKind::Option, 3, 0, 0, 0, "triangle_up", "shapes", "Triangle up."},
    {NamedConstKind::Option, 4, 0, 0, 0, "triangle_down", "shapes", "Triangle down."},
    {NamedConstKind::Option, 5, 0, 0, 0, "circle", "shapes", "Circle."},
    {NamedConstKind::Option, 6, 0, 0, 0, "square", "shapes", "Square."},
    {NamedConstKind::Option, 7, 0, 0, 0, "diamond", "shapes", "Diamond."},
    {NamedConstKind::Option, 8, 0, 0, 0, "cross", "shapes", "Cross."},
    {NamedConstKind::Option, 9, 0, 0, 0, "flag", "shapes", "Flag."},
    {NamedConstKind::Option, 10, 0, 0, 0, "dash", "shapes",
     "A short line (about three bars long) at the mark's price with its text as the label; in the strategy tester an "
     "anchor or Fibonacci level."},
    {NamedConstKind::Option, 1, 1, 0, 0, "above", "mark positions", "Above the bar."},
    {NamedConstKind::Option, 2, 1, 0, 0, "below", "mark positions", "Below the bar."},
    {NamedConstKind::Option, 1, 2, 0, 0, "line", "plot styles", "Line."},
    {NamedConstKind::Option, 2, 2, 0, 0, "steps", "plot styles", "Steps."},
    {NamedConstKind::Option, 3, 2, 0, 0, "dots", "plot styles", "Dots."},
    {NamedConstKind::Option, 4, 2, 0, 0, "columns", "plot styles", "Columns."},
    {NamedConstKind::Option, 5, 2, 0, 0, "area", "plot styles", "Area."},
    {NamedConstKind::Option, 1, 3, 0, 0, "solid", "line styles", "Solid line."},
    {NamedConstKind::Option, 2, 3, 0, 0, "dashed", "line styles", "Dashed line."},
    {NamedConstKind::Option, 3, 3, 0, 0, "dotted", "line styles", "Dotted line."},
    {NamedConstKind::Option, 1, 4, 0, 0, "touched", "zone rules", "Ends when price touches it."},
    {NamedConstKind::Option, 2, 4, 0, 0, "crossed", "zone rules", "Ends when a bar closes through it."},
    {NamedConstKind::Option, 3, 4, 0, 0, "session_end", "zone rules", "Ends with the session."},
    {NamedConstKind::Option, 4, 4, 0, 0, "forever", "zone rules", "Never ends."},
    {NamedConstKind::Option, 1, 5, 0, 0, "bar_close", "when", "At the bar's close (default)."},
    {NamedConstKind::Option, 2, 5, 0, 0, "immediately", "when",
     "As soon as it happens inside the bar (labelled intrabar)."},
    {NamedConstKind::Option, 1, 6, 0, 0, "price", "panes", "The price pane."},
    {NamedConstKind::Option, 2, 6, 0, 0, "new", "panes", "The script's own pane."},
    {NamedConstKind::Option, 3, 6, 0, 0, "auto", "panes", "Price pane for prices, own pane otherwise."},
    {NamedConstKind::Option, 1, 7, 0, 0, "every_trade", "update", "Update the bar body on every change of the bar."},
    {NamedConstKind::Option, 1, 8, 0, 0, "long", "allow", "Long positions only (sell() means get out)."},
    {NamedConstKind::Option, 2, 8, 0, 0, "short", "allow", "Short positions only."},
    {NamedConstKind::Option, 1, 9, 0, 0, "keep_protection", "on_fault", "Cancel entries, keep the stop/target legs."},
    {NamedConstKind::Option, 2, 9, 0, 0, "exit", "on_fault", "Close the position."},
    {NamedConstKind::Option, 3, 9, 0, 0, "cancel_all", "on_fault", "Cancel every order of the strategy."},
    {NamedConstKind::Option, 1, 10, 0, 0, "keep", "on_stale", "Show the stall and wait."},
};

// The first number tells how the variable is obtained: rows with 0 name a `ctx` slot, while `hl2`,
// `hlc3` and `ohlc4` have numbers of their own and no slot. `true_range` and `obv` carry a text
// key instead. The last number is the unit, as unit_name spells it: `close` ends in 1 (price) and
// `volume` in 3 (volume). The names listed in kInputSources must keep their rows here, because an
// input that defaults to a source takes its unit from them; without the row the unit would stay 0.
constexpr BuiltinVar kVars[kBuiltinVarCount] = {
    {0, ctx::open, "", "open", "bar data", "Opening price of the bar.", 0, 0, 0, 1},
    {0, ctx::high, "", "high", "bar data", "Highest price of the bar.", 0, 0, 0, 1},
    {0, ctx::low, "", "low", "bar data", "Lowest price of the bar.", 0, 0, 0, 1},
    {0, ctx::close, "", "close", "bar data", "Last price of the bar (the current price while it forms).", 0, 0, 0, 1},
    {0, ctx::volume, "", "volume", "bar data", "Traded quantity in the bar.", 0, 0, 0, 3},
    {0, ctx::buy_volume, "", "buy_volume", "bar data", "Quantity bought at the ask.", 0, 0, 0, 3},
    {0, ctx::sell_volume, "", "sell_volume", "bar data", "Quantity sold at the bid.", 0, 0, 0, 3},
    {0, ctx::delta, "", "delta", "bar data", "Buy volume minus sell volume.", 0, 0, 0, 3},
    {0, ctx::trades, "", "trades", "bar data", "Number of prints in the bar.", 0, 0, 0, 4},
    {0, ctx::delta_high, "", "delta_high", "bar data", "Highest running delta inside the bar.", 0, 0, 0, 3},
    {0, ctx::delta_low, "", "delta_low", "bar data", "Lowest running delta inside the bar.", 0, 0, 0, 3},
    {0, ctx::cum_delta, "", "cum_delta", "bar data", "Session cumulative delta at the bar's last print.", 0, 0, 0, 3},
    {0, ctx::max_trade, "", "max_trade", "bar data", "Largest single print.", 0, 0, 0, 3},
    {0, ctx::big_trades, "", "big_trades", "bar data", "Prints at or above big_size.", 0, 0, 0, 4},
    {0, ctx::big_volume, "", "big_volume", "bar data", "Volume of prints at or above big_size.", 0, 0, 0, 3},
    {0, ctx::sweeps_buy, "", "sweeps_buy", "bar data", "Buy aggressor orders that took 2 or more prices.", 0, 0, 0, 4},
    {0, ctx::sweeps_sell, "", "sweeps_sell", "bar data", "Sell aggressor orders that took 2 or more prices.", 0, 0, 0,
     4},
    {1, 0, "", "hl2", "bar data", "(high + low) / 2.", 0, 0, 0, 1},
    {2, 0, "", "hlc3", "bar data", "(high + low + close) / 3.", 0, 0, 0, 1},
    {3, 0, "", "ohlc4", "bar data", "(open + high + low + close) / 4.", 0, 0, 0, 1},
    {0, ctx::bar_time, "", "bar_time", "bar data", "Open time of the bar (ms since 1970 UTC).", 0, 0, 1, 7},
    {0, ctx::bar_end, "", "bar_end", "bar data", "Close boundary of a time bar, else the last print's time.", 0, 0, 1,
     7},
    {0, ctx::bar_number, "", "bar_number", "bar data", "0 = the first bar the script sees.", 0, 0, 1, 4},
    {0, ctx::session_bar, "", "session_bar", "bar data", "0 = the first bar of the session.", 0, 0, 1, 4},
    {0, ctx::hour, "", "hour", "bar data", "Hour of the bar (session time zone).", 0, 0, 1, 0},
    {0, ctx::minute, "", "minute", "bar data", "Minute of the bar.", 0, 0, 1, 0},
    {0, ctx::second, "", "second", "bar data", "Second of the bar.", 0, 0, 1, 0},
    {0, ctx::weekday, "", "weekday", "bar data", "Day of the week, 1 = Monday.", 0, 0, 1, 0},
    {0, ctx::day, "", "day", "bar data", "Day of the month.", 0, 0, 1, 0},
    {0, ctx::month, "", "month", "bar data", "Month, 1-12.", 0, 0, 1, 0},
    {0, ctx::year, "", "year", "bar data", "Year.", 0, 0, 1, 0},
    {0, ctx::now, "", "now", "bar data", "Instrument clock of this execution (moves only with data).", 0, 0, 1, 7},
    {4, 1, "", "is_history", "bar data", "True while running over loaded history.", 0, 1, 1, 0},
    {4, 4, "", "is_realtime", "bar data", "True on live data.", 0, 1, 1, 0},
    {5, 0, "", "is_closed", "bar data", "True when this execution closes the bar.", 0, 1, 1, 0},
    {6, 0, "", "symbol", "bar data", "The instrument's symbol (text).", 0, 2, 7, 0},
    {0, ctx::tick_size, "", "tick_size", "bar data", "Smallest price step.", 0, 0, 7, 2},
    {0, ctx::lot_size, "", "lot_size", "bar data", "Smallest quantity step.", 0, 0, 7, 3},
    {0, ctx::point_value, "", "point_value", "bar data", "Money per 1.0 of price per 1 unit of size.", 0, 0, 7, 0},
    {7, 0, "true_range", "true_range", "volatility and bands",
     "max(high - low, |high - previous close|, |low - previous close|); the first bar: high - low.", 0, 0, 0, 2},
    {7, 0, "obv", "obv", "trend", "On-balance volume: volume added on up closes, subtracted on down closes.", 0, 0, 0,
     3},
    {0, ctx::timer_missed, "", "timer.missed", "time", "In an every block: timer periods skipped since the last run.",
     0, 0, 1, 4},
    {0, ctx::footprint_poc, "", "footprint.poc", "footprint", "Price with the most volume in the bar.", 0, 0, 2, 1},
    {0, ctx::footprint_poc_volume, "", "footprint.poc_volume", "footprint", "Volume at the bar's POC.", 0, 0, 2, 3},
    {0, ctx::footprint_imbalances_buy, "", "footprint.imbalances_buy", "footprint", "Buy imbalances in the bar.", 0, 0,
     2, 4},
    {0, ctx::footprint_imbalances_sell, "", "footprint.imbalances_sell", "footprint", "Sell imbalances in the bar.", 0,
     0, 2, 4},
    {0, ctx::footprint_stacked_buy, "", "footprint.stacked_buy", "footprint", "Runs of stacked buy imbalances.", 0, 0,
     2, 4},
    {0, ctx::footprint_stacked_sell, "", "footprint.stacked_sell", "footprint", "Runs of stacked sell imbalances.", 0,
     0, 2, 4},
    {0, ctx::footprint_unfinished_high, "", "footprint.unfinished_high", "footprint", "Unfinished auction at the high.",
     0, 1, 2, 0},
    {0, ctx::footprint_unfinished_low, "", "footprint.unfinished_low", "footprint", "Unfinished auction at the low.", 0,
     1, 2, 0},
    {0, ctx::footprint_divergence, "", "footprint.divergence", "footprint",
     "Close above open with negative delta, or the reverse.", 0, 1, 2, 0},
    {0, ctx::footprint_naked_above, "", "footprint.naked_above", "footprint",
     "Nearest earlier bar POC above close not traded since, else na.", 0, 0, 2, 1},
    {0, ctx::footprint_naked_below, "", "footprint.naked_below", "footprint",
     "Nearest earlier bar POC below close not traded since, else na.", 0, 0, 2, 1},
    {0, ctx::session_open, "", "session.open", "session", "Session open.", 0, 0, 3, 1},
    {0, ctx::session_high, "", "session.high", "session", "Session high.", 0, 0, 3, 1},
    {0, ctx::session_low, "", "session.low", "session", "Session low.", 0, 0, 3, 1},
    {0, ctx::session_close, "", "session.close", "session", "Last price of the session.", 0, 0, 3, 1},
    {0, ctx::session_volume, "", "session.volume", "session", "Session volume.", 0, 0, 3, 3},
    {0, ctx::session_delta, "", "session.delta", "session", "Session delta.", 0, 0, 3, 3},
    {0, ctx::session_vwap, "", "session.vwap", "session", "Volume-weighted average price of the session (exact).", 0, 0,
     3, 1},
    {0, ctx::session_poc, "", "session.poc", "session", "Most traded price of the session.", 0, 0, 3, 1},
    {0, ctx::session_vah, "", "session.vah", "session", "Value area high.", 0, 0, 3, 1},
    {0, ctx::session_val, "", "session.val", "session", "Value area low.", 0, 0, 3, 1},
    {0, ctx::session_start, "", "session.start", "session", "Session start time.", 0, 0, 3, 7},
    {0, ctx::session_end, "", "session.end", "session", "Session end time.", 0, 0, 3, 7},
    {0, ctx::session_is_new, "", "session.is_new", "session", "True on the first bar of the session.", 0, 1, 3, 0},
    {0, ctx::session_ib_high, "", "session.ib_high", "session", "Initial balance high (first ib_minutes).", 0, 0, 3, 1},
    {0, ctx::session_ib_low, "", "session.ib_low", "session", "Initial balance low.", 0, 0, 3, 1},
    {0, ctx::prev_open, "", "prev.open", "previous session", "Previous session open.", 0, 0, 4, 1},
    {0, ctx::prev_high, "", "prev.high", "previous session", "Previous session high.", 0, 0, 4, 1},
    {0, ctx::prev_low, "", "prev.low", "previous session", "Previous session low.", 0, 0, 4, 1},
    {0, ctx::prev_close, "", "prev.close", "previous session", "Previous session close.", 0, 0, 4, 1},
    {0, ctx::prev_volume, "", "prev.volume", "previous session", "Previous session volume.", 0, 0, 4, 3},
    {0, ctx::prev_delta, "", "prev.delta", "previous session", "Previous session delta.", 0, 0, 4, 3},
    {0, ctx::prev_vwap, "", "prev.vwap", "previous session", "Previous session VWAP.", 0, 0, 4, 1},
    {0, ctx::prev_poc, "", "prev.poc", "previous session", "Previous session POC.", 0, 0, 4, 1},
    {0, ctx::prev_vah, "", "prev.vah", "previous session", "Previous session value area high.", 0, 0, 4, 1},
    {0, ctx::prev_val, "", "prev.val", "previous session", "Previous session value area low.", 0, 0, 4, 1},
    {0, ctx::book_bid, "", "book.bid", "book", "Best bid (na in history).", 0, 0, 5, 1},
    {0, ctx::book_ask, "", "book.ask", "book", "Best ask.", 0, 0, 5, 1},
    {0, ctx::book_mid, "", "book.mid", "book", "Mid price.", 0, 0, 5, 1},
    {0, ctx::book_spread, "", "book.spread", "book", "Ask minus bid.", 0, 0, 5, 2},
    {0, ctx::book_bid_size, "", "book.bid_size", "book", "Size at the best bid.", 0, 0, 5, 3},
    {0, ctx::book_ask_size, "", "book.ask_size", "book", "Size at the best ask.", 0, 0, 5, 3},
    {0, ctx::book_ok, "", "book.ok", "book", "False while the book resyncs.", 0, 1, 5, 0},
    {0, ctx::event_importance, "", "event.importance", "events",
     "Importance (1 low, 2 medium, 3 high) of the most important event that became known during this bar; na when "
     "none.",
     0, 0, 8, 0},
    {0, ctx::event_value, "", "event.value", "events", "The reported number of that event (na until it is out).", 0, 0,
     8, 0},
    {0, ctx::event_forecast, "", "event.forecast", "events",
     "The forecast known for that event (na when there is none).", 0, 0, 8, 0},
    {0, ctx::event_previous, "", "event.previous", "events",
     "The previous reading of that event (na when there is none).", 0, 0, 8, 0},
    {0, ctx::event_surprise, "", "event.surprise", "events",
     "Value minus forecast of that event (na while either is missing).", 0, 0, 8, 0},
    {0, ctx::position_size, "", "position.size", "strategy state", "This strategy's position (signed).", 1, 0, 6, 3},
    {0, ctx::position_avg_price, "", "position.avg_price", "strategy state", "Average entry price.", 1, 0, 6, 1},
    {0, ctx::position_open_profit, "", "position.open_profit", "strategy state", "Open profit of the position.", 1, 0,
     6, 10},
    {0, ctx::position_bars, "", "position.bars", "strategy state", "Bars since entry.", 1, 0, 6, 4},
    {0, ctx::position_working, "", "position.working", "strategy state", "Working orders of this strategy.", 1, 0, 6,
     4},
    {0, ctx::position_pending, "", "position.pending", "strategy state", "Signed quantity of working entry orders.", 1,
     0, 6, 3},
    {0, ctx::position_is_flat, "", "position.is_flat", "strategy state", "No position and no working entry.", 1, 1, 6,
     0},
    {0, ctx::account_profit_today, "", "account.profit_today", "strategy state", "Account profit today.", 1, 0, 6, 10},
    {0, ctx::account_locked, "", "account.locked", "strategy state", "Account locked by a risk limit.", 1, 1, 6, 0},
    {0, ctx::account_position, "", "account.position", "strategy state", "Whole-account position on this instrument.",
     1, 0, 6, 3},
    {0, ctx::results_profit, "", "results.profit", "strategy state", "Profit of this strategy's closed round trips.", 1,
     0, 6, 10},
    {0, ctx::results_trades, "", "results.trades", "strategy state", "Closed round trips.", 1, 0, 6, 4},
    {0, ctx::results_wins, "", "results.wins", "strategy state", "Winning round trips.", 1, 0, 6, 4},
    {0, ctx::results_losses, "", "results.losses", "strategy state", "Losing round trips.", 1, 0, 6, 4},
    {0, ctx::last_fill_price, "", "last_fill.price", "strategy state", "Price of this strategy's last fill.", 1, 0, 6,
     1},
    {0, ctx::last_fill_size, "", "last_fill.size", "strategy state", "Size of the last fill.", 1, 0, 6, 3},
    {0, ctx::last_fill_is_buy, "", "last_fill.is_buy", "strategy state", "The last fill bought.", 1, 1, 6, 0},
    {0, ctx::last_fill_time, "", "last_fill.time", "strategy state", "Time of the last fill.", 1, 0, 6, 7},
    {0, ctx::is_armed, "", "is_armed", "strategy state", "True while the strategy trades (not Signals mode).", 1, 1, 6,
     0},
};

// A map keyed by views into the constant tables; built once, read-only after.
template <class T>
using NameIndex = std::unordered_map<std::string_view, const T*>;

// Builds the name index of any of the three tables. Taking the array by reference lets the
// compiler deduce N and keeps it from decaying to a pointer. The map stores addresses of rows and
// views of their names, so the array passed in must live as long as the index; a local array would
// leave both dangling.
template <class T, size_t N>
NameIndex<T> index_by_name(const T (&rows)[N]) {
  NameIndex<T> m;
  // Reserving twice the row count up front means that no rehash happens while the rows are
  // inserted, and it leaves the finished map sparsely filled.
  m.reserve(N * 2);
  for (const T& r : rows) m.emplace(r.name, &r);  // emplace keeps the first row of a name
  return m;
}

// A function name in two parts, as in `book` and `wall`. Keeping them apart lets a caller that
// already holds both parts search without joining them into a new string first.
struct MemberKey {
  // Views only: in the index they point into the constant table, and in a lookup they point to the
  // caller's text, which has to live just for the duration of the search.
  std::string_view ns, member;
  // Compares both parts by their characters, not by address, so a key cut from script text matches
  // one cut from the table.
  bool operator==(const MemberKey&) const = default;
};
// Hashes a MemberKey from its two parts, since the standard library has no hash for this type. It
// has to agree with the equality above: equal parts give equal hashes.
struct MemberHash {
  size_t operator()(const MemberKey& k) const {
    // The factor 31 makes the order of the parts count, so that swapping namespace and member
    // normally gives another hash. The unsigned arithmetic may wrap around, which is harmless
    // here, and keys that still collide are told apart by the equality operator.
    return std::hash<std::string_view>{}(k.ns) * 31 + std::hash<std::string_view>{}(k.member);
  }
};

// Index of the dotted functions by namespace and member. It covers kBuiltins only: `session.start`
// is a variable, so looking for it here finds nothing, while `session.volume_at` is present.
const std::unordered_map<MemberKey, const BuiltinSpec*, MemberHash>& member_index() {
  // The lambda runs once, on the first call. Initialisation of a local static is thread-safe in
  // C++, so threads that arrive together wait for one build, and afterwards the map is only read,
  // which needs no lock.
  static const auto idx = [] {
    std::unordered_map<MemberKey, const BuiltinSpec*, MemberHash> m;
    // A capacity hint and not a limit: the map grows by itself if the table gets more dotted names
    // than this.
    m.reserve(112);
    for (const BuiltinSpec& b : kBuiltins) {
      // Splits at the first dot, so `footprint.volume_at` gives `footprint` and `volume_at`. A
      // name with two dots would keep the second one inside its member part.
      size_t dot = b.name.find('.');
      // Plain names such as `sma` have no namespace and are reachable only through
      // builtin_by_name.
      if (dot == std::string_view::npos) continue;
      // Both halves are views into the row's own name, so nothing is copied. As in the name index,
      // emplace keeps the first row if a pair were to occur twice.
      m.emplace(MemberKey{b.name.substr(0, dot), b.name.substr(dot + 1)}, &b);
    }
    return m;
  }();
  return idx;
}

// Shared search for the name indexes. A missing name gives null instead of an error, because
// asking for a name that a table lacks is an ordinary case: the same word may have to be tried in
// more than one table.
template <class T>
const T* find(const NameIndex<T>& idx, std::string_view name) {
  // Uses find and not operator[], which would not compile on a const map and, on a mutable one,
  // would add an empty entry for each unknown name.
  auto it = idx.find(name);
  return it == idx.end() ? nullptr : it->second;
}

}  // namespace

// The whole function table in written order, including the rows marked with kLater and both rows
// named `log`. The span refers to static storage and stays valid.
std::span<const BuiltinSpec> builtin_table() {
  return kBuiltins;
}

// Looks up a function by its full name, dotted or not: `sma` and `book.wall` both work. Case and
// spacing must match exactly, since the text is compared as it stands. Null means there is no such
// function.
const BuiltinSpec* builtin_by_name(std::string_view name) {
  // Built on the first call and shared by the later ones, so an unused table costs nothing at
  // start-up. The other lookups by name do the same with their own index.
  static const NameIndex<BuiltinSpec> idx = index_by_name(kBuiltins);
  return find(idx, name);
}

// Finds the same row as builtin_by_name does for the joined name: `book` with `wall` gives the row
// of `book.wall`. The dot belongs to neither part, so passing `book.` as the namespace finds
// nothing.
const BuiltinSpec* builtin_by_member(std::string_view ns, std::string_view member) {
  const auto& idx = member_index();
  // The temporary key only borrows the two arguments. The row returned points into the table and
  // does not depend on them.
  auto it = idx.find(MemberKey{ns, member});
  return it == idx.end() ? nullptr : it->second;
}

// The constants in written order, colours first. Unlike the lookup for options, this shows a name
// only under the group of its row, so `bar_close` appears here under group 5 alone.
std::span<const NamedConst> named_constants() {
  return kConsts;
}

// Finds a colour, number or option by its bare name: `buy` is found, `side.buy` is not. Some names
// are also functions, namely `buy`, `sell`, `exit` and `cancel_all`. The tables have separate
// indexes, so the caller chooses the meaning by the lookup it calls.
const NamedConst* named_const_lookup(std::string_view name) {
  static const NameIndex<NamedConst> idx = index_by_name(kConsts);
  return find(idx, name);
}

// Gives the value of an option name within one group, and nothing when the name is unknown or
// belongs elsewhere: `circle` is 5 in group 0 but has no value in group 2. An empty result must be
// told apart from a value, so the caller tests the optional itself and not a number in it.
std::optional<uint8_t> option_value_lookup(uint8_t group, std::string_view name) {
  // `bar_close` has its row in group 5 with value 1. In group 7 it is the partner of
  // `every_trade`, which is 1, and so gets 2. Without this line the group test below would refuse
  // it.
  if (group == 7 && name == "bar_close") return 2;
  // The row of `both` is a side, with the number 5 and not an option at all. In group 8 it follows
  // `long` (1) and `short` (2) as 3.
  if (group == 8 && name == "both") return 3;
  // `exit` has its row in group 9. Here it joins `keep`, which is 1, in group 10. The value
  // happens to be 2 in both groups, but the group test would still reject it without this line.
  if (group == 10 && name == "exit") return 2;
  const NamedConst* c = named_const_lookup(name);
  // The kind has to be tested as well as the group: colour and number rows hold 0 in both option
  // fields, so without that test `red` would pass as value 0 of group 0, the group of the shapes.
  if (c && c->kind == NamedConstKind::Option && c->option_group == group) return c->option_value;
  return std::nullopt;
}

// Accepts the five side names and nothing else. Going through named_const_lookup instead would let
// in other number constants: `held` is also 1 and would be taken for `buy`. The values repeat
// those in the \"sides\" rows of kConsts, so a change in one place has to be made in the other.
std::optional<uint8_t> side_constant_value(std::string_view name) {
  if (name == "buy") return 1;
  if (name == "sell") return 2;
  if (name == "bid") return 3;
  if (name == "ask") return 4;
  if (name == "both") return 5;
  // No side has the value 0, yet the result is still an optional, so that an unknown name cannot
  // be mistaken for a side.
  return std::nullopt;
}

// The variables in written order, those for the strategy state included. Nothing is filtered here,
// so a caller that must leave some out has to test the fields of each row.
std::span<const BuiltinVar> builtin_vars() {
  return kVars;
}

// Looks up a variable by its full name. Variables have no index by member, so a dotted one must be
// passed joined, as in `session.vwap`; `vwap` alone finds nothing. InputCheck uses this to take
// the unit of a source such as `close`.
const BuiltinVar* builtin_var_lookup(std::string_view name) {
  static const NameIndex<BuiltinVar> idx = index_by_name(kVars);
  return find(idx, name);
}

// Words for a value kind, with the article where one is needed so that they can be put straight
// into a sentence. The views refer to string literals and stay valid for the whole run. `sub_kind`
// matters for Item alone and is ignored for the other kinds.
std::string_view kind_name(ValueKind kind, uint8_t sub_kind) {
  switch (kind) {
    case ValueKind::Number:
      return "a number";
    case ValueKind::Bool:
      return "true/false";
    case ValueKind::Color:
      return "a color";
    case ValueKind::Text:
      return "text";
    case ValueKind::Several:
      return "several values";
    case ValueKind::OptionName:
      return "an option name";
    case ValueKind::PlotHandle:
      return "a plot handle";
    case ValueKind::ZoneHandle:
      return "a zone handle";
    case ValueKind::Item:
      // An Item is what a for loop steps through: 0 is a footprint row, 1 a stacked-imbalance run,
      // and any other number reads as a price. A further kind of item therefore needs its own test
      // here, or it would be called a price.
      return sub_kind == 0 ? "a footprint row" : sub_kind == 1 ? "a stacked-imbalance run" : "a price";
    case ValueKind::Nothing:
      return "nothing";
    // A kind that could not be determined reads as \"?\", which keeps it apart from \"na\" below,
    // the word for a missing value.
    case ValueKind::Unknown:
      return "?";
    // Takes the kinds not listed above. Because of this default the compiler may not warn about a
    // newly added ValueKind, which would then silently read as \"na\".
    default:
      return "na";
  }
}

// Word for a unit number. The same numbers end the rows of kVars and are written by the input
// check, so the order of the list is fixed: 1 reads \"price\" for `close`, 7 \"time\" for
// `session.start`, 8 \"duration\" for a duration input and 10 \"money\" for `results.profit`. New
// units go at the end.
std::string_view unit_name(uint8_t unit) {
  static constexpr std::string_view kNames[] = {"none",  "price", "distance", "volume",  "count", "oscillator",
                                                "ratio", "time",  "duration", "percent", "money"};
  // There are 11 names, so 10 is the last valid index. A larger number reads as \"none\", just as
  // 0 does, instead of reading past the array. The literal has to grow with the list, or an added
  // name would not be reached.
  return unit < 11 ? kNames[unit] : "none";
}

}  // namespace qx::script
