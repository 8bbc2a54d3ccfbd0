#pragma once
// A data file of the lake's writer (one row group) with its keys' chunk written again
// the way outside writers write it: a PLAIN dictionary page of the distinct keys, then
// one RLE_DICTIONARY page of indices. The new chunk goes after the others (the old one
// stays unread), and the footer says `count` values in the chunk and rows in the file.
// `run` false: the page holds the rows' indices bit-packed and its header says
// `count`; true: it holds one run of `count` copies of the first key's index.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "macro/lake/records.hpp"
#include "parquet/metadata.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/thrift.hpp"

namespace qx::macro::test {

inline std::string keys_in_dictionary(const std::string& file, const std::vector<MacroObservation>& rows,
                                      uint64_t count, bool run) {
  using namespace qx::parquet;
  auto uleb = [](uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += char((v & 0x7F) | 0x80);
    return out + char(v);
  };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::map<std::string, uint32_t> ids;
  std::string dict;
  std::vector<uint32_t> idx;
  for (const MacroObservation& r : rows) {
    auto [it, fresh] = ids.try_emplace(*r.series_key, uint32_t(ids.size()));
    if (fresh) dict += u32(uint32_t(r.series_key->size())) + *r.series_key;
    idx.push_back(it->second);
  }
  int bw = 0;
  while ((uint32_t(1) << bw) < ids.size()) ++bw;
  std::string body(1, char(bw));
  if (run) {
    body += uleb(count << 1) + std::string(size_t(bw + 7) / 8, '\0');
  } else {
    const size_t groups = (idx.size() + 7) / 8;
    body += uleb((groups << 1) | 1);
    std::string bits(groups * size_t(bw), '\0');
    for (size_t i = 0; i < idx.size(); ++i)
      for (int b = 0; b < bw; ++b)
        if ((idx[i] >> b) & 1) bits[(i * size_t(bw) + size_t(b)) / 8] |= char(1 << ((i * size_t(bw) + size_t(b)) % 8));
    body += bits;
  }
  auto page = [](int32_t type, const std::string& bytes, auto&& fields) {
    ThriftCompactWriter h;
    h.begin_struct();
    h.i32_field(1, type);
    h.i32_field(2, int32_t(bytes.size()));
    h.i32_field(3, int32_t(bytes.size()));
    fields(h);
    h.end_struct();
    const auto head = h.take();
    return std::string(reinterpret_cast<const char*>(head.data()), head.size()) + bytes;
  };
  const std::string chunk = page(int32_t(PageType::DictionaryPage), dict,
                                 [&](ThriftCompactWriter& h) {
                                   h.begin_struct_field(7);
                                   h.i32_field(1, int32_t(ids.size()));
                                   h.i32_field(2, int32_t(Encoding::Plain));
                                   h.end_struct();
                                 }) +
                            page(int32_t(PageType::DataPage), body, [&](ThriftCompactWriter& h) {
                              h.begin_struct_field(5);
                              h.i32_field(1, int32_t(count));
                              h.i32_field(2, int32_t(Encoding::RleDictionary));
                              h.i32_field(3, int32_t(Encoding::Rle));
                              h.i32_field(4, int32_t(Encoding::Rle));
                              h.end_struct();
                            });
  uint32_t len;
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  const size_t at = file.size() - 8 - len;
  std::string out = file.substr(0, at) + chunk + file.substr(at);
  const auto n = int64_t(count), where = int64_t(at), size = int64_t(chunk.size());
  for (const parquet::test::FooterEdit& e : {parquet::test::FooterEdit{{3}, n},
                                             {{4, 0, 3}, n},
                                             {{4, 0, 1, 0, 2}, where},
                                             {{4, 0, 1, 0, 3, 5}, n},
                                             {{4, 0, 1, 0, 3, 6}, size},
                                             {{4, 0, 1, 0, 3, 7}, size},
                                             {{4, 0, 1, 0, 3, 9}, where}})
    out = parquet::test::edit_footer(out, e);
  return out;
}

}  // namespace qx::macro::test
