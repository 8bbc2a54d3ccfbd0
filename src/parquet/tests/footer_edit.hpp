#pragma once
// Damaged copies of a Parquet file for the tests: the footer is copied field by field
// through the Thrift compact codec, with one field dropped or given another integer
// value. A field is named by its path from the footer: struct field ids and list
// positions in turn ({2, 1, 3}: schema element 1's repetition; {4, 0, 3}: row group 0's
// row count). Only the field types our writer puts into footers are copied.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "parquet/thrift.hpp"

namespace qx::parquet::test {

struct FooterEdit {
  std::vector<int> path;
  std::optional<int64_t> value;  // none: the field is dropped
};

namespace detail {

inline void copy_value(ThriftCompactReader& r, ThriftCompactWriter& w, ThriftType t, int16_t id, bool in_list,
                       std::vector<int>& path, const FooterEdit& edit);

inline void copy_struct(ThriftCompactReader& r, ThriftCompactWriter& w, std::vector<int>& path,
                        const FooterEdit& edit) {
  r.begin_struct();
  int16_t id;
  ThriftType t;
  while (r.next_field(id, t)) {
    path.push_back(id);
    if (path == edit.path && !edit.value) {
      r.skip(t);
    } else if (path == edit.path) {
      if (t != ThriftType::I64 && t != ThriftType::I32) ADD_FAILURE() << "only integer fields take a value";
      r.skip(t);
      if (t == ThriftType::I64)
        w.i64_field(id, *edit.value);
      else
        w.i32_field(id, int32_t(*edit.value));
    } else {
      copy_value(r, w, t, id, false, path, edit);
    }
    path.pop_back();
  }
  r.end_struct();
  w.end_struct();
}

inline void copy_value(ThriftCompactReader& r, ThriftCompactWriter& w, ThriftType t, int16_t id, bool in_list,
                       std::vector<int>& path, const FooterEdit& edit) {
  switch (t) {
    case ThriftType::True:
    case ThriftType::False:
      w.bool_field(id, t == ThriftType::True);
      return;
    case ThriftType::Byte:
      w.byte_field(id, r.read_byte());
      return;
    case ThriftType::I16:
    case ThriftType::I32:
      if (in_list)
        w.i32_value(r.read_i32());
      else
        w.i32_field(id, r.read_i32());
      return;
    case ThriftType::I64:
      w.i64_field(id, r.read_i64());
      return;
    case ThriftType::Binary:
      if (in_list)
        w.binary_value(r.read_binary());
      else
        w.binary_field(id, r.read_binary());
      return;
    case ThriftType::Struct:
      if (in_list)
        w.begin_struct();
      else
        w.begin_struct_field(id);
      copy_struct(r, w, path, edit);
      return;
    case ThriftType::List: {
      ThriftType e;
      uint32_t n;
      r.read_list_header(e, n);
      w.list_field(id, e, n);
      for (uint32_t i = 0; i < n; ++i) {
        path.push_back(int(i));
        copy_value(r, w, e, 0, true, path, edit);
        path.pop_back();
      }
      return;
    }
    default:
      ADD_FAILURE() << "a footer field of type " << int(t) << " is not copied";
      r.skip(t);
  }
}

}  // namespace detail

// The file with its footer edited (the data pages unchanged).
inline std::string edit_footer(const std::string& file, const FooterEdit& edit) {
  uint32_t len;
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  const auto* footer = reinterpret_cast<const uint8_t*>(file.data() + file.size() - 8 - len);
  ThriftCompactReader r(footer, len);
  ThriftCompactWriter w;
  w.begin_struct();
  std::vector<int> path;
  detail::copy_struct(r, w, path, edit);
  EXPECT_FALSE(r.failed());
  const auto out = w.bytes();
  std::string copy = file.substr(0, file.size() - 8 - len);
  copy.append(reinterpret_cast<const char*>(out.data()), out.size());
  const auto out_len = uint32_t(out.size());
  copy.append(reinterpret_cast<const char*>(&out_len), 4);
  return copy + "PAR1";
}

}  // namespace qx::parquet::test
