// The static cost check. The interpreter zero-fills a function's declared
// locals on every call without charging fuel, so a module whose large functions
// (more than 64 locals) run many times per entry call could burn time the fuel
// budget never sees. This pass reads the code section once (local counts and
// direct calls, with whether each call sits inside a loop), then bounds how
// often each large function can run in one call of each entry function.
#include <algorithm>
#include <deque>

#include "core/helpers.hpp"
#include "wasm/detail/text.hpp"
#include "wasm/module.hpp"

namespace qx::wasm {
namespace {

using detail::ByteReader;
using detail::LebStatus;
using Err = std::unexpected<std::string>;

// Only the locals declared in the body count, not parameters, since scan_body adds up just the
// body's declarations. A function with 64 is still small; one with 65 is large.
constexpr uint32_t kLargeLocals = 64;
// Counted in locals, not bytes, and summed over the large functions of one entry call. Exactly
// 65536 still passes.
constexpr uint64_t kMaxZeroFill = 65536;
// Marks a run count with no bound. sat_add and sat_mul pass it on, except that a product with 0
// stays 0.
constexpr uint64_t kUnbounded = UINT64_MAX;

struct Call {
  uint32_t callee;
  // True when a loop is open at any depth around the call, so a call in a plain block inside a
  // loop counts too.
  bool in_loop;
};

struct FuncInfo {
  uint64_t locals = 0;
  // One item per call instruction, duplicates kept: two calls of the same callee must count as two
  // runs.
  std::vector<Call> calls;
};

std::string hex2(uint8_t op) {
  static const char* d = "0123456789ABCDEF";
  return std::string{d[op >> 4], d[op & 15]};
}

// Scans one body; `n` is the function number for messages.
std::expected<void, std::string> scan_body(std::span<const uint8_t> body, uint32_t n, FuncInfo& f) {
  std::string fn = "function " + std::to_string(n) + ": ";
  ByteReader r{body.data(), body.size(), 0};
  auto num_error = [&](LebStatus s, size_t at) {
    if (s == LebStatus::Truncated) return Err(fn + "truncated LEB128 number (byte " + std::to_string(at) + ")");
    return Err(fn + detail::leb_text(s) + " (byte " + std::to_string(at) + ")");
  };
  auto u32 = [&](uint32_t& v) -> std::expected<void, std::string> {
    size_t at = r.pos;
    if (auto s = r.u32(v); s != LebStatus::Ok) return num_error(s, at);
    return {};
  };
  // Reads an immediate whose value does not matter here, to check its encoding and move the cursor
  // past it.
  auto skip_u32 = [&]() {
    uint32_t v;
    return u32(v);
  };
  uint32_t decls = 0;
  if (auto e = u32(decls); !e) return e;
  for (uint32_t i = 0; i < decls; i++) {
    uint32_t count = 0;
    if (auto e = u32(count); !e) return e;
    if (r.left() == 0) return Err(fn + "truncated function body (byte " + std::to_string(r.pos) + ")");
    uint8_t t = r.data[r.pos++];
    if (t == 0x63 || t == 0x64) {  // (ref null? ht): a heap type follows
      if (auto s = r.sleb(33); s != LebStatus::Ok) return num_error(s, r.pos);
    }
    // The sum is made in 64 bits and capped at the 32-bit maximum, so the later narrowing to
    // uint32_t loses nothing. Two groups of 3000000000 locals give 4294967295.
    f.locals = std::min<uint64_t>(f.locals + count, UINT32_MAX);
  }
  std::vector<bool> blocks;  // true for a loop
  // The number of open loops, kept in step with `blocks` so that a call need not search the stack.
  uint32_t loops = 0;
  while (true) {
    if (r.left() == 0) return Err(fn + "truncated function body (byte " + std::to_string(r.pos) + ")");
    size_t at = r.pos;
    uint8_t op = r.data[r.pos++];
    // A block type is one signed 33-bit number: the empty type and the plain value types are
    // negative, a type index is not.
    auto block_type = [&]() -> std::expected<void, std::string> {
      size_t p = r.pos;
      if (auto s = r.sleb(33); s != LebStatus::Ok) return num_error(s, p);
      return {};
    };
    // Each instruction's immediates must be consumed exactly. If one were left over, a data byte
    // such as 0x0B or 0x10 would be taken for a block end or a call.
    switch (op) {
      case 0x02:
      case 0x03:
      case 0x04: {
        if (auto e = block_type(); !e) return e;
        blocks.push_back(op == 0x03);
        if (op == 0x03) loops++;
        break;
      }
      case 0x0B:
        // An end with no open block closes the body itself, so it must be the last byte. This is
        // the only way the scan succeeds.
        if (blocks.empty()) {
          if (r.left()) return Err(fn + core::count_text(r.left(), "byte") + " after the body's end");
          return {};
        }
        if (blocks.back()) loops--;
        blocks.pop_back();
        break;
      // call and return_call. The callee is a module-wide function index in which imports come
      // first.
      case 0x10:
      case 0x12: {
        uint32_t callee = 0;
        if (auto e = u32(callee); !e) return e;
        f.calls.push_back(Call{callee, loops > 0});
        break;
      }
      // call_indirect and return_call_indirect carry a type and a table index but no callee, so
      // nothing is recorded. check_static_cost makes up for it by refusing large functions in a
      // module with a table.
      case 0x11:
      case 0x13:
        if (auto e = skip_u32(); !e) return e;
        if (auto e = skip_u32(); !e) return e;
        break;
      case 0x0E: {
        uint32_t count = 0;
        if (auto e = u32(count); !e) return e;
        // br_table holds `count` labels plus a default, so count 2 reads three. The 64-bit counter
        // lets the loop end even when count is UINT32_MAX.
        for (uint64_t i = 0; i <= count; i++)
          if (auto e = skip_u32(); !e) return e;
        break;
      }
      case 0x1C: {
        uint32_t count = 0;
        if (auto e = u32(count); !e) return e;
        for (uint32_t i = 0; i < count; i++) {
          if (r.left() == 0) return Err(fn + "truncated function body (byte " + std::to_string(r.pos) + ")");
          r.pos++;
        }
        break;
      }
      case 0x41:
      case 0x42: {
        size_t p = r.pos;
        if (auto s = r.sleb(op == 0x41 ? 32 : 64); s != LebStatus::Ok) return num_error(s, p);
        break;
      }
      case 0x43:
      case 0x44: {
        size_t len = op == 0x43 ? 4 : 8;
        if (r.left() < len) return Err(fn + "truncated constant (byte " + std::to_string(r.pos) + ")");
        r.pos += len;
        break;
      }
      case 0xD0: {
        size_t p = r.pos;
        if (auto s = r.sleb(33); s != LebStatus::Ok) return num_error(s, p);
        break;
      }
      case 0xFC: {
        uint32_t sub = 0;
        if (auto e = u32(sub); !e) return e;
        // The saturating conversions 0 to 7 have no index; the init and copy forms 8, 10, 12 and
        // 14 have two; the others up to 17 have one. From 18 on the instruction is refused.
        int indices = sub <= 7 ? 0 : (sub == 8 || sub == 10 || sub == 12 || sub == 14) ? 2 : sub <= 17 ? 1 : -1;
        if (indices < 0)
          return Err(fn + "unsupported instruction 0xFC " + std::to_string(sub) + " (byte " + std::to_string(at) + ")");
        for (int i = 0; i < indices; i++)
          if (auto e = skip_u32(); !e) return e;
        break;
      }
      default:
        // Instructions without immediates. The else opcode 0x05 is among them because it keeps its
        // block open, so `blocks` stays as it is.
        if (op == 0x00 || op == 0x01 || op == 0x05 || op == 0x0F || op == 0x1A || op == 0x1B ||
            (op >= 0x45 && op <= 0xC4) || op == 0xD1)
          break;
        if (op == 0x0C || op == 0x0D || (op >= 0x20 && op <= 0x26) || op == 0x3F || op == 0x40 || op == 0xD2) {
          if (auto e = skip_u32(); !e) return e;
          break;
        }
        // Loads and stores hold alignment flags and an offset. Bit 0x40 of the flags announces a
        // memory index between them, so flags 0x42 are followed by two numbers instead of one.
        if (op >= 0x28 && op <= 0x3E) {
          uint32_t align = 0;
          if (auto e = u32(align); !e) return e;
          if (align & 0x40)
            if (auto e = skip_u32(); !e) return e;
          if (auto e = skip_u32(); !e) return e;
          break;
        }
        // The length of an unknown instruction's immediates is unknown too, so the scan cannot go
        // on past it.
        return Err(fn + "unsupported instruction 0x" + hex2(op) + " (byte " + std::to_string(at) + ")");
    }
  }
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  return (a == kUnbounded || b == kUnbounded || a + b < a) ? kUnbounded : a + b;
}
// Zero is tested first, so a function that never runs costs nothing and the division below has a
// nonzero divisor.
uint64_t sat_mul(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a == kUnbounded || b == kUnbounded || a > kUnbounded / b) return kUnbounded;
  return a * b;
}

std::string refusal(uint32_t n, uint64_t locals, const std::string& reason) {
  return "function " + std::to_string(n) + " declares " + core::count_text(locals, "local") + " and " + reason +
         "; such a function may have at most 64 (every call zero-fills them, which fuel does not count)";
}

}  // namespace

// Scans all bodies first, then returns early if no function is large. Otherwise it refuses large
// functions whose run count has no bound (a table or a call cycle) and lastly adds up the
// zero-fill for each entry function.
std::expected<CostCheckResult, std::string> check_static_cost(const CostCheckInput& in) {
  CostCheckResult result;
  if (!in.code) return result;
  std::span<const uint8_t> code = *in.code;
  ByteReader r{code.data(), code.size(), 0};
  uint32_t count = 0;
  if (auto s = r.u32(count); s != LebStatus::Ok)
    return Err(std::string("code section: ") + detail::leb_text(s) + " (byte 0)");
  // Every body needs at least two bytes, so 10 remaining bytes allow at most 5 functions. Testing
  // this before the vector is sized keeps a tiny section from asking for billions of entries.
  if (r.left() / 2 < count) return Err("code section: function count is larger than the section");
  const uint32_t imported = in.imported_functions;
  // Turns a body's position into its module-wide number: with 2 imports, body 0 is function 2.
  auto number = [&](uint64_t i) { return uint32_t(std::min<uint64_t>(uint64_t(imported) + i, UINT32_MAX)); };
  std::vector<FuncInfo> funcs(count);
  for (uint32_t i = 0; i < count; i++) {
    size_t at = r.pos;
    uint32_t size = 0;
    if (auto s = r.u32(size); s != LebStatus::Ok)
      return Err(std::string("code section: ") + detail::leb_text(s) + " (byte " + std::to_string(at) + ")");
    if (size > r.left()) return Err("function " + std::to_string(number(i)) + ": the body runs past the code section");
    // The subspan keeps the scan inside this body, and the byte positions in its messages count
    // from the body's start.
    if (auto e = scan_body(code.subspan(r.pos, size), number(i), funcs[i]); !e) return Err(e.error());
    r.pos += size;
  }
  if (r.left()) return Err("code section: bytes after the last function");

  result.functions = count;
  bool any_large = false;
  for (const FuncInfo& f : funcs) {
    result.largest_locals = std::max(result.largest_locals, uint32_t(f.locals));
    any_large |= f.locals > kLargeLocals;
  }
  if (!any_large) return result;
  if (in.has_table) {
    for (uint32_t i = 0; i < count; i++)
      if (funcs[i].locals > kLargeLocals)
        return Err(refusal(number(i), funcs[i].locals,
                           "the module has a table (any function can be called through it any number of times)"));
  }

  // Edges between defined functions; calls to imports and to unknown indices are left out.
  struct Edge {
    uint32_t to;
    bool in_loop;
  };
  std::vector<std::vector<Edge>> edges(count);
  // Counts call instructions rather than distinct callers, to match the one decrement per edge
  // below.
  std::vector<uint32_t> incoming(count, 0);
  for (uint32_t i = 0; i < count; i++)
    for (const Call& c : funcs[i].calls)
      if (c.callee >= imported && c.callee - imported < count) {
        edges[i].push_back(Edge{c.callee - imported, c.in_loop});
        incoming[c.callee - imported]++;
      }
  // Callers come before their callees here. A function is released once all calls to it come from
  // released functions, so members of a cycle and everything called from one are left out.
  std::vector<uint32_t> order;
  order.reserve(count);
  std::vector<bool> released(count, false);
  std::deque<uint32_t> ready;
  for (uint32_t i = 0; i < count; i++)
    if (incoming[i] == 0) ready.push_back(i);
  while (!ready.empty()) {
    uint32_t u = ready.front();
    ready.pop_front();
    released[u] = true;
    order.push_back(u);
    for (const Edge& e : edges[u])
      if (--incoming[e.to] == 0) ready.push_back(e.to);
  }
  // This holds even if no entry function reaches the cycle. Small functions may recurse.
  for (uint32_t i = 0; i < count; i++)
    if (!released[i] && funcs[i].locals > kLargeLocals)
      return Err(refusal(number(i), funcs[i].locals,
                         "is recursive (a call cycle reaches it, so it can run any number of times)"));

  std::vector<uint32_t> entries;
  for (uint32_t e : in.entry_functions)
    if (e >= imported && e - imported < count) entries.push_back(e - imported);
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::vector<uint64_t> runs(count);
  for (uint32_t e : entries) {
    std::fill(runs.begin(), runs.end(), 0);
    runs[e] = 1;
    // All callers of u stand earlier, so runs[u] is final when read. If the entry calls A twice
    // and A calls B three times, A gets 2 and B gets 6. Functions missing from `order` may have
    // incomplete counts, but none of them is large.
    for (uint32_t u : order) {
      // Without this skip, a loop in a function that never runs would mark its callees unbounded.
      if (runs[u] == 0) continue;
      for (const Edge& ed : edges[u]) runs[ed.to] = ed.in_loop ? kUnbounded : sat_add(runs[ed.to], runs[u]);
    }
    uint64_t total = 0, best = 0;
    int64_t noted = -1;
    for (uint32_t i = 0; i < count; i++) {
      if (funcs[i].locals <= kLargeLocals) continue;
      uint64_t amount = sat_mul(runs[i], funcs[i].locals);
      total = sat_add(total, amount);
      // Remembers the function with the largest share for the message; on a tie the first stays.
      if (noted < 0 || amount > best) {
        best = amount;
        noted = i;
      }
    }
    result.largest_zero_fill = std::max(result.largest_zero_fill, total);
    // A function with 100 locals passes at 655 runs (65500) and fails at 656 (65600). `noted` is
    // set by then, since only large functions add to the total.
    if (total > kMaxZeroFill) {
      uint32_t f = uint32_t(noted);
      if (runs[f] == kUnbounded) return Err(refusal(number(f), funcs[f].locals, "is called inside a loop"));
      return Err(refusal(number(f), funcs[f].locals,
                         "runs " + core::count_text(runs[f], "time") + " in one call of entry function " +
                             std::to_string(number(e)) +
                             "; the large functions of one call may zero-fill at most 65536 locals in all"));
    }
  }
  return result;
}

}  // namespace qx::wasm
