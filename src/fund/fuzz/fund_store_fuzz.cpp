// Any bytes as a day segment, a schedule cache, an alert log or a validator file: read or
// refused, never a crash, and every record taken has its texts inside its files.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fund/fetch.hpp"
#include "fund/files.hpp"
#include "fund/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  const std::string_view rest = in.substr(1);
  switch (static_cast<uint8_t>(in[0]) % 4) {
    case 0: {
      // ev.bin, text.bin and body.bin split at the two next bytes' offsets.
      if (rest.size() < 2) return 0;
      const size_t a = std::min<size_t>(static_cast<uint8_t>(rest[0]) * 8u, rest.size() - 2);
      const size_t b = std::min<size_t>(static_cast<uint8_t>(rest[1]) * 8u, rest.size() - 2 - a);
      const std::string_view body = rest.substr(2, a);
      const std::string_view text = rest.substr(2 + a, b);
      const std::string_view ev = rest.substr(2 + a + b);
      std::string tev = column_header(128, kColEvents, 0) + std::string(ev);
      std::string ttext = column_header(1, kColText, 0) + std::string(text);
      std::string tbody = column_header(1, kColBody, 0) + std::string(body);
      for (const auto& seg : {fund_segment_parse(ev, text, body), fund_segment_parse(tev, ttext, tbody)}) {
        if (!seg) continue;
        for (const SegmentRow& r : seg->rows) {
          if (uint64_t{r.event.text_off} + r.event.title_len + r.event.link_len > seg->text.size()) std::abort();
          if (event_title_link(r.event, seg->text).size() != size_t{r.event.title_len} + r.event.link_len) std::abort();
        }
        (void)fund_seal_files(*seg, 1);
      }
      break;
    }
    case 1: {
      const std::string framed = column_header(128, kColSchedule, 0) + std::string(rest);
      for (std::string_view b : {rest, std::string_view(framed)}) {
        const auto recs = parse_schedule(b);
        if (!recs) continue;
        for (const auto& r : *recs)
          if (r.texts_inside && r.text.size() != size_t{r.event.title_len} + r.event.link_len) std::abort();
      }
      break;
    }
    case 2:
      for (const auto& a : parse_alert_log(rest)) (void)a;
      break;
    default:
      if (const auto m = parse_cache_meta(rest))
        if (m->url.find('\n') != std::string::npos) std::abort();
      (void)header_created_ns(rest);
      (void)parse_day_name(rest);
      break;
  }
  return 0;
}
