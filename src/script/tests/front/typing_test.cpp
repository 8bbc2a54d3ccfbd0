// Typing of expressions, statements and names: every message text with its
// position, the folded constants, units and levels, and the pass loop.
#include <gtest/gtest.h>

#include <cmath>

#include "script/front.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/sema/lookups.hpp"
#include "script/sema/typing.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

// "CODE line:column message", one per line, without spans and fix-its.
std::string brief(const std::vector<Diagnostic>& ds) {
  std::string out;
  // Diagnostics are written in the order the front end returns them, so comparing this text also
  // pins their order. Each message ends with a line break, and a run without diagnostics gives an
  // empty string. Notes are left out as well, which is why tests that care about a note or a
  // fix-it read the Diagnostic directly.
  for (const Diagnostic& d : ds)
    out += std::string(d.code_text()) + " " + std::to_string(d.line) + ":" + std::to_string(d.column) + " " +
           d.message + "\n";
  return out;
}

// Runs each small script through the whole front end and compares the complete list of
// diagnostics, so an extra, missing or reordered message fails just like a wrong word. That
// matters for error recovery: many cases prove that one mistake gives one message and that the
// checker carries on afterwards. The unknown name closse, for example, is reported at each place
// it stands, while a bad value inside an input line brings no second complaint from the uses of
// that input.
TEST(Typing, Messages) {
  struct Case {
    // A body may hold several statements, and its last line must end with a line break as the
    // others do. Indentation inside it is significant, so nested lines carry their four spaces in
    // the literal.
    const char* body;  // after the line `indicator "T"`
    // An empty text means no diagnostics of any sort, hints and warnings included. Numbers inside
    // messages follow from the script. With input n = 14, the length n - 20 is -6 by default. With
    // min = 1, the length n - 5 can reach 1 - 5 = -4 although its default is a valid 9. With max =
    // 30, n * 1000 can reach 30000, which is above the limit of 20 000.
    const char* want;
  } cases[] = {
      {"x = 1 + true\ny = \"a\" + \"b\"\nz = red == na\nw = na == red\n", ""},
      {"x = \"a\" + 1\n", "E019 2:5 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"x = 1 + \"a\"\n", "E019 2:5 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"x = \"a\" - \"b\"\n", "E019 2:5 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"x = red + 1\n", "E019 2:5 arithmetic needs numbers, not a color\n"},
      {"x = red + blue\n",
       "E019 2:5 arithmetic needs numbers, not a color\nE019 2:11 arithmetic needs numbers, not a color\n"},
      {"x = red < blue\n", "E019 2:11 cannot compare a color with a color\n"},
      // `tick` is a word of the language, never an event's name: the statement's own message.
      {"on tick:\n    pass\n", "E000 2:4 write on EVENT, e.g. on trade t where t.size >= 2\n"},
      {"use lib\n",
       "E000 2:5 write use \"file.vantle\"\nE000 2:5 unexpected a name; one statement per line\nE900 2:5 `use` of "
       "other files comes in a later version; copy the def into this script\n"},
      {"x = 1 < red\n", "E019 2:9 cannot compare a number with a color\n"},
      {"x = \"a\" == \"b\"\n",
       "E019 2:12 texts can only be compared: a text input == one of its options, or an order tag == \"a tag\"\n"},
      {"c = close > open\nx = c ? 1 : \"x\"\n",
       "E019 3:13 both sides of ? : must be the same kind: a number and text\n"},
      {"c = close > open\nx = c ? 1 : na\ny = c ? 1 : true\n", ""},
      {"x = close ticks\n", "E017 2:5 `ticks`/`points` go on plain numbers or distances; this is a price\n"},
      {"x = 5 ticks + 2 points + (high - low) points\n", ""},
      {"x = 2 percent\n", "E017 2:5 `percent` is only used in stop_loss, take_profit, trail and trail_after\n"},
      {"x = [1, 2]\n", "E019 2:5 lists are only used for input options\n"},
      {"x = -red\n", "E019 2:6 `-` needs a number here, not a color\n"},
      {"x = red ** 2\n", "E019 2:5 `**` needs a number here, not a color\n"},
      {"x = red ticks\n", "E019 2:5 a unit needs a number here, not a color\n"},
      {"x = \"v {red}\"\n", ""},
      {"if red:\n    pass\n", "E019 2:4 a condition must be true/false or a number, not a color\n"},
      {"x = not red\n", "E019 2:9 a condition must be true/false or a number, not a color\n"},
      {"x = close > open and red\n", "E019 2:22 a condition must be true/false or a number, not a color\n"},
      {"while red:\n    break\n", "E019 2:7 a condition must be true/false or a number, not a color\n"},
      // statements
      {"x = (1, 2)\n", "E019 2:1 this gives 2 values; write a, b = ...\n"},
      {"a, b = 1, 2, 3\n", "E019 2:1 2 names but 3 values\n"},
      {"a = 1, 2\n", "E019 2:1 1 name but 2 values\n"},
      {"a, b = 5\n", "E019 2:1 2 names but only one value\n"},
      {"a, b = 1, 2\nc = a + b\n", ""},
      {"x = 1\nx += \"a\"\n", "E019 3:1 `x` += needs numbers\n"},
      {"x = 1\nx = red\n", "E019 3:1 `x` holds a number but this gives it a color; use a different name\n"},
      {"x = 1\nx = na\nx = true\n", ""},
      {"keep k = 0\nfor k in footprint.rows():\n    pass\n",
       "E019 3:5 `k` is a keep variable; name the loop's item (a footprint row) differently\n"},
      {"for r in footprint.rows():\n    y = r\n",
       "E019 3:5 a footprint row cannot be copied to another name; read its fields where it is (e.g. r.price)\n"},
      {"for r in footprint.rows():\n    y = r.price + r.volume\n", ""},
      {"for i in close:\n    pass\n",
       "E019 2:10 a for loop goes over range(...) or a sequence: footprint.rows(), footprint.stacked(), "
       "session.naked_pocs()\n"},
      {"for i in range():\n    pass\n",
       "E018 2:1 range takes 1 to 3 numbers: range(n), range(a, b), range(a, b, step)\n"},
      {"for i in range(red):\n    pass\n", "E019 2:16 range needs a number here, not a color\n"},
      {"for p in session.naked_pocs(n = 60):\n    pass\n",
       "E018 2:33 `n` of `session.naked_pocs` is a whole number from 1 to 50\n"},
      // The count is fixed when the script loads: no duration, no bar value, an input within 1 to 50.
      {"for p in session.naked_pocs(n = 2s):\n    pass\n",
       "E018 2:33 `n` of `session.naked_pocs` is a number, not a duration\n"},
      {"for p in session.naked_pocs(n = volume):\n    pass\n",
       "E012 2:33 `n` of `session.naked_pocs` must be a constant or the name of an input (it sets what the platform "
       "tracks for this script)\n"},
      {"x = footprint.rows()\n",
       "E019 2:5 `footprint.rows()` is a list of records; go over it with a for loop: for r in footprint.rows()\n"},
      // names
      {"x = closse\n", "E020 2:5 unknown name `closse`. Did you mean `close`?\n"},
      {"x = crossover(close, open)\n", "E020 2:5 unknown name `crossover`. Did you mean `crosses_above`?\n"},
      {"x = zzzzqq\n", "E020 2:5 unknown name `zzzzqq`.\n"},
      // the same misspelling again, and a script's own function among the candidates
      {"x = closse + closse\ny = closse * 2\n",
       "E020 2:5 unknown name `closse`. Did you mean `close`?\nE020 2:14 unknown name `closse`. Did you mean "
       "`close`?\nE020 3:5 unknown name `closse`. Did you mean `close`?\n"},
      {"def speed(a):\n    return a\nx = sped(1)\ny = sped(2) + sped(3)\n",
       "E020 4:5 unknown name `sped`. Did you mean `speed`?\nE020 5:5 unknown name `sped`. Did you mean `speed`?\n"
       "E020 5:15 unknown name `sped`. Did you mean `speed`?\n"},
      {"x = book\n", "E019 2:5 `book` is a group of values; use a field, e.g. book.bid\n"},
      {"x = recent\n", "E019 2:5 `recent` is a group of values; use a field, e.g. recent.delta(10s)\n"},
      {"x = sma\n", "E019 2:5 `sma` is a function; call it: sma(...)\n"},
      {"x = position.size\n", "E009 2:5 `position.size` is only for strategies\n"},
      {"y = x\nx = 1\n", "E020 2:5 `x` is used before it is set; set it above this line\n"},
      {"y = close\nclose = 1\n",
       "W021 3:1 `close` now means your variable in this script; rename it to keep the built-in `close`\n"},
      {"bid = 1\n", "W021 2:1 `bid` now means your variable in this script; write side.bid for the side\n"},
      // Several values merged by ? : carry no element list, and still merge with more of the same count.
      {"c = close > open\na, b = c ? (c ? (1, 2) : (3, 4)) : (5, 6)\n", "E019 3:1 2 names but 0 values\n"},
      {"c = close > open\na, b = c ? (1, 2) : (3, 4, 5)\n",
       "E019 3:21 both sides of ? : must be the same kind: several values and several values\n"},
      // A bar-body variable warns where it is first set; an event block's local at every assignment.
      {"close = 1\nclose = 2\nplot(close)\n",
       "W021 2:1 `close` now means your variable in this script; rename it to keep the built-in `close`\n"},
      {"on trade:\n    close = 1\n    close = 2\n    log(\"{close}\")\n",
       "W021 3:5 `close` now means your variable in this script; rename it to keep the built-in `close`\n"
       "W021 4:5 `close` now means your variable in this script; rename it to keep the built-in `close`\n"},
      {"input n = 5\nn = 3\n", "E022 3:1 `n` is an input; inputs cannot be changed (use another name)\n"},
      // An input's values are typed: a mistake inside one gives its own message and no second one.
      {"input n = 5, min = lenght\nplot(n)\n", "E020 2:20 unknown name `lenght`.\n"},
      {"input n = foo\nplot(n)\n", "E020 2:11 unknown name `foo`. Did you mean `low`?\n"},
      {"input n = 5, \"L\" + foo\nplot(n)\n",
       "E019 2:14 the input label must be a constant text, e.g. \"Length\"\nE020 2:20 unknown name `foo`. Did you mean "
       "`low`?\n"},
      {"input n = 5, options = [foo]\nplot(n)\n", "E020 2:25 unknown name `foo`. Did you mean `low`?\n"},
      {"input n = 5, help = \"a\" + 1\nplot(n)\n",
       "E019 2:21 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"input n = 5, max = x\nx = 1\nplot(n + x)\n",
       "E020 2:20 `x` is used before it is set; set it above this line\n"},
      {"input n = 5, min = close\nplot(n)\n", "E012 2:20 `min` must be a number\n"},
      {"input mode = \"a\", options = [\"a\", \"b\"]\nx = mode == \"c\"\ny = mode == \"b\"\n",
       "E019 3:13 \"c\" is not one of the input's options\n"},
      {"x = 1\ndef f(a):\n    x = a\n    return x\n",
       "E022 4:5 a def cannot change `x` of the script; return the value instead\n"},
      {"def f(a):\n    b = a * 2\n    return b\n", ""},
      // A parameter with a default holds its default's kind where the def is written, even
      // when no call uses the def; one without holds what each call passes.
      {"def f(label = \"a\") = label * 2\n",
       "E019 2:22 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"def f(n = 14) = sma(close, n)\nx = f()\n", ""},
      {"def f(n) = sma(close, n)\nx = f(14)\n", ""},
      // indicator calls
      {"x = sma(close, 0)\n", "E018 2:16 `n` of `sma` is a whole number from 1 to 20 000\n"},
      {"x = sma(close, 20001)\n", "E018 2:16 `n` of `sma` is a whole number from 1 to 20 000\n"},
      {"x = sma(close, 2.5)\n", "E018 2:16 `n` of `sma` is a whole number from 1 to 20 000\n"},
      {"x = value_when(close > open, close, 0)\n", ""},
      {"x = value_when(close > open, close, -1)\n",
       "E018 2:37 `occurrence` of `value_when` is a whole number from 0 to 20 000\n"},
      {"x = sma(close, close)\n",
       "E012 2:16 `n` of `sma` must be a constant or an input (it sets how much history the function keeps)\n"},
      {"input n = 14, min = 2\nx = sma(close, round(n))\n",
       "E012 3:16 `n` of `sma` must be a constant, an input, or simple arithmetic of them\n"},
      {"input n = 14\nx = sma(close, n - 20)\n",
       "E018 3:16 `n` of `sma` is -6 with the default inputs; it must be at least 1\n"},
      {"input n = 14, min = 1, max = 30\nx = sma(close, n - 5)\n",
       "E018 3:16 `n` of `sma` can reach -4 within the inputs' min and max; it must be at least 1: narrow the input's "
       "range\n"},
      {"input n = 14, max = 30\nx = sma(close, n * 1000)\n",
       "E018 3:16 `n` of `sma` can reach 30000; give the input a max of at most 20 000\n"},
      {"input n = 14\nx = sma(close, 10 / (n - n))\n",
       "E018 3:16 `n` of `sma` is not a number with the default inputs\nE018 3:16 `n` of `sma` can reach any value; "
       "give "
       "the input a max of at most 20 000\n"},
      {"input n = 14, max = 30\nm = max(n, 5) + 1\nx = sma(close, m)\n", ""},
      {"for i in range(3):\n    x = sma(close, 5)\n",
       "E007 3:9 `sma` keeps its own history and cannot be used inside for/while; compute it above the loop\n"},
      {"on trade t where sma(close, 5) > 0:\n    pass\n",
       "E007 2:18 `sma` keeps state per call and cannot be used in `where`; compute it inside the block\n"},
      {"if close > open:\n    x = sma(close, 5)\n",
       "H001 3:9 `sma` inside `if` still sees every bar (it gets na when this branch does not run). Move it above the "
       "`if` to make that clear.\n"},
      {"def f():\n    if close > open:\n        return sma(close, 5)\n    return 0\n", ""},
      {"x = sma(red, 5)\n", "E019 2:9 sma needs a number here, not a color\n"},
      {"x = bars_since(red)\n", "E019 2:16 a condition must be true/false or a number, not a color\n"},
      {"x = macd(close)\n", "E019 2:1 this gives 3 values; write a, b = ...\n"},
      {"a, b, c = macd(close)\nd = a + b * c\n", ""},
      // calls and defs
      {"x = 1\nx.foo()\n", "E019 3:1 only functions can be called\n"},
      {"x = position.size()\n", "E020 2:5 unknown function `position.size`\n"},
      {"x = zzqqx()\n", "E020 2:5 unknown name `zzqqx`.\n"},
      {"def sma(x) = x * 2\ny = sma(close)\n", "E021 2:5 `sma` is a built-in function, choose another name\n"},
      {"x = higher(close)\n", "E900 2:5 `higher` comes in a later version\n"},
      {"def f(n) = f(n)\nx = f(1)\n",
       "E008 2:12 `f` calls itself (directly or through other defs); recursion is not allowed\n"},
      // A def is checked where it is written, calls in its body included,
      // even when nothing calls it.
      {"def f(n) = f(n)\n", "E008 2:12 `f` calls itself (directly or through other defs); recursion is not allowed\n"},
      {"def a() = b()\ndef b() = a()\n",
       "E008 2:11 `b` calls itself (directly or through other defs); recursion is not allowed\n"
       "E008 3:11 `a` calls itself (directly or through other defs); recursion is not allowed\n"},
      {"def g(a) = a\ndef f() = g(1, 2)\n", "E018 3:16 `g` takes at most 1 value\n"},
      {"def g(a) = a\ndef f(x) = g(x) + \"t\"\n", ""},
      {"def g() = \"t\"\ndef f() = g() + 1\n",
       "E019 3:11 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      // What the call stands in is what its def's body stands in.
      {"def f() = ray(close, \"r\")\nx = close > open ? f() : na\n",
       "E022 2:11 `ray` draws, so it cannot be used inside ? : / and / or; call it on its own line or in an if\n"
       "E022 3:20 `f` draws or trades, so it cannot be used inside ? : / and / or; call it on its own line or in an "
       "if\n"},
      {"def f(c):\n    if c:\n        return 1\n    return \"a\"\nx = f(true)\n",
       "E019 5:5 `f` returns text here but a number elsewhere\n"},
      {"def f(c):\n    if c:\n        return 1, 2\n    return 1, 2, 3\nx, y = f(true)\n",
       "E019 5:5 `f` returns 3 values here but 2 elsewhere\n"},
      {"def f():\n    plot(close)\nx = close > open ? f() : 0\n",
       "E003 3:5 `plot` cannot be inside def; call it in the script body\nE022 4:20 `f` draws or trades, so it cannot "
       "be used inside ? : / and / or; call it on its own line or in an "
       "if\nE019 4:26 both sides of ? : must be the same kind: nothing and a number\n"},
      // A def refused inside ? : is still checked on: its state hint is given as well.
      {"def f():\n    mark(close > open, \"m\")\n    return sma(close, 5)\nif close > open:\n    y = close > open ? "
       "f() : 0\n",
       "E022 6:24 `f` draws or trades, so it cannot be used inside ? : / and / or; call it on its own line or in an "
       "if\nH001 6:24 `f` keeps state (it uses stateful functions); inside `if` they still see every bar (the call "
       "gets na when this branch does not run). Move it above the `if` to make that clear.\n"},
      {"x = close > open ? ray(close, \"r\") : na\n",
       "E022 2:20 `ray` draws, so it cannot be used inside ? : / and / or; call it on its own line or in an if\n"},
      {"up = close > open\nmark(up, 5)\nmark(red, \"x\")\nmark(1.5, \"x\")\n",
       "E019 3:10 a text is needed here (\"...\"), not a number\nE019 4:6 a condition must be true/false or a number, "
       "not a color\n"},
      {"up = close > open\nmark(up, \"x\", shape = 3)\n",
       "E019 3:23 `shape` is one of: arrow_up, arrow_down, triangle_up, triangle_down, circle, square, diamond, cross, "
       "flag, dash\n"},
      {"up = close > open\nalert(up, \"x\", every = 30)\n",
       "E018 3:24 every is a constant duration, e.g. every = 30s\n"},
      {"zone(low, high, \"range\", until = 0)\n",
       "E018 2:34 until is touched, crossed, session_end, forever or a number of bars\n"},
      {"log(5)\nlog(text = 5)\n", "E019 3:12 a text is needed here (\"...\"), not a number\n"},
      {"def f() = sma(close, 5)\nif close > open:\n    x = f()\n",
       "H001 4:9 `f` keeps state (it uses stateful functions); inside `if` they still see every bar (the call gets na "
       "when this branch does not run). Move it above the `if` to make that clear.\n"},
      {"def f(n = close) = n\nx = f()\n", "E012 2:11 a parameter's default is a constant\n"},
      {"def g(a) = a.price\nfor r in footprint.rows():\n    x = g(r)\n",
       "E019 4:11 a footprint row cannot be passed to a def; pass its fields\n"},
      {"def f(a, b = 2) = a * b\nx = f(1, 2, 3)\n", "E018 3:13 `f` takes at most 2 values\n"},
      {"def f(a):\n    y = a + \"x\"\n    return y\nz = f(1)\n",
       "E019 3:9 text is joined with + to other text; for numbers use str(x) or {x}\n"},
      {"log(\"a {close}\")\nx = log(close)\n", ""},
      // look-backs
      {"x = close[0] + close[10] + hl2[3] + (high + low)[2] + na[1]\nc = red[1]\n", ""},
      {"x = close[-1]\n", "E018 2:5 x[k] looks back k bars: k is a whole number >= 0\n"},
      {"x = close[1.5]\n", "E018 2:5 x[k] looks back k bars: k is a whole number >= 0\n"},
      {"x = close[1e999]\n", "E000 2:11 this number is too large\n"},
      {"zone(low, high, until = 1e999)\n", "E000 2:25 this number is too large\n"},
      {"x = close[1e300 * 1e300]\n", "E018 2:5 x[k] looks back k bars: k is a whole number >= 0\n"},
      {"x = close[red]\n", "E019 2:11 `[...]` needs a number here, not a color\n"},
      {"x = close[600]\n",
       "E023 2:5 `close[600]` looks further back than this script keeps (500 bars). Add lookback = 600 to the first "
       "line\n"},
      {"x = \"a\"[1]\n", "E004 2:5 text has no history; x[k] works on numbers, true/false and colors\n"},
      {"a, b = 1, 2\nx = (a, b)[1]\n", "E004 3:5 x[k] works on bar series, not several values\n"},
      {"x = symbol[1]\n", "E004 2:5 the symbol has no history\n"},
      {"input n = 5\nx = n[1]\n", "E004 3:5 an input is the same on every bar; drop the [k]\n"},
      {"keep k = 0\non trade:\n    k += 1\nx = k[1]\n",
       "E004 5:5 x[k] works on bar series; this keep is changed by event blocks\n"},
      {"on trade t:\n    y = t.price[1]\n    log(\"{y}\")\n",
       "E004 3:9 x[k] works on bar series; records have no history\n"},
      {"on trade:\n    y = 1\n    z = y[1]\n    log(\"{z}\")\n",
       "E004 4:9 x[k] works on bar series; this is a variable of the event block\n"},
      {"on trade:\n    z = (high - low)[1]\n    log(\"{z}\")\n",
       "E004 3:10 x[k] works on bar series; in event blocks only on bar data and bar-body variables\n"},
      {"for i in range(3):\n    z = (high - low)[1]\n",
       "E007 3:10 x[k] of an expression cannot be used inside a loop; assign it to a variable above the loop\n"},
      {"def f(a) = a[1]\nfor i in range(3):\n    z = f(close)\n",
       "E007 2:12 a def that looks back (x[k]) cannot be used inside a loop\n"},
      {"x = zzqqx[1]\n", "E020 2:5 unknown name `zzqqx`.\n"},
      // drawings
      {"plot(close, width = 0)\nplot(close, width = 2.5)\n",
       "E018 2:21 width is a constant from 1 to 10\nE018 3:21 width is a constant from 1 to 10\n"},
      {"plot(close, \"a {close}\")\n", "E019 2:13 the plot title must be a constant text (no {…})\n"},
      {"plot(close, style = solid)\n", "E019 2:21 `style` is one of: line, steps, dots, columns, area\n"},
      {"plot(close, color = 5)\n", "E019 2:21 a color is needed here (red, #26a69a, rgb(...)), not a number\n"},
      {"if close > open:\n    plot(close)\n    level(70)\n",
       "E003 4:5 `level` is only allowed at the top level (not inside if)\n"},
      {"for i in range(2):\n    plot(close)\n",
       "E003 3:5 `plot` inside `for` would draw many values for one bar; move it out of the loop\n"},
      {"on trade:\n    background(red)\n",
       "E003 3:5 `background` draws one value per bar; move it out of the event block into the script body\n"},
      {"level(close)\n", "E012 2:7 a level's value is a constant or an input\n"},
      {"level(70, color = close > open ? green : red)\n", "E012 2:19 a level's color is a constant\n"},
      {"p = plot(close)\nshade(p, 70, blue)\n", "E019 3:10 shade needs two handles: p = plot(...), l = level(...)\n"},
      {"background(na)\ncandle_color(delta > 0 ? green : red)\n", ""},
      // fields
      {"on trade t:\n    log(\"{t.tag}\")\n",
       "E020 3:13 `t` has no field `tag`. Fields: price size time side is_buy is_sell is_big order_size levels "
       "is_sweep resting bid ask inferred group\n"},
      {"on trade t:\n    log(\"{t.prise}\")\n",
       "E020 3:13 `t` has no field `prise`. Did you mean `price`? Fields: price size time side is_buy is_sell is_big "
       "order_size levels is_sweep resting bid ask inferred group\n"},
      {"x = side.buy + side.ask\n", ""},
      {"x = side.up\n", "E020 2:10 sides are side.buy, side.sell, side.bid, side.ask, side.both\n"},
      {"x = session.vwp\n", "E020 2:13 `session` has no `vwp`. Did you mean `session.vwap`?\n"},
      {"x = session.naked_pocs\n", "E019 2:5 `session.naked_pocs` is a function; call it: session.naked_pocs(...)\n"},
      {"for r in footprint.rows():\n    x = r.prise\n",
       "E020 3:11 `r` (a footprint row) has no field `prise`. Did you mean `price`? Fields: price volume delta buy "
       "sell "
       "trades largest imbalance\n"},
      {"for r in footprint.stacked():\n    x = r.low + r.rows\n    y = r.is_sell\n", ""},
      {"x = close.x\n", "E019 2:5 `close` is a number; it has no fields\n"},
      {"x = (high + low).x\n", "E019 2:6 only records and groups like session. have fields\n"},
      {"z = zone(low, high)\nx = z.lo\ny = z.low\n",
       "E020 4:7 a zone handle has no `low`. Did you mean `lo`? Fields: active touched crossed price lo hi\n"},
      {"on book b where b.side == buy:\n    pass\n",
       "W105 2:17 book sides are bid or ask: this comparison with buy is always false\n"},
      {"on trade t:\n    if side.bid != t.side:\n        pass\n",
       "W105 3:8 trade sides are buy or sell: this comparison with bid is always true\n"},
      {"on trade t where t.side == sell:\n    pass\n", ""},
      // several values chosen by ? : cannot be spread over names
      {"a, b = close > open ? (1, 2) : (3, 4)\n", "E019 2:1 2 names but 0 values\n"},
      {"a, b = close > open ? (1, 2) : na\n", "E019 2:1 2 names but 0 values\n"},
      {"x = close > open ? (1, 2) : (3, 4)\n", "E019 2:1 this gives 2 values; write a, b = ...\n"},
      // an unknown name given as an argument is reported once, as unknown
      {"x = str(close, qzqzq)\n", "E020 2:16 unknown name `qzqzq`.\n"},
      {"x = in_time(qzqzq)\n", "E020 2:13 unknown name `qzqzq`.\n"},
      {"x = in_time(\"9:30-16:00\", tz = qzqzq)\n", "E020 2:32 unknown name `qzqzq`.\n"},
      {"x = book.bid_depth(qzqzq) + book.imbalance(qzqzq)\n",
       "E020 2:20 unknown name `qzqzq`.\nE020 2:44 unknown name `qzqzq`.\n"},
      {"x = events.next(importance = qzqzq)\n", "E020 2:30 unknown name `qzqzq`.\n"},
      {"plot(close, width = qzqzq)\n", "E020 2:21 unknown name `qzqzq`.\n"},
      {"alert(close > open, \"x\", every = qzqzq)\n", "E020 2:34 unknown name `qzqzq`.\n"},
      // value builtins
      {"x = min(3)\n", "E018 2:5 `min` needs at least 2 values\n"},
      {"x = min(low, x = 1, y = 2)\n", "E018 2:5 `min` takes plain values: min(a, b)\n"},
      {"x = min(1, red)\n", "E019 2:12 min needs a number here, not a color\n"},
      {"x = event.at(1)\n", "E018 2:14 event.at takes the word bar: event.at(bar)\n"},
      {"x = event.at(bar, by = soon)\n",
       "E018 2:24 by is known (when the event became known, the default) or time (its own time, for drawing "
       "only)\nE020 2:24 unknown name `soon`.\n"},
      {"x = events.next(importance = 4)\n",
       "E012 2:30 importance is one of low, medium, high (or 1, 2, 3), written out: events.next(importance = high)\n"},
      {"x = events.next(\"medium\") + events.next(2) + events.next(importance = low)\n", ""},
      {"x = book.bid_depth(5) + book.imbalance(10)\ny = book.ask_depth(3)\n",
       "E012 3:20 n is a constant: 1, 5 or 10\n"},
      {"x = str(close, 11)\n", "E018 2:16 decimals is a constant from 0 to 10\n"},
      {"x = str(red) + str(close, 2)\n", ""},
      {"x = str(immediately)\n",
       "E019 2:9 an option name is not a value; write it only as an argument that takes one\n"},
      {"x = in_time(\"9:30-16:00\") and in_time(\"13:30 - 20:00\", tz = \"London\")\n", ""},
      {"x = in_time(\"9:30\")\n", "E018 2:13 write the time range as \"HH:MM-HH:MM\", e.g. in_time(\"13:30-20:00\")\n"},
      {"x = in_time(\"9:30-16:00\", tz = \"new york\")\n",
       "E018 2:32 tz is one of \"session\", \"UTC\", \"New York\", \"Chicago\", \"London\", \"Frankfurt\", \"Tokyo\", "
       "\"Sydney\"\n"},
      {"x = value_or(close, red)\n", "E019 2:21 the fallback must be a number too\n"},
      {"x = value_or(\"a\", \"b\")\n", "E019 2:14 value_or works on numbers and colors\n"},
      {"x = fade(close, 50)\n", "E019 2:10 `fade` needs a color here, not a number\n"},
      // order-flow terms
      // The message already asks for a constant: a value that has none gets it once.
      {"x = close\ny = book.pulled(x)\n",
       "E012 3:17 the side is bid or ask (a constant: bid, ask, side.bid, side.ask)\n"},
      {"x = book.pulled(buy)\n", "E012 2:17 the side is bid or ask (a constant: bid, ask, side.bid, side.ask)\n"},
      {"x = recent.delta(within = 10)\n", "E018 2:27 `within` of `recent.delta` is a duration, e.g. within = 10s\n"},
      {"x = recent.delta(within = 2d)\n", "E018 2:27 `within` of `recent.delta` is a duration from 1ms to 1d\n"},
      {"x = recent.delta_at(close, within = 90s)\n",
       "E012 2:37 `within` of `recent.delta_at` is a duration from 1ms to 60s: per-price windows are limited to 60s\n"},
      {"x = recent.delta(within = bar_end - bar_time)\n",
       "E012 2:27 `within` of `recent.delta` must be a constant or the name of an input (it sets what the platform "
       "tracks for this script)\n"},
      {"input w = 5s, max = 2d\nx = recent.delta(within = w)\n",
       "E018 3:27 `within` of `recent.delta` is a duration from 1ms to 1d (the input `w` can be 2d)\n"},
      {"x = book.pulled(bid, levels = 2000)\n",
       "E018 2:31 `levels` of `book.pulled` is a whole number from 1 to 1000\n"},
      {"x = book.wall(bid, -1)\n", "E018 2:20 `min_size` of `book.wall` is a size of 0 or more\n"},
      {"x = book.wall(bid, 50, max_distance = 20 ticks) + footprint.volume_at(red)\n",
       "E019 2:71 footprint.volume_at needs a number here, not a color\n"},
      // event blocks
      {"on trade t:\n    t = 1\n", "E022 3:5 `t` is this block's record; choose another name\n"},
      {"on trade t:\n    log(t)\n", "E019 3:9 `t` is the event record; use a field, e.g. t.price\n"},
      {"on trade t where t.price > 0:\n    y = t.price * t.size\n",
       "W103 3:5 `y` is set here but forgotten when this block ends; declare it with keep at the top\n"},
      {"on trade t:\n    y = t.price\n    log(\"{y}\")\nevery 1s:\n    z = 1\n    if z > 0:\n        pass\n", ""},
      {"x = 1\non trade:\n    x = 2\n",
       "E006 4:5 `x` belongs to the bar body; to change it in an event block, declare it with keep at the top and "
       "change it only in event blocks\n"},
      {"s = \"a\"\non trade:\n    log(s)\n",
       "E019 4:9 `s` is text made in the bar body; event blocks cannot read it\n"},
      {"keep n = 0\non trade:\n    n += 1\n", ""},
      // Blocks are checked in the order they are written: the first one gives the keep its kind.
      {"keep x = na\nevery 1s:\n    x = 1\non trade:\n    x = red\n",
       "E019 6:5 `x` holds a number but this gives it a color; use a different name\n"},
      {"keep x = na\non trade:\n    x = 1\nevery 1s:\n    x = red\n",
       "E019 6:5 `x` holds a number but this gives it a color; use a different name\n"},
      {"p = plot(close)\nl = level(1)\nshade(p, l, 5)\n",
       "E019 4:13 a color is needed here (red, #26a69a, rgb(...)), not a number\n"},
  };
  // The cases are independent, and the comparison below does not stop the loop, so a single run
  // lists every case whose wording or position has changed. The body is printed with a failure
  // because many cases expect the same message.
  for (const Case& c : cases) {
    std::string text = std::string("indicator \"T\"\n") + c.body;
    // Parsing and checking both happen here, so a body with a syntax error shows its E000 messages
    // in the same list as the typing ones. The case use lib relies on this: two E000 messages come
    // first, then the E900 from the statement itself.
    FrontResult r = front_check(text);
    EXPECT_EQ(brief(r.diagnostics), c.want) << c.body;
  }
  // A first line written as study("X") is a missing header and a call of a later feature.
  EXPECT_EQ(brief(front_check("study(\"RSI\")\n").diagnostics),
            "E001 1:1 write the first line as: indicator \"Name\" (`study` is `indicator` here)\n"
            "E900 1:1 `study` comes in a later version\n");
}

// Fix-its and notes are not part of the text that brief builds, so they are checked here on the
// diagnostics themselves. Edits are given as byte offsets into the whole script, not as line and
// column. The sizes are asserted before an element is read, because an index into an empty list
// would be undefined behaviour.
TEST(Typing, FixIts) {
  FrontResult r = front_check("indicator \"T\"\nx = closse\ny = barcolor\nz = var\n");
  ASSERT_EQ(r.diagnostics.size(), 3u) << testing::dump_diags(r.diagnostics);
  ASSERT_EQ(r.diagnostics[0].fixes.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].fixes[0].label, "Replace with close");
  EXPECT_EQ(r.diagnostics[0].fixes[0].edits[0].text, "close");
  EXPECT_EQ(r.diagnostics[0].fixes[0].edits[0].start, 18u);
  // The suggestion is not a near spelling of the word, so it cannot come from letter distance
  // alone. A change to how close names are ranked must leave such pairs in place.
  EXPECT_EQ(r.diagnostics[1].message, "unknown name `barcolor`. Did you mean `candle_color`?");
  EXPECT_EQ(r.diagnostics[1].fixes.size(), 1u);
  EXPECT_EQ(r.diagnostics[2].message, "unknown name `var`. Did you mean `keep`?");
  // A suggestion in the message does not imply a fix: keep is proposed in words, yet there is no
  // edit to apply. Code that reads the first fix of an unknown-name diagnostic therefore has to
  // check that there is one.
  EXPECT_TRUE(r.diagnostics[2].fixes.empty());
  FrontResult e6 = front_check("indicator \"T\"\nx = 1\non trade:\n    x = 2\n");
  ASSERT_EQ(e6.diagnostics.size(), 1u);
  // The note travels in its own field beside the message. The message says what to change for this
  // name, and the note adds the general rule about names in event blocks.
  EXPECT_EQ(e6.diagnostics[0].note, "Event-block locals need a name the bar body does not use.");
  FrontResult w = front_check("indicator \"T\" // header\nx = 1\non trade:\n    y = 2\n");
  ASSERT_EQ(w.diagnostics.size(), 1u);
  ASSERT_EQ(w.diagnostics[0].fixes.size(), 1u);
  EXPECT_EQ(w.diagnostics[0].fixes[0].label, "Declare keep y = na");
  EXPECT_EQ(w.diagnostics[0].fixes[0].edits[0].text, "keep y = na\n");
  EXPECT_EQ(w.diagnostics[0].fixes[0].edits[0].start, 24u);  // the start of the line after the header
}

// The typing result of the value of the script's last assignment.
ExprInfo last_value(const FrontResult& r) {
  // The script must hold at least one statement, as back on an empty list is undefined behaviour.
  // The kind check below does not stop the function: if the last statement is no assignment, the
  // reads further down still run and the failure shows first.
  const Stmt& s = r.tree.body.back();
  EXPECT_EQ(s.kind, StmtKind::Assign);
  // Entry 0 is the script body; the entries after it are the instances that calls of defs create.
  const BodyInfo& b = r.checked.body_infos.at(0);
  // Expression ids count over the whole tree, while info starts at the first expression of its own
  // body, hence the subtraction. The first value is taken, so for several values on the right the
  // others are ignored. The result is returned by value, which lets callers pass the temporary
  // that front_check returns: nothing here points into it once the call has ended.
  return b.info.at(s.values.at(0) - b.first);
}

// Checks what the typing of an expression records beyond its messages: kind, level, unit and,
// where it could be worked out in advance, the constant. Each expression becomes the value of x in
// a two-line script and must check without errors before its typing is read. The table holds cases
// where these four disagree with a simple guess, such as a comparison of constants that is not
// folded, or an addition with na that is.
TEST(Typing, FoldedValues) {
  const double nan = std::nan("");
  struct Case {
    const char* expr;
    ValueKind kind;
    // In these cases 0 marks expressions built from constants, 1 a value fixed for the run and 2 a
    // value read from the running script. Level 0 does not promise a folded number: 1 < 2 < 3 and
    // not 1 are both level 0 without one. A unit can raise the level too: 5 points is a constant
    // 5, while 5 ticks is level 2 and has no number.
    uint8_t level;
    // Subtracting two prices gives a distance, adding a distance to a price gives a price again,
    // and dividing a distance by a price gives a ratio. A bare na has the unit Unknown, so it can
    // take on the unit of whatever it meets.
    Unit unit;
    // Left empty when no number is expected. This is distinct from a folded not-a-number: 10 / 0
    // is folded and its constant is NaN, whereas 2 ** 3 has no constant at all. Comparisons with
    // na do fold to a plain 0, including na != 1.
    std::optional<double> constant;  // NaN compares by isnan
  } cases[] = {
      {"1 + true", ValueKind::Number, 0, Unit::None, 2},
      {"true * 3", ValueKind::Number, 0, Unit::None, 3},
      {"10 / 0", ValueKind::Number, 0, Unit::None, nan},
      {"10 % 0", ValueKind::Number, 0, Unit::None, nan},
      {"7 % 2", ValueKind::Number, 0, Unit::None, 1},
      {"-5.5 % 2", ValueKind::Number, 0, Unit::None, -1.5},
      {"1 + na", ValueKind::Number, 0, Unit::None, nan},
      {"na == na", ValueKind::Bool, 0, Unit::None, 0},
      {"na != 1", ValueKind::Bool, 0, Unit::None, 0},
      {"na < 1", ValueKind::Bool, 0, Unit::None, 0},
      {"2 < 3", ValueKind::Bool, 0, Unit::None, 1},
      {"1 < 2 < 3", ValueKind::Bool, 0, Unit::None, std::nullopt},
      {"2 ** 3", ValueKind::Number, 1, Unit::None, std::nullopt},
      {"5 ticks", ValueKind::Number, 2, Unit::Distance, std::nullopt},
      {"5 points", ValueKind::Number, 0, Unit::Distance, 5},
      {"not false", ValueKind::Bool, 0, Unit::None, 1},
      {"not 1", ValueKind::Bool, 0, Unit::None, std::nullopt},
      {"1 and 0", ValueKind::Bool, 0, Unit::None, 0},
      {"true ? 4 : 5", ValueKind::Number, 0, Unit::None, 4},
      {"-(2)", ValueKind::Number, 0, Unit::None, -2},
      {"close - open", ValueKind::Number, 2, Unit::Distance, std::nullopt},
      {"close + (high - low)", ValueKind::Number, 2, Unit::Price, std::nullopt},
      {"(high - low) / close", ValueKind::Number, 2, Unit::Ratio, std::nullopt},
      {"bar_end - bar_time", ValueKind::Number, 2, Unit::Duration, std::nullopt},
      {"bar_time + 5s", ValueKind::Number, 2, Unit::Time, std::nullopt},
      {"volume * 2", ValueKind::Number, 2, Unit::Volume, std::nullopt},
      {"na", ValueKind::Na, 0, Unit::Unknown, std::nullopt},
      {"red", ValueKind::Color, 0, Unit::None, std::nullopt},
  };
  for (const Case& c : cases) {
    FrontResult r = front_check(std::string("indicator \"T\"\nx = ") + c.expr + "\n");
    EXPECT_EQ(r.errors, 0) << c.expr << "\n" << testing::dump_diags(r.diagnostics);
    ExprInfo x = last_value(r);
    EXPECT_EQ(x.kind, c.kind) << c.expr;
    EXPECT_EQ(x.level, c.level) << c.expr;
    EXPECT_EQ(x.unit, c.unit) << c.expr;
    // An empty expectation is met in two ways: the expression has no constant, or it has one that
    // is not a number. The colour red is the second case, as its constant is checked on its own
    // below. The loop moves on here because there is no number to compare.
    if (!c.constant) {
      EXPECT_FALSE(x.constant && x.constant->as_number()) << c.expr;
      continue;
    }
    // Stops the test before the next line reads through an empty optional.
    ASSERT_TRUE(x.constant && x.constant->as_number()) << c.expr;
    double got = *x.constant->as_number();
    // NaN is unequal to itself, so a plain comparison would fail even for the right result. Other
    // values are compared exactly, which works because the expected numbers, such as -1.5 for -5.5
    // % 2, have an exact binary form. That case also fixes the sign: the remainder follows the
    // left operand.
    if (std::isnan(*c.constant))
      EXPECT_TRUE(std::isnan(got)) << c.expr;
    else
      EXPECT_EQ(got, *c.constant) << c.expr;
  }
  // Colours, texts and tuples.
  ExprInfo red = last_value(front_check("indicator \"T\"\nx = red\n"));
  ASSERT_TRUE(red.constant);
  // The bytes run alpha, blue, green, red from the top, so this is the opaque colour #E53935.
  EXPECT_EQ(red.constant->color, 0xFF3539E5u);
  ExprInfo ab = last_value(front_check("indicator \"T\"\nx = \"a\" + \"b\"\n"));
  EXPECT_EQ(ab.kind, ValueKind::Text);
  EXPECT_EQ(ab.level, 0);
  ASSERT_TRUE(ab.constant && ab.constant->text);
  EXPECT_EQ(*ab.constant->text, "ab");
  ExprInfo t3 = last_value(front_check("indicator \"T\"\nx = (1, red, \"a\")\n"));
  EXPECT_EQ(t3.kind, ValueKind::Several);
  // For several values, sub holds how many there are, and elements describes each one with its own
  // kind. Spreading over names relies on that list: a choice between two tuples has none, which is
  // why such a script is told 2 names but 0 values.
  EXPECT_EQ(t3.sub, 3);
  ASSERT_EQ(t3.elements.size(), 3u);
  EXPECT_EQ(t3.elements[1].kind, ValueKind::Color);
  ExprInfo dash = last_value(front_check("indicator \"T\"\nx = dash\n"));
  EXPECT_EQ(dash.kind, ValueKind::OptionName);
  EXPECT_EQ(dash.sub, 0);
  // An option name is a constant as well, though not a number. The 10 is the place of dash in the
  // list of mark shapes, and it is the same code that a mark with shape = dash stores.
  EXPECT_EQ(dash.constant->option, 10);
}

// Two limits must not be confused: a text written as one literal stays a constant at any length
// the line allows, while a text made by joining stops being one past the cap. An order tag has to
// be a constant, so whether buy accepts the tag shows which of the two applied. The second case
// sends the literal through a variable, which must not lose the constant.
TEST(Typing, ALongTextLiteralIsStillAConstant) {
  // 1,400 characters of three bytes each: past 4,096 bytes, within the line limit.
  std::string tag;
  // The loop gives 1400 x 3 = 4200 bytes, so the literal alone is over the cap and adding a single
  // x must fail to fold.
  for (int i = 0; i < 1400; i++) tag += "\u6CE8";
  struct Case {
    // Held as a string rather than a pointer because the bodies are put together at run time
    // around the long tag.
    std::string body;  // after the strategy line
    const char* want;
  } cases[] = {
      {"buy(tag = \"" + tag + "\")\n", ""},
      {"t = \"" + tag + "\"\nbuy(tag = t)\n", ""},
      // A join stops folding at 4,096 bytes, so a doubling chain cannot grow without end.
      {"buy(tag = \"" + tag + "\" + \"x\")\n", "E014 an order tag is a constant text, e.g. tag = \"breakout\"\n"},
  };
  for (const Case& c : cases) {
    FrontResult r = front_check("strategy \"T\" with size = 1\n" + c.body);
    std::string got;
    // Positions are left out, since a column inside or after a tag of this size says little and
    // would tie the case to how columns count characters of several bytes.
    for (const Diagnostic& d : r.diagnostics) got += std::string(d.code_text()) + " " + d.message + "\n";
    EXPECT_EQ(got, c.want) << c.body.substr(0, 40);
  }
  ExprInfo x = last_value(front_check("indicator \"T\"\nx = \"" + tag + "\"\n"));
  ASSERT_TRUE(x.constant && x.constant->text);
  EXPECT_EQ(*x.constant->text, tag);
  // Level and constant are stored separately, so both are checked: the text must be complete, and
  // the level must still say constant.
  EXPECT_EQ(x.level, kLevelConstant);
}

// Covers what is recorded for a variable once the pass loop has settled. A name may be used in a
// def or an event block before the pass has reached its assignment, so its kind can be unknown at
// first. The checker then goes over the script again until kinds stop changing, and a limit on
// passes keeps that from running on.
TEST(Typing, VariablesAndPasses) {
  FrontResult r = front_check("indicator \"T\"\na = na\nb = close - open\nc = 1\nc = 2\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const CheckedScript& cs = r.checked;
  EXPECT_EQ(cs.passes, 2u);  // one silent pass that settles, one that reports
  // Finds a variable by its script name and returns a reference into the checked result, so r has
  // to outlive its uses. A missing name is recorded as a failure and the first variable is
  // returned in its place, because a reference must refer to something; an empty list makes at
  // throw.
  auto var = [&](std::string_view n) -> const ScriptVar& {
    for (const ScriptVar& v : cs.vars)
      if (v.name == n) return v;
    ADD_FAILURE() << n;
    return cs.vars.at(0);
  };
  EXPECT_EQ(var("a").kind, ValueKind::Number);  // only ever na: settled to a number
  EXPECT_EQ(var("a").unit, Unit::None);
  // The unit comes from the assigned value: close - open subtracts two prices and is therefore a
  // distance.
  EXPECT_EQ(var("b").unit, Unit::Distance);
  // A variable assigned once keeps a link to its value, so later checks can look through the name
  // to the expression behind it. A second assignment removes that link, as the name no longer
  // stands for one expression.
  EXPECT_TRUE(var("b").definition.has_value());
  EXPECT_FALSE(var("c").definition.has_value());  // assigned twice
  // Both values given to c are constants, yet the variable itself counts as changing. Treating it
  // as a constant would be wrong for a reader that stands between the two assignments.
  EXPECT_EQ(var("c").level, kLevelPerBar);
  // A def reads a name the bar body sets further down: another pass settles it.
  FrontResult later = front_check("indicator \"T\"\ndef f() = y + 1\ny = close\n");
  // The name y is not known when the def is checked first, so a checker with one reporting pass
  // would call it unknown. No error may be left over from that early state.
  EXPECT_EQ(later.errors, 0) << testing::dump_diags(later.diagnostics);
  // A block reads a bar-body name the pass has not met yet.
  FrontResult block = front_check("indicator \"T\"\non trade:\n    log(w)\nw = \"a\"\n");
  EXPECT_EQ(brief(block.diagnostics), "E019 3:9 `w` is text made in the bar body; event blocks cannot read it\n");
  // The message above stands once although the script is gone over more than once: passes that
  // only settle kinds stay silent.
  EXPECT_LE(block.checked.passes, kMaxPasses);
}

// Checks what is recorded for loops over sequences: the item, the side, where the count comes from
// and how much the platform must track. A count has to be known when the script loads, so it is a
// default, a constant or an input whose range fits. A script with a bad count gets its message and
// no entry, while one with too many loops keeps its entries.
TEST(Typing, Sequences) {
  FrontResult r = front_check(
      "indicator \"T\"\ninput k = 7, max = 20\nfor r in footprint.rows():\n    pass\n"
      "for s in footprint.stacked(side = sell):\n    pass\nfor p in session.naked_pocs(n = k):\n    pass\n"
      "for p in session.naked_pocs():\n    pass\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const auto& q = r.checked.seqs;
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].count_source, SequenceLoop::CountSource::None);
  EXPECT_EQ(q[0].line, 3u);
  EXPECT_EQ(q[1].item_kind, 1);
  EXPECT_EQ(q[1].side, 2);
  EXPECT_EQ(q[2].count_source, SequenceLoop::CountSource::Input);
  // The loop stores the position of the input, not its present value, since the user can still
  // change it. Input k is the first one declared, hence 0.
  EXPECT_EQ(q[2].input, 0);
  // The loop without an argument gets the default count of 5.
  EXPECT_EQ(q[3].count_value, 5);
  // The script as a whole tracks the largest count a loop could ask for. That is the max of input
  // k, 20, and not its default of 7: tracking seven would leave the loop short as soon as the user
  // raises the input. The default count of 5 in the last loop is covered by it.
  EXPECT_EQ(r.checked.naked_pocs, 20u);
  EXPECT_TRUE(r.checked.needs.footprint);
  // An input whose max passes 50 cannot set the count: the loop is not recorded.
  FrontResult wide =
      front_check("indicator \"T\"\ninput k = 7, max = 80\nfor p in session.naked_pocs(n = k):\n    pass\n");
  EXPECT_EQ(brief(wide.diagnostics),
            "E018 3:33 `n` of `session.naked_pocs` is a whole number from 1 to 50 (the input `k` can be 80)\n");
  // The default 7 would be valid, but the input can be set to 80, and the range decides. The
  // refused loop leaves no entry, so nothing later can work with a count that is out of bounds.
  EXPECT_TRUE(wide.checked.seqs.empty());
  std::string many = "indicator \"T\"\n";
  for (int i = 0; i < 18; i++) many += "for r in footprint.rows():\n    pass\n";
  FrontResult m = front_check(many);
  EXPECT_EQ(brief(m.diagnostics), "E015 34:10 at most 16 loops over sequences in one script\n");
  EXPECT_EQ(m.checked.seqs.size(), 18u);
}

// Tests the unit rules directly, without a script around them. Units only have to be sensible,
// never an error: a pair without a meaning, such as volume plus price, gives None. Unknown stands
// for a value whose unit is not settled, and in an addition it yields the other side's unit,
// whichever side it is on.
TEST(Typing, ArithUnits) {
  using U = Unit;
  struct Case {
    ArithOp op;
    // Order matters for some operators. Price divided by a plain number stays a price, but a plain
    // number divided by a price has no unit. Two prices give a distance when subtracted and
    // nothing when multiplied. Dividing volume by volume gives a ratio, and so does a distance by
    // a price.
    U l, r, want;
  } cases[] = {
      {ArithOp::Add, U::Price, U::Distance, U::Price}, {ArithOp::Add, U::Distance, U::Price, U::Price},
      {ArithOp::Add, U::Time, U::Duration, U::Time},   {ArithOp::Add, U::Volume, U::Volume, U::Volume},
      {ArithOp::Add, U::Volume, U::Price, U::None},    {ArithOp::Add, U::Unknown, U::Price, U::Price},
      {ArithOp::Add, U::Price, U::Unknown, U::Price},  {ArithOp::Sub, U::Price, U::Price, U::Distance},
      {ArithOp::Sub, U::Time, U::Time, U::Duration},   {ArithOp::Sub, U::Time, U::Duration, U::Time},
      {ArithOp::Mul, U::Price, U::None, U::Price},     {ArithOp::Mul, U::None, U::Volume, U::Volume},
      {ArithOp::Mul, U::Price, U::Price, U::None},     {ArithOp::Div, U::Volume, U::Volume, U::Ratio},
      {ArithOp::Div, U::Distance, U::Price, U::Ratio}, {ArithOp::Div, U::Price, U::None, U::Price},
      {ArithOp::Div, U::None, U::Price, U::None},      {ArithOp::Rem, U::Price, U::None, U::Price},
      {ArithOp::Rem, U::Price, U::Price, U::None},
  };
  // The enum values are cast to int for the failure text.
  for (const Case& c : cases)
    EXPECT_EQ(arith_unit(c.op, c.l, c.r), c.want) << int(c.op) << " " << int(c.l) << " " << int(c.r);
}

// A colour or rounding call with constant arguments is worked out while the script is checked. The
// result has to equal what the same call gives at run time, or a picture would change depending on
// whether an argument happened to be constant. The expected colours are computed with the fold_rt
// functions, so the first part proves that the checker passes the right arguments on, defaults
// included.
TEST(Typing, FoldedCallsMatchTheRuntime) {
  struct Case {
    const char* expr;
    // Filled by calling the function itself, which means a mistake inside that function would show
    // on both sides and go unnoticed in the loop. The fixed number checked right after the table
    // guards against that for rgb.
    uint32_t color;
  } colors[] = {
      {"rgb(38, 166, 154)", fold_rt_rgb(38, 166, 154, 100)},
      {"fade(red, 80)", fold_rt_fade(0xFF3539E5u, 80)},
      {"mix(red, green, 0.5)", fold_rt_mix(0xFF3539E5u, 0xFF47A043u, 0.5)},
  };
  // In hexadecimal 38, 166 and 154 are 26, A6 and 9A. They are stored with blue first, and the
  // fourth argument of 100 gives a full alpha of FF, so the whole is FF 9A A6 26.
  EXPECT_EQ(fold_rt_rgb(38, 166, 154, 100), 0xFF9AA626u);
  for (const Case& c : colors) {
    ExprInfo x = last_value(front_check(std::string("indicator \"T\"\nx = ") + c.expr + "\n"));
    EXPECT_EQ(x.kind, ValueKind::Color) << c.expr;
    EXPECT_EQ(x.level, 0) << c.expr;
    // The colour is read through the optional on the next line, so the test has to stop here if
    // nothing was folded.
    ASSERT_TRUE(x.constant) << c.expr;
    EXPECT_EQ(x.constant->color, c.color) << c.expr;
  }
  ExprInfo r = last_value(front_check("indicator \"T\"\nx = round(2.5)\n"));
  ASSERT_TRUE(r.constant);
  // Halves are rounded away from zero: 2.5 gives 3, and the mirrored -2.5 below gives -3 rather
  // than -2. Rounding to the nearest even number would give 2 and fail.
  EXPECT_EQ(*r.constant->as_number(), 3);
  EXPECT_EQ(fold_rt_round(-2.5, 0), -3);
  ExprInfo live = last_value(front_check("indicator \"T\"\nx = fade(red, close)\n"));
  // One argument that changes from bar to bar is enough: the call takes the level of close and has
  // no constant, although red alone would be one.
  EXPECT_EQ(live.level, 2);
  EXPECT_FALSE(live.constant);
}

// Goes through the built-ins that work on plain values and pins level, unit and folded number.
// Units follow the arguments where these agree: min of two prices is a price, while min of a price
// and a volume has no unit. Not every call with constant arguments is folded, and those left alone
// are expected at level 1 instead of 0.
TEST(Typing, ValueBuiltins) {
  const double nan = std::nan("");
  struct Case {
    const char* expr;
    uint8_t level;
    Unit unit;
    // Empty means the call must not be folded. NaN means it must be folded to na: max(3, na) gives
    // na, so a missing value is not skipped in favour of the number beside it. True counts as 1,
    // which makes avg(1, true) equal to 1.
    std::optional<double> constant;
  } cases[] = {
      {"avg(3)", 0, Unit::None, 3},
      {"avg(1, true)", 0, Unit::None, 1},
      {"min(close, 1)", 2, Unit::None, std::nullopt},
      {"min(high, low)", 2, Unit::Price, std::nullopt},
      {"min(high, volume)", 2, Unit::None, std::nullopt},
      {"max(3, na)", 0, Unit::None, nan},
      {"abs(-2)", 0, Unit::None, 2},
      {"abs(true)", 0, Unit::None, 1},
      {"sign(-0.5)", 0, Unit::None, -1},
      {"clamp(15, 0, 10)", 0, Unit::None, 10},
      {"round(-2.5)", 0, Unit::None, -3},
      {"abs(close - open)", 2, Unit::Distance, std::nullopt},
      {"since(bar_time)", 2, Unit::Duration, std::nullopt},
      {"round_to_tick(close * 1.01)", 2, Unit::Price, std::nullopt},
      {"event.at(bar)", 2, Unit::Count, std::nullopt},
      {"events.next()", 2, Unit::Duration, std::nullopt},
      // Not folded at check time, so fixed for the run rather than a constant.
      {"value_or(1, 2)", 1, Unit::None, std::nullopt},
      {"value_or(na, 1)", 1, Unit::Unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    FrontResult r = front_check(std::string("indicator \"T\"\nx = ") + c.expr + "\n");
    EXPECT_EQ(r.errors, 0) << c.expr << "\n" << testing::dump_diags(r.diagnostics);
    ExprInfo x = last_value(r);
    EXPECT_EQ(x.level, c.level) << c.expr;
    EXPECT_EQ(x.unit, c.unit) << c.expr;
    // Joins two ways of having no number, no constant and a constant of another kind, into one
    // empty optional that can be compared with the expectation.
    std::optional<double> got = x.constant ? x.constant->as_number() : std::nullopt;
    // Both sides must be filled or both empty. The test stops otherwise, because the lines below
    // read the expected value whenever the computed one is there.
    ASSERT_EQ(got.has_value(), c.constant.has_value()) << c.expr;
    if (got && std::isnan(*c.constant)) {
      EXPECT_TRUE(std::isnan(*got)) << c.expr;
    } else if (got) {
      EXPECT_EQ(*got, *c.constant) << c.expr;
    }
  }
  ExprInfo mn = last_value(front_check("indicator \"T\"\nx = min(0, -0)\n"));
  // Zero and minus zero compare equal, so only the sign bit tells them apart. The smaller of the
  // two must be -0 and the larger +0, whatever order they are given in; a plain a < b ? a : b
  // would return one of the arguments by position.
  EXPECT_TRUE(std::signbit(*mn.constant->as_number()));
  ExprInfo mx = last_value(front_check("indicator \"T\"\nx = max(-0, 0)\n"));
  EXPECT_FALSE(std::signbit(*mx.constant->as_number()));
  ExprInfo isna = last_value(front_check("indicator \"T\"\nx = is_na(1)\n"));
  EXPECT_EQ(isna.kind, ValueKind::Bool);
  EXPECT_EQ(isna.level, 1);
  // The answer for is_na(1) is obvious, yet it is not folded: the call is level 1 and has no
  // constant. Code that needs a true constant therefore cannot take it, although the argument is
  // one.
  EXPECT_FALSE(isna.constant);
  ExprInfo faded = last_value(front_check("indicator \"T\"\nx = fade(na, 50)\n"));
  ASSERT_TRUE(faded.constant);
  // An na given as a colour is folded as the colour value 0 instead of being refused, so a script
  // may fade a colour that is absent.
  EXPECT_EQ(faded.constant->color, fold_rt_fade(0, 50));
  FrontResult book = front_check("indicator \"T\"\nx = book.bid_depth(5)\ny = event.at(bar, by = time)\n");
  // Using a term is enough to mark the data the script needs; nothing has to be declared. The
  // depth call asks for the order book and the event call for the events.
  EXPECT_TRUE(book.checked.needs.order_book);
  EXPECT_TRUE(book.checked.needs.events);
}

// Checks how calls on order flow turn into requests for the platform. Calls over a window become
// features, and requests that agree in every parameter share one entry. Lookups at a price become
// separate queries. Both lists have a limit, and the last part goes two over each of them to show
// that a single message results.
TEST(Typing, OrderFlowTerms) {
  FrontResult r = front_check(
      "indicator \"T\"\ninput win = 5s\na = book.pulled(bid)\nb = book.pulled(side.bid, 10, 10s)\nc = "
      "book.pulled(ask)\n"
      "d = recent.speed()\ne = recent.big_trades(5)\nf = recent.big_trades()\ng = book.wall(bid, 50)\n"
      "h = recent.delta(within = win)\ni = footprint.imbalance_at(close) + footprint.trades_at(close)\n"
      "j = book.bid_size_at(close)\nk = book.pulled_at(ask, close)\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const CheckedScript& cs = r.checked;
  ASSERT_EQ(cs.features.size(), 7u);  // the two bid requests are one
  EXPECT_EQ(cs.features[0].side, "bid");
  ASSERT_EQ(cs.features[0].params.size(), 2u);
  EXPECT_EQ(cs.features[0].params[0].name, "levels");
  // Durations are held in milliseconds, so 10000 is the default window of 10s. The second call
  // writes 10 levels and 10s out in full, which are the defaults of the first, and this is why the
  // two can be merged. The ask request has the same numbers but another side and stays separate.
  EXPECT_EQ(cs.features[0].params[1].value.value, 10000);
  EXPECT_EQ(cs.features[2].params.at(0).value.value, 1000);  // recent.speed
  // An argument that is given comes before the window: big_trades(5) has a minimum first. Without
  // it the parameter is missing altogether rather than set to zero, so the two calls remain two
  // features.
  EXPECT_EQ(cs.features[3].params.at(0).name, "min");
  EXPECT_EQ(cs.features[4].params.size(), 1u);  // big_trades() has only the window
  EXPECT_EQ(cs.features[5].params.at(0).value.value, 50);
  EXPECT_EQ(cs.features[5].params.at(1).value.value, 100);
  // A window taken from an input is kept as a reference to that input. Storing its present 5
  // seconds would ignore a change by the user.
  EXPECT_EQ(cs.features[6].params.at(0).value.kind, FlowValue::Kind::Input);
  // The line with two lookups adds two entries, left operand first: imbalance_at, trades_at, then
  // the bid size and the pulled size from the lines below it.
  ASSERT_EQ(cs.price_queries.size(), 4u);
  EXPECT_EQ(cs.price_queries[0].field, "imbalance");
  EXPECT_EQ(cs.price_queries[2].side, "bid");
  EXPECT_EQ(cs.price_queries[2].field, "size");
  EXPECT_EQ(cs.price_queries[3].source, "book");
  EXPECT_EQ(cs.price_queries[3].field, "pulled");
  EXPECT_EQ(cs.price_queries[3].side, "ask");
  EXPECT_TRUE(cs.needs.footprint && cs.needs.order_book && cs.needs.recent_trades);
  // Statement numbers count from 0 and include the input line, so recent.speed is statement 4 and
  // book.wall statement 7. The expression id is used without subtracting the start of the body,
  // which works because the script body starts at expression 0. For a def instance the start would
  // have to be taken off.
  auto unit_of = [&](size_t stmt) { return cs.body_infos[0].info.at(r.tree.body.at(stmt).values.at(0)).unit; };
  EXPECT_EQ(unit_of(4), Unit::None);   // recent.speed
  EXPECT_EQ(unit_of(7), Unit::Price);  // book.wall
  std::string many = "indicator \"T\"\n";
  for (int i = 0; i < 258; i++) many += "x" + std::to_string(i) + " = footprint.volume_at(close)\n";
  EXPECT_EQ(brief(front_check(many).diagnostics),
            "E015 258:8 at most 256 per-price lookups (…_at calls) in one script\n");
  std::string features = "indicator \"T\"\n";
  for (int i = 1; i <= 386; i++)
    features += "x" + std::to_string(i) + " = recent.delta(within = " + std::to_string(i) + "ms)\n";
  EXPECT_EQ(brief(front_check(features).diagnostics),
            "E015 386:8 at most 384 different order-flow features in one script\n");
}

// The remainder takes the sign of the left operand: 5.5 with -2 gives 1.5. Dividing by zero gives
// NaN. An even division keeps the sign too, so -4 with 2 gives -0, which only the sign bit reveals
// because -0 equals 0 in a comparison.
TEST(Typing, RemainderMatchesTheRuntime) {
  EXPECT_EQ(eval_runtime_remainder(7, 2), 1);
  EXPECT_EQ(eval_runtime_remainder(5.5, -2), 1.5);
  EXPECT_TRUE(std::isnan(eval_runtime_remainder(1, 0)));
  EXPECT_TRUE(std::signbit(eval_runtime_remainder(-4, 2)));
}

// Checks that a typed expression can be traced back to the field of the event record it reads. The
// filter is an and with two comparisons, and each comparison holds its left side at position 0 and
// its right side at position 1. The test walks down these lists by hand, so it depends on the
// order in which the parser stores operands.
TEST(Typing, EventFieldsOfTypedExpressions) {
  FrontResult r =
      front_check("strategy \"T\" with size = 1\non order o where o.tag == \"a\" and o.price > 1:\n    pass\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  // The filter is optional in the tree and is read here without a check; the script above has a
  // where, so it is there.
  const Expr& filter = r.tree.exprs[*r.tree.body.at(0).filter];
  const BodyInfo& b = r.checked.body_infos.at(0);
  const Expr& tag_cmp = r.tree.exprs[filter.list.at(0)];
  auto tag = event_field_of_expr(RecordKind::OrderStatus, b.info.at(tag_cmp.list.at(0)));
  ASSERT_TRUE(tag);
  // The tag is found like the other fields but is marked, because a tag can only be compared with
  // a text and not used as a number.
  EXPECT_TRUE(tag->is_order_tag);
  EXPECT_EQ(tag->name, "tag");
  const Expr& price_cmp = r.tree.exprs[filter.list.at(1)];
  auto price = event_field_of_expr(RecordKind::OrderStatus, b.info.at(price_cmp.list.at(0)));
  ASSERT_TRUE(price);
  EXPECT_EQ(price->name, "price");
  // The right side is the constant 1. It reads no field, so the result must be empty instead of
  // some default field.
  EXPECT_FALSE(event_field_of_expr(RecordKind::OrderStatus, b.info.at(price_cmp.list.at(1))));
}

// Checks the entry made for each call that keeps history: the kernel, its lengths, the line and
// the unit of the result. A length is stored as a constant or, when it depends on an input, with
// the largest value it can reach, so memory can be set aside for any setting of the input. Results
// are typed from their source: an average of prices is a price.
TEST(Typing, IndicatorCalls) {
  FrontResult r = front_check(
      "indicator \"T\"\ninput n = 14, min = 2, max = 50\ninput k = 9\na = sma(close, 14)\nb = sma(close, n)\n"
      "c = ema(close, k)\nd = true_range\nf, g, h = macd(close)\nu = rising(close, 3)\nm, md, lo = keltner(20)\n"
      "w = change(volume)\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const auto& calls = r.checked.indicator_calls;
  // Eight entries from eight lines after the inputs: true_range is written as a plain name without
  // brackets but runs on a kernel and counts as a call. A call with several results, such as macd,
  // is still one entry.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_TRUE(calls[0].lengths.at(0).is_constant);
  EXPECT_EQ(calls[0].lengths[0].constant, 14u);
  EXPECT_EQ(calls[0].line, 4u);
  EXPECT_FALSE(calls[1].lengths.at(0).is_constant);
  // The default is 14, but the space needed follows from the max of 50. The tree kept beside it
  // lets the true length be worked out from the input once its value is known; for a bare n it is
  // a single input node.
  EXPECT_EQ(calls[1].lengths[0].max, 50u);
  ASSERT_TRUE(calls[1].lengths[0].tree);
  EXPECT_EQ(calls[1].lengths[0].tree->node, ArithTree::Node::Input);
  EXPECT_EQ(calls[2].lengths.at(0).max, 500u);  // no max: up to the script's lookback
  EXPECT_EQ(kernel_table()[calls[3].kernel].name, "true_range");
  EXPECT_EQ(calls[4].lengths.size(), 3u);  // macd's fast, slow and signal from their defaults
  // No lengths are written in the call, so 26 can only come from the defaults, which are filled in
  // before the entry is stored.
  EXPECT_EQ(calls[4].lengths[1].constant, 26u);
  // Takes the first value of a top-level statement by its number. The two inputs are statements 0
  // and 1, so the first assignment is statement 2. The id is used directly because the script body
  // starts at expression 0.
  auto value_of = [&](size_t stmt) {
    const BodyInfo& b = r.checked.body_infos.at(0);
    return b.info.at(r.tree.body.at(stmt).values.at(0));
  };
  EXPECT_EQ(value_of(2).unit, Unit::Price);     // sma of close
  EXPECT_EQ(value_of(5).unit, Unit::Distance);  // true_range
  ExprInfo macd = value_of(6);
  EXPECT_EQ(macd.kind, ValueKind::Several);
  // Each result has its own unit, so the outputs of one call may differ in what they measure; the
  // list has to be complete before one of them is read.
  ASSERT_EQ(macd.elements.size(), 3u);
  EXPECT_EQ(macd.elements[2].unit, Unit::Distance);
  EXPECT_EQ(value_of(7).kind, ValueKind::Bool);
  EXPECT_EQ(value_of(8).elements.at(0).unit, Unit::Price);
  EXPECT_EQ(value_of(9).unit, Unit::Volume);  // change of a volume stays a volume
}

// A def is typed again for each call with the kinds of that call's arguments, so one def can serve
// prices and plain numbers alike. Each call gets a body entry of its own, and a plan ties the call
// expression to that entry. The test follows this chain from the call of f to its plan, its
// instance, the typed body and the parameter variable.
TEST(Typing, DefsExpandPerCall) {
  FrontResult r = front_check(
      "indicator \"T\"\ndef f(x) = x * 2\ndef g(x):\n    y = x + \"b\"\n    return y\na = f(close)\nb = g(\"a\")\n"
      "c = f(3)\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const CheckedScript& cs = r.checked;
  ASSERT_EQ(cs.body_infos.size(), 4u);  // the script body and one instance per call
  auto value_of = [&](size_t stmt) { return cs.body_infos[0].info.at(r.tree.body.at(stmt).values.at(0)); };
  EXPECT_EQ(value_of(2).kind, ValueKind::Number);
  // The argument is a price, and a price times a plain number remains a price. The other call of f
  // passes 3, so a unit stored with the def instead of the instance would be wrong for one of
  // them.
  EXPECT_EQ(value_of(2).unit, Unit::Price);
  EXPECT_EQ(value_of(3).kind, ValueKind::Text);
  ExprInfo c = value_of(4);  // an expression def of a constant folds like the constant
  ASSERT_TRUE(c.constant && c.constant->as_number());
  // The call f(3) gives 3 x 2 = 6 at check time, so it can be used where a constant is required,
  // for instance as a length.
  EXPECT_EQ(*c.constant->as_number(), 6);
  // Plans are looked up by the body in which the call stands together with the id of the call
  // expression. The body is part of the key because a call inside a def has one id in the tree but
  // a separate plan for each instance. Here 0 is the script body.
  const CallPlan& plan = cs.plans.at(plan_key(0, r.tree.body.at(2).values.at(0)));
  EXPECT_EQ(plan.kind, CallPlan::Kind::Def);
  // The index points into body_infos. The script body holds 0, so the first call gets 1.
  EXPECT_EQ(plan.index, 1u);
  const BodyInfo& inst = cs.body_infos[plan.index];
  EXPECT_EQ(inst.def, 0);
  // The instance covers the expressions from where its def begins, so ids inside it have to be
  // reduced by first, as is done two checks further down.
  EXPECT_EQ(inst.first, cs.defs[0].expr_start);
  const Stmt& def_f = r.tree.body.at(0);
  EXPECT_EQ(inst.info.at(def_f.value - inst.first).unit, Unit::Price);  // x * 2 with x = close
  ASSERT_EQ(inst.params.size(), 1u);
  EXPECT_EQ(cs.vars[inst.params[0]].scope_kind, ScopeKind::DefInstance);
  // The parameter is a variable of instance 1 and not of the def, which keeps the x of one call
  // apart from the x of the next.
  EXPECT_EQ(cs.vars[inst.params[0]].scope_id, 1u);
}

// Two scripts that are short to write but grow when their defs are expanded: one is deep, the
// other wide. Each has to end with exactly one message. Without the limits the first would nest
// too far, and the second would create millions of instances from a few lines.
TEST(Typing, DefLimits) {
  std::string deep = "indicator \"T\"\ndef f0() = 1\n";
  // The chain runs from f65 down to f0, which is 66 defs and so just past the limit of 64 levels.
  for (int i = 1; i <= 65; i++) deep += "def f" + std::to_string(i) + "() = f" + std::to_string(i - 1) + "() + 1\n";
  deep += "x = f65()\n";
  std::string doubling = "indicator \"T\"\ndef d0(x) = x + 1\n";
  // Each def calls the one before it twice, so the number of instances doubles per step. Expanded
  // fully, d24 would reach d0 about 16.8 million times, which is 2 to the power of 24, although
  // the depth of 25 is well within the other limit.
  for (int i = 1; i <= 24; i++)
    doubling +=
        "def d" + std::to_string(i) + "(x) = d" + std::to_string(i - 1) + "(x) + d" + std::to_string(i - 1) + "(x)\n";
  doubling += "x = d24(close)\n";
  struct Case {
    // A reference, so the two long strings are not copied; they must stay alive as long as the
    // table does.
    const std::string& text;
    const char* want;
  } cases[] = {
      {deep, "defs call each other too deeply (limit 64)"},
      {doubling, "this script is too large after expanding its defs; call big defs fewer times"},
  };
  for (const Case& c : cases) {
    // Bounded work, not a clock: a blow-up shows as the test's time-out, the benchmark measures.
    FrontResult r = front_check(c.text);
    // One message for the whole script: the defs that are cut off further down must not add their
    // own. The failure text is shortened, as the source lines in it can be very long.
    ASSERT_EQ(r.diagnostics.size(), 1u) << testing::dump_diags(r.diagnostics).substr(0, 400);
    EXPECT_EQ(r.diagnostics[0].message, c.want);
    EXPECT_EQ(r.diagnostics[0].code_text(), "E015");
    // The one added to the limit is the script body, which has an entry without being an expansion
    // of a def.
    EXPECT_LE(r.checked.body_infos.size(), kMaxScopes + 1);
  }
}

// A look-back needs past values to be kept, and each series that is looked back on gets a slot
// with the depth required. Looking back on a name shares one slot for that name, as deep as its
// deepest use. Looking back on an expression stores its value in a hidden variable first, and each
// such place has its own.
TEST(Typing, LookBacks) {
  FrontResult r = front_check(
      "indicator \"T\"\ninput n = 5\nx = close[10] + close[3]\ny = close[n]\nz = (high + low)[2] + (high + low)[4]\n"
      "w = x[2]\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const auto& h = r.checked.history;
  // The two sums are the same expression but are not merged, so they give two slots with depths 2
  // and 4. The close slot serves three look-backs, on two lines.
  ASSERT_EQ(h.size(), 4u);  // close, two hidden expressions, x
  EXPECT_EQ(h[0].source, HistorySlot::Source::BarValue);
  EXPECT_EQ(h[0].depth, 500u);  // close[n] asks for the whole lookback
  EXPECT_EQ(h[1].depth, 2u);
  EXPECT_EQ(h[2].depth, 4u);
  // For a slot that is not a bar value, index points into the variables. The hidden one is there
  // under a made-up name beginning with #h.
  EXPECT_EQ(r.checked.vars[h[1].index].name.substr(0, 2), "#h");
  EXPECT_EQ(h[3].depth, 2u);
  // The fix-its for a look-back beyond the script's lookback.
  struct Case {
    const char* text;
    const char* label;
    // What has to be inserted depends on the header. Without options it brings the word with
    // along; after other options it starts with a comma; where lookback is already written, just
    // its number is replaced. The second case asks for 50000 bars and is offered 20000, so
    // accepting that fix still leaves the look-back too far.
    const char* insert;
  } cases[] = {
      {"indicator \"T\"\nx = close[600]\n", "Add lookback = 600", " with lookback = 600"},
      {"indicator \"T\" with pane = \"new\"\nx = close[50000]\n", "Add lookback = 20000", ", lookback = 20000"},
      {"indicator \"T\" with lookback = 100\nx = close[150]\n", "Set lookback = 150", "150"},
  };
  for (const Case& c : cases) {
    FrontResult f = front_check(c.text);
    ASSERT_EQ(f.diagnostics.size(), 1u) << testing::dump_diags(f.diagnostics);
    ASSERT_EQ(f.diagnostics[0].fixes.size(), 1u);
    EXPECT_EQ(f.diagnostics[0].fixes[0].label, c.label);
    // One edit is enough for each of these, and at turns a fix without edits into a failure
    // instead of an invalid read.
    EXPECT_EQ(f.diagnostics[0].fixes[0].edits.at(0).text, c.insert);
  }
}

// Covers the entries recorded for plots, levels and shades: limits, titles, colours, panes and
// handles. What a call leaves out is filled in from its position or from the header, so the order
// of calls in a script affects how it looks. Recording goes on after a mistake in one argument,
// which keeps the numbering of the later calls stable.
TEST(Typing, Drawings) {
  std::string many = "indicator \"T\"\n";
  for (int i = 0; i < 34; i++) many += "plot(close)\n";
  FrontResult m = front_check(many);
  EXPECT_EQ(brief(m.diagnostics), "E015 34:1 at most 32 plots\n");
  std::string levels = "indicator \"T\"\n";
  for (int i = 0; i < 17; i++) levels += "level(" + std::to_string(i) + ")\n";
  EXPECT_EQ(brief(front_check(levels).diagnostics), "E015 18:1 at most 16 levels\n");

  FrontResult r = front_check(
      "indicator \"T\" with pane = \"Mine\"\ninput len = 20\np = plot(close)\nplot(rsi(close, 14), \"RSI\", width = 3, "
      "style = dots, color = close > open ? green : red)\nplot(close, pane = \"Volume\")\nplot(close, pane = price)\n"
      "l1 = level(70)\nl2 = level(len, \"L\", color = blue, style = dashed)\nshade(p, l2, fade(blue, 80))\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const CheckedScript& cs = r.checked;
  ASSERT_EQ(cs.plots.size(), 4u);
  // Titles are numbered from 1 by position, while the list itself counts from 0.
  EXPECT_EQ(cs.plots[0].title, "Plot 1");
  EXPECT_EQ(cs.plots[0].color, 0xFFE5881Eu);  // #1e88e5
  EXPECT_EQ(cs.plots[0].unit, Unit::Price);
  EXPECT_EQ(cs.plots[0].pane.kind, PlotPane::Kind::Named);  // the header's pane
  // The first plot names no pane and takes the one from the header, although it shows a price. The
  // plots below that do name a pane override the header, and the word price selects the price pane
  // where a quoted text names one.
  EXPECT_EQ(cs.plots[0].pane.name, "Mine");
  EXPECT_EQ(cs.plots[1].title, "RSI");
  EXPECT_EQ(cs.plots[1].color, 0xFF008CFBu);  // #fb8c00 of its position
  // The colour is chosen anew on each bar, so it cannot be stored as a number here. The static
  // colour of the plot's position is recorded all the same, and the flag tells which one applies.
  EXPECT_TRUE(cs.plots[1].dynamic_color);
  EXPECT_EQ(cs.plots[1].width, 3);
  // Style codes count from 1 in the order the language lists them: line, steps, dots. For levels,
  // dashed is 2 on a list of its own.
  EXPECT_EQ(cs.plots[1].style, 3);
  EXPECT_EQ(cs.plots[2].pane.name, "Volume");
  EXPECT_EQ(cs.plots[3].pane.kind, PlotPane::Kind::Price);
  ASSERT_EQ(cs.levels.size(), 2u);
  EXPECT_EQ(cs.levels[0].value, 70);
  EXPECT_EQ(cs.levels[0].color, 0xFF9E9E9Eu);  // gray
  // The value comes from input len, so the recorded entry is marked instead of being treated as
  // the fixed number 20.
  EXPECT_TRUE(cs.levels[1].from_input);
  EXPECT_EQ(cs.levels[1].style, 2);
  ASSERT_EQ(cs.shades.size(), 1u);
  // A shade lies between two handles, and each end says whether it is a plot or a level before its
  // index means anything. Here p is the first plot and l2 the second level, hence index 1 in the
  // list of levels.
  EXPECT_FALSE(cs.shades[0].a.level);
  EXPECT_TRUE(cs.shades[0].b.level);
  EXPECT_EQ(cs.shades[0].b.index, 1u);
  // A title given as an empty text is kept; a title that is not a constant text gets the number.
  FrontResult t =
      front_check("indicator \"T\"\nplot(close, \"\")\nplot(close, title = \"x{close}\")\nlevel(1, \"\")\nlevel(2)\n");
  ASSERT_EQ(t.checked.plots.size(), 2u);
  EXPECT_EQ(t.checked.plots[0].title, "");
  // The second plot has an error in its title and is still recorded. Its number comes from its
  // position, so it is 2 even though the first plot carries no number in its own title.
  EXPECT_EQ(t.checked.plots[1].title, "Plot 2");
  ASSERT_EQ(t.checked.levels.size(), 2u);
  EXPECT_EQ(t.checked.levels[0].title, "");
  EXPECT_EQ(t.checked.levels[1].title, "Level 2");
  // Without a pane option, a price goes to the price pane and anything else to a pane of its own.
  FrontResult d = front_check("indicator \"T\"\nplot(close)\nplot(volume)\n");
  ASSERT_EQ(d.checked.plots.size(), 2u);
  EXPECT_EQ(d.checked.plots[0].pane.kind, PlotPane::Kind::Price);
  EXPECT_EQ(d.checked.plots[1].pane.kind, PlotPane::Kind::New);
}

// Checks the entries and call plans of the calls that put something out: marks, alerts, zones,
// rays, ladders and logs. Named options are stored as small codes, and several meanings share one
// number field, so the tests below fix which code stands for what. The last part checks when the
// text of such a call is worked out, since that affects the history of an indicator inside it.
TEST(Typing, OutputCalls) {
  FrontResult r = front_check(
      "indicator \"T\"\nup = close > open\nmark(\"Up\")\nmark(up, \"x\", at = close)\nmark(up, \"x\", at = above, "
      "shape = dash, when = immediately)\nalert(up, \"x\", every = 30s)\nz = zone(low, high, \"range\", until = 5)\n"
      "ray(close, until = forever, style = dotted)\nladder(close, \"wall\")\nlog(\"close {close}\")\n"
      "on trade:\n    zone(low, high)\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const CheckedScript& cs = r.checked;
  ASSERT_EQ(cs.marks.size(), 3u);
  // Place 2 of the codes holds the position of the mark: 0 for a price given with at, 1 for above
  // and 2 for below. Place 1 holds the shape, counted from 1, so circle is 5 and dash 10. Place 0
  // is 1 for when = immediately.
  EXPECT_EQ(cs.marks[0].codes[2], 2);  // below by default
  EXPECT_EQ(cs.marks[0].codes[1], 5);  // circle
  EXPECT_EQ(cs.marks[1].codes[2], 0);  // at a price
  EXPECT_EQ(cs.marks[2].codes[2], 1);
  EXPECT_EQ(cs.marks[2].codes[1], 10);
  EXPECT_EQ(cs.marks[2].codes[0], 1);
  ASSERT_EQ(cs.alerts.size(), 1u);
  // The repeat time is kept in milliseconds, so 30s is 30000.
  EXPECT_EQ(cs.alerts[0].b, 30000);
  ASSERT_EQ(cs.zones.size(), 2u);
  // One field holds either a number of bars or a named end. Bars are stored as a negative number,
  // so until = 5 gives -5 and cannot be mixed up with a named end such as forever, which is 4.
  EXPECT_EQ(cs.zones[0].a, -5);
  // The second zone is made by an event block and can therefore run many times within a bar; the
  // flag keeps that apart from the calls of the bar body.
  EXPECT_TRUE(cs.zones[1].in_block);
  ASSERT_EQ(cs.rays.size(), 1u);
  EXPECT_EQ(cs.rays[0].a, 4);
  EXPECT_EQ(cs.rays[0].codes[3], 3);
  EXPECT_EQ(cs.ladders.size(), 1u);
  EXPECT_EQ(cs.logs, (std::vector<uint32_t>{10}));
  // Plans: a mark whose condition was left out has an empty first slot.
  const CallPlan& up = cs.plans.at(
      plan_key(0, r.tree.exprs[r.tree.body.at(1).value].kind == ExprKind::Call ? r.tree.body.at(1).value : 0));
  EXPECT_EQ(up.kind, CallPlan::Kind::Mark);
  EXPECT_EQ(up.index, 0u);
  ASSERT_EQ(up.args.size(), 6u);
  // The plan has a fixed place for each argument of the call. In mark("Up") the single argument is
  // the text, so the place of the condition is marked as empty and the text does not slide into
  // it.
  EXPECT_EQ(up.args[0], kNoArg);
  const CallPlan& ray = cs.plans.at(plan_key(0, r.tree.body.at(6).value));
  EXPECT_EQ(ray.kind, CallPlan::Kind::Ray);
  // Assigning a zone call gives a handle that later lines can ask for its fields. The call on its
  // own, like the ray above, is reached through value instead of values because it is a plain
  // statement.
  EXPECT_EQ(cs.body_infos[0].info.at(r.tree.body.at(5).values.at(0)).kind, ValueKind::ZoneHandle);
  std::string many = "indicator \"T\"\nup = close > open\n";
  for (int i = 0; i < 33; i++) many += "mark(up, \"m\")\nalert(up, \"a\")\n";
  for (int i = 0; i < 20; i++) many += "zone(low, high)\n";
  for (int i = 0; i < 13; i++) many += "ray(close)\n";
  EXPECT_EQ(brief(front_check(many).diagnostics),
            "E015 67:1 at most 32 mark calls\nE015 101:1 at most 32 zone and ray calls\n");

  // The text of a mark or alert with a condition is built only when the condition
  // holds: it is checked as inside an `if`, so an indicator there keeps a ran-flag
  // (it is caught up on the other bars) and gets the hint; a text without a
  // condition, and the other arguments, run every time.
  struct TextCase {
    const char* call;
    // Says whether the sma inside the call is skipped on some bars. The position of the argument
    // decides, not its name: a text counts as conditional only if a condition was given with it,
    // in either form, and the price of a mark is worked out even on bars where nothing is drawn.
    bool in_branch;
  } texts[] = {
      {"mark(up, \"v {sma(close, 5)}\")", true},
      {"alert(up, \"v {sma(close, 5)}\")", true},
      {"mark(cond = up, text = \"v {sma(close, 5)}\")", true},
      {"mark(up, text = \"v {sma(close, 5)}\")", true},
      {"mark(\"v {sma(close, 5)}\")", false},
      {"alert(text = \"v {sma(close, 5)}\")", false},
      {"mark(\"v\", sma(low, 5))", false},
      {"mark(up, \"v\", at = sma(low, 5))", false},
  };
  for (const TextCase& c : texts) {
    FrontResult t = front_check(std::string("indicator \"T\"\nup = close > open\n") + c.call + "\n");
    // One entry is expected whichever argument holds the sma, and the next line reads it by index.
    ASSERT_EQ(t.checked.indicator_calls.size(), 1u) << c.call;
    EXPECT_EQ(t.checked.indicator_calls[0].in_branch, c.in_branch) << c.call;
    // The hint and the flag must agree. A hint without the flag would warn about something that
    // does not happen, and a flag without the hint would change the history silently.
    EXPECT_EQ(brief(t.diagnostics).find("H001") != std::string::npos, c.in_branch) << c.call << brief(t.diagnostics);
  }
}

// A length's limit of 32 steps counts nesting only: a chain of operators at one level is
// one step however long it is (a bracketed chain may run over thousands of lines) and is
// accepted with the largest length it can reach; a length nested deeper than 32 brackets is
// refused with the simple-arithmetic message.
TEST(Typing, ALengthChainCountsItsNestingNotItsTerms) {
  // Builds n followed by many equal terms on one level. A line break goes in before each fortieth
  // term, which is allowed inside brackets and keeps the lines short enough for the line limit.
  // Without it the case with 30000 terms would fail for its line length and prove nothing about
  // nesting.
  const auto flat = [](int links, const char* term) {
    std::string src = "indicator \"T\"\ninput n = 14, min = 1, max = 20\nx = sma(close, (n";
    for (int i = 0; i < links; i++) src += std::string(i % 40 == 39 ? "\n" : "") + term;
    return src + "))\n";
  };
  // Opens one more bracket for each level and closes them all at the end, so the nesting grows by
  // one each time. With 20 levels there are 21 copies of n, each at most 20, and the largest
  // length is 21 x 20 = 420.
  const auto nested = [](int levels) {
    std::string src = "indicator \"T\"\ninput n = 14, min = 1, max = 20\nx = sma(close, (n";
    for (int i = 0; i < levels; i++) src += " + (n";
    return src + std::string(levels, ')') + "))\n";
  };
  // The text up to the outer bracket takes 16 characters, so the message points to the first n at
  // column 17, inside the bracket.
  const std::string refused = "E012 3:17 `n` of `sma` must be a constant, an input, or simple arithmetic of them\n";
  const struct {
    std::string src;
    std::string diagnostics;
    // The largest length the call can reach. Forty times +1 on a max of 20 gives 60, while +0 and
    // *1-0 leave it at 20, which proves the terms are worked out and not just skipped. With 32
    // levels the length is 33 x 20 = 660; one level more is refused, and a refused length is
    // recorded as 1.
    uint32_t max;
  } cases[] = {
      {flat(32, "+0"), "", 20},    {flat(33, "+0"), "", 20},   {flat(40, "+1"), "", 60},
      {flat(30000, "+0"), "", 20}, {flat(40, "*1-0"), "", 20}, {nested(20), "", 21 * 20},
      {nested(32), "", 33 * 20},   {nested(33), refused, 1},   {nested(60), refused, 1},
  };
  for (const auto& c : cases) {
    FrontResult r = front_check(c.src);
    EXPECT_EQ(brief(r.diagnostics), c.diagnostics) << c.src.substr(0, 120);
    // The call is recorded even when its length is refused, so code that walks the calls finds a
    // usable length there.
    ASSERT_EQ(r.checked.indicator_calls.size(), 1u);
    EXPECT_EQ(r.checked.indicator_calls[0].lengths.at(0).max, c.max) << c.src.substr(0, 120);
  }
}

// Hostile shapes finish quickly and within bounded memory: a text doubled
// forty times is not folded past its cap, and deep or long chains are typed
// without recursion.
TEST(Typing, HostileScriptsStayBounded) {
  std::string doubling = "indicator \"T\"\na0 = \"ab\"\n";
  // Each line joins the text before it with itself. Starting from 2 bytes, forty steps would need
  // 2 to the power of 41 bytes, about two terabytes. Step 10 is still 2048 bytes, and step 12
  // would already be 8192, past the cap on joined texts.
  for (int i = 1; i <= 40; i++)
    doubling += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + a" + std::to_string(i - 1) + "\n";
  std::string nested = "indicator \"T\"\n";
  for (int i = 0; i < 64; i++) nested += "def f" + std::to_string(i) + "(x) = x + 1\n";
  std::string unknowns = "indicator \"T\"\n";
  // Gives 2000 separate mistakes, far more than are worth showing. The list is cut at its limit,
  // with room for one more entry.
  for (int i = 0; i < 2000; i++) unknowns += "v" + std::to_string(i) + " = u" + std::to_string(i) + "\n";
  for (const std::string& t : {doubling, nested, unknowns}) {
    FrontResult r = front_check(t);
    EXPECT_LE(r.diagnostics.size(), kMaxDiagnostics + 1);
  }
  // A def that doubles a text, nested 100 deep in its own arguments: the
  // folded text stops at its cap instead of asking for 2^100 bytes.
  std::string nested_calls = "indicator \"T\"\ndef d(x) = x + x\ny = ";
  for (int i = 0; i < 100; i++) nested_calls += "d(";
  nested_calls += "\"ab\"";
  // Closes as many calls as were opened, so the script is valid and has to pass without an error.
  for (int i = 0; i < 100; i++) nested_calls += ")";
  nested_calls += "\n";
  FrontResult nc = front_check(nested_calls);
  EXPECT_EQ(nc.errors, 0) << testing::dump_diags(nc.diagnostics);
  ExprInfo y = last_value(nc);
  EXPECT_EQ(y.kind, ValueKind::Text);
  // The value stays a text and merely stops being a constant. Growing too large is not a mistake
  // in the script, so it must not bring a message; only uses that need a constant are affected.
  EXPECT_FALSE(y.constant.has_value());
  // The same script has been through the loop above, where only the number of diagnostics was
  // bounded. Here it must have no errors at all, and the last variable must have lost its
  // constant.
  FrontResult d = front_check(doubling);
  EXPECT_EQ(d.errors, 0);
  ExprInfo last = last_value(d);
  EXPECT_EQ(last.kind, ValueKind::Text);
  EXPECT_FALSE(last.constant.has_value());
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// A message that names the offending number of an input writes it as the
// language does: na for not-a-number, zero without a sign, no exponent.
TEST(Typing, OffendingNumbersAreWrittenAsTheLanguageWritesThem) {
  const struct {
    const char* src;
    // The numbers come from the inputs. In the second case -k with k = 0 is minus zero and is
    // written as 0. In the third, 1e20 is written out with all its zeros. For the lengths, 1 - 1.5
    // = -0.5 is shown as the whole number 0, again without a sign: once with the default input and
    // once with the lowest value the input can take.
    const char* want;
  } cases[] = {
      {"strategy \"S\"\ninput k = 10 / 0\nbuy(size = k + 1)\n",
       "E018 3:12 the order size can be na with these inputs; it must be above 0\n"},
      {"strategy \"S\"\ninput k = 0\nbuy(size = -k)\n",
       "E018 3:12 the order size can be 0 with these inputs; it must be above 0\n"},
      {"strategy \"S\"\ninput k = 5, min = -1e20\nbuy(size = k * 1)\n",
       "E018 3:12 the order size can be -100000000000000000000 with these inputs; it must be above 0\n"},
      {"indicator \"T\"\ninput k = 10 / 0\nfor p in session.naked_pocs(n = k):\n    pass\n",
       "E018 3:33 `n` of `session.naked_pocs` is a whole number from 1 to 50 (the input `k` can be na)\n"},
      {"indicator \"T\"\ninput k = 5, min = -0\nfor p in session.naked_pocs(n = k):\n    pass\n",
       "E018 3:33 `n` of `session.naked_pocs` is a whole number from 1 to 50 (the input `k` can be 0)\n"},
      {"indicator \"T\"\ninput n = 1, min = 0\nx = sma(close, n - 1.5)\n",
       "E018 3:16 `n` of `sma` is 0 with the default inputs; it must be at least 1\n"},
      {"indicator \"T\"\ninput n = 3, min = 1\nx = sma(close, n - 1.5)\n",
       "E018 3:16 `n` of `sma` can reach 0 within the inputs' min and max; it must be at least 1: narrow the input's "
       "range\n"},
  };
  // The whole list of diagnostics is compared, so a second message about the same number would
  // fail as well.
  for (const auto& c : cases) EXPECT_EQ(brief(front_check(c.src).diagnostics), c.want) << c.src;
}

// The header size named in the order() and plain-number warnings is written in
// plain decimals, never with an exponent, whatever the literal's own form.
TEST(Typing, HeaderSizeInWarningsIsWrittenInPlainDecimals) {
  const struct {
    const char* size;
    // What the warning must show. The size is parsed to a number before it is printed, so the
    // exponent in 1e20 or 1e-7 has to be undone, while 0.25 must not gain extra digits.
    const char* amount;
  } cases[] = {{"2", "2"}, {"0.25", "0.25"}, {"1e20", "100000000000000000000"}, {"1e-7", "0.0000001"}};
  // Each size is used in two scripts, because the two warnings build their text separately and
  // either could fall back to an exponent. Only the part with the amount is searched for, so other
  // wording in these warnings can change without breaking the test.
  for (const auto& c : cases) {
    const std::string src = std::string("strategy \"S\" with size = ") + c.size + "\norder(side.buy)\n";
    const std::string got = brief(front_check(src).diagnostics);
    // The words on both sides of the amount are part of the search. Without them 2 would also be
    // found inside a longer number, and a wrong amount could pass.
    EXPECT_NE(got.find(std::string("order() adds ") + c.amount + " every bar"), std::string::npos) << src << got;
    const std::string src2 = std::string("strategy \"S\" with size = ") + c.size + "\nbuy(stop_loss = 4)\n";
    const std::string got2 = brief(front_check(src2).diagnostics);
    EXPECT_NE(got2.find(std::string(" of risk at size ") + c.amount + ")"), std::string::npos) << src2 << got2;
  }
}

}  // namespace
}  // namespace qx::script
