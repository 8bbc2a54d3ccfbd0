// Parquet metadata in the Thrift compact protocol (field ids of the format's
// parquet.thrift).
//
// FileMetaData: 1 version i32, 2 schema list<SchemaElement>, 3 num_rows i64,
//   4 row_groups list<RowGroup>, 5 key_value_metadata list<KeyValue{1 key, 2 value}>,
//   6 created_by, 7 column_orders, 8 encryption_algorithm (a file with it is refused).
// SchemaElement: 1 type, 2 type_length, 3 repetition_type, 4 name, 5 num_children,
//   6 converted_type, 7 scale, 8 precision, 9 field_id, 10 logicalType (a union:
//   1 STRING, 8 TIMESTAMP{1 isAdjustedToUTC, 2 unit{1 MILLIS, 2 MICROS, 3 NANOS}},
//   10 INTEGER{1 bitWidth i8, 2 isSigned}, others kept as their id).
// RowGroup: 1 columns list<ColumnChunk>, 2 total_byte_size, 3 num_rows.
// ColumnChunk: 1 file_path, 2 file_offset, 3 meta_data, 8 crypto_metadata,
//   9 encrypted_column_metadata.
// ColumnMetaData: 1 type, 2 encodings list<i32>, 3 path_in_schema list<binary>,
//   4 codec, 5 num_values, 6 total_uncompressed_size, 7 total_compressed_size,
//   9 data_page_offset, 11 dictionary_page_offset.
// PageHeader: 1 type, 2 uncompressed_page_size, 3 compressed_page_size, 4 crc,
//   5 data_page_header{1 num_values, 2 encoding, 3 definition_level_encoding,
//   4 repetition_level_encoding}, 7 dictionary_page_header{1 num_values, 2 encoding},
//   8 data_page_header_v2{1 num_values, 2 num_nulls, 3 num_rows, 4 encoding,
//   5 definition_levels_byte_length, 6 repetition_levels_byte_length, 7 is_compressed}.
//
// The format's required fields are checked: a footer or page header without one, a
// code outside its enum (physical type 0..7, repetition 0..2, page type 0..3), a list
// of another element type than the format's, or row groups whose rows do not add up to
// the footer's count is refused with a text naming what was wrong. Such a file would
// otherwise read as other data (a missing row count as an empty file, a missing
// repetition as REQUIRED with its definition levels taken for values).
#include "parquet/metadata.hpp"

#include <initializer_list>
#include <iterator>
#include <string>

namespace qx::parquet {

namespace {

using R = ThriftCompactReader;

// Excludes I64 on purpose of range: these are the types whose value fits a 32-bit member, so
// i32_of refuses an I64 field while i64_of lets it in by its own test.
bool is_int(ThriftType t) {
  return t == ThriftType::I32 || t == ThriftType::I16 || t == ThriftType::Byte;
}

// Fields of a struct, each handed to `f(id, type)`; `f` returns false to skip it. The
// answer has bit `id` set for each field 0..31 that `f` read.
template <typename F>
uint32_t each_field(R& r, F&& f) {
  // The callback must leave the reader untouched when it returns false, because skip(t) then
  // consumes the whole value; reading part of it first would put every later field out of step.
  // When it returns true, the value must already be consumed.
  r.begin_struct();
  int16_t id;
  ThriftType t;
  uint32_t seen = 0;
  while (r.next_field(id, t)) {
    if (!f(id, t))
      r.skip(t);
    else if (id >= 0 && id < 32)
      seen |= uint32_t{1} << id;
  }
  r.end_struct();
  return seen;
}

// The first way the bytes break the format; later ones are not kept.
struct Problem {
  std::string text;
  void note(std::string what) {
    // Decoding goes on after a note, so the reader stays in step and a later byte-level failure
    // can still be seen. The public decoders turn a non-empty text into an error at the end.
    if (text.empty()) text = std::move(what);
  }
};

// Notes `what` + " without " + the name of the first required field missing from `seen`.
void require(Problem& p, uint32_t seen, std::initializer_list<std::pair<int16_t, const char*>> fields,
             const std::string& what) {
  // Ids listed here must lie in 0..31, the range each_field records and the shift allows. The
  // order of the list decides which name is reported when several fields are missing.
  for (const auto& [id, name] : fields)
    if ((seen & (uint32_t{1} << id)) == 0) {
      p.note(what + " without " + name);
      return;
    }
}

// Reads an integer field of up to 32 bits. A field of another type fails the reader instead of
// being skipped, and the 0 returned then is a filler that the callers' r.failed() check discards.
int32_t i32_of(R& r, ThriftType t) {
  // A byte is stored raw in the compact protocol, not as a zig-zag varint, so it needs its own
  // read. The int8_t cast restores the sign: 0xFF becomes -1, not 255.
  if (t == ThriftType::Byte) return int8_t(r.read_byte());
  if (is_int(t)) return r.read_i32();
  r.fail();
  return 0;
}

// Narrower integers are accepted and widened, so a count written as I32 still fills a 64-bit
// member. I16, I32 and I64 share the varint form, which is why one read serves all three.
int64_t i64_of(R& r, ThriftType t) {
  if (t == ThriftType::I64 || is_int(t)) return t == ThriftType::Byte ? int8_t(r.read_byte()) : r.read_i64();
  r.fail();
  return 0;
}

// In a compact protocol struct, a boolean field keeps its value in the type part of the field
// header. No bytes follow it, so nothing is read here.
bool bool_of(R& r, ThriftType t) {
  if (t == ThriftType::True) return true;
  if (t == ThriftType::False) return false;
  r.fail();
  return false;
}

// A struct's plain integer fields as a table: the field id and the member it fills
// (a 32-bit, 64-bit or true/false member).
template <typename S>
struct Field {
  // Each table row sets one of the three member pointers and leaves the others null. The position
  // in the initializer picks the width: {5, nullptr, &C::num_values} fills the 64-bit slot.
  int16_t id;
  int32_t S::*i32 = nullptr;
  int64_t S::*i64 = nullptr;
  bool S::*flag = nullptr;
};

// Reads field `id` into the member `table` names for it; false when the table has none.
template <typename S, size_t N>
bool read_listed(R& r, ThriftType t, int16_t id, S& s, const Field<S> (&table)[N]) {
  // Returning false without touching the reader lets each_field skip an unlisted field. A listed
  // field of the wrong type still returns true, since i32_of and the others have then failed the
  // reader and there is nothing left to skip.
  for (const Field<S>& f : table) {
    if (f.id != id) continue;
    if (f.i32) s.*f.i32 = i32_of(r, t);
    if (f.i64) s.*f.i64 = i64_of(r, t);
    if (f.flag) s.*f.flag = bool_of(r, t);
    return true;
  }
  return false;
}

// Calls f once for each element of a list or set; f must consume exactly one element of type
// `want`, or the following ones are read from the wrong place.
template <typename F>
void each_element(R& r, ThriftType t, ThriftType want, F&& f) {
  if (t != ThriftType::List && t != ThriftType::Set) {
    r.fail();
    return;
  }
  ThriftType e;
  uint32_t n;
  if (!r.read_list_header(e, n)) return;
  if (e != want) {
    // An empty list has no elements to misread, so its element type does not matter and it is
    // accepted as empty.
    if (n != 0) r.fail();  // a list of other elements than the format's
    return;
  }
  // The count n comes from the bytes and may be far larger than what they hold. Testing failed()
  // on each pass ends the loop at the first read that fails, instead of running through the whole
  // claimed count.
  for (uint32_t i = 0; i < n && !r.failed(); ++i) f();
}

// Decodes the logicalType union, where the id of the field that is present says which kind it is.
// If no struct member is found, the default kind stays.
LogicalType logical_of(R& r) {
  LogicalType l;
  each_field(r, [&](int16_t id, ThriftType t) {
    if (t != ThriftType::Struct) return false;
    if (id == 1) {
      l.kind = LogicalKind::String;
      // The kind is already known from the id, so returning false makes each_field skip the
      // member's body. The `seen` bits are not used in this function, so nothing is lost by that.
      return false;
    }
    if (id == 10) {
      l.kind = LogicalKind::Integer;
      each_field(r, [&](int16_t fid, ThriftType ft) {
        if (fid == 1) {
          l.bit_width = uint8_t(i32_of(r, ft));
          return true;
        }
        if (fid == 2) {
          l.is_signed = bool_of(r, ft);
          return true;
        }
        return false;
      });
      return true;
    }
    if (id == 8) {
      l.kind = LogicalKind::Timestamp;
      each_field(r, [&](int16_t fid, ThriftType ft) {
        if (fid == 1) {
          l.adjusted_utc = bool_of(r, ft);
          return true;
        }
        if (fid == 2 && ft == ThriftType::Struct) {
          // The time unit is a union too: its member's id is the unit itself, and the body is
          // skipped. A file with member 2 set gives l.unit = 2, microseconds.
          each_field(r, [&](int16_t uid, ThriftType) {
            l.unit = uint8_t(uid);
            return false;
          });
          return true;
        }
        return false;
      });
      return true;
    }
    l.kind = LogicalKind::Other;
    // The id is kept so that a kind this decoder does not model can still be told apart;
    // encode_logical writes nothing for it.
    l.other_id = id;
    return false;
  });
  return l;
}

SchemaElement schema_element_of(R& r, Problem& p, size_t index) {
  SchemaElement s;
  // The raw codes are kept beside the enum members so that the range checks and messages after the
  // loop work on the number as it was read, not on its enum conversion.
  int32_t type = 0, repetition = 0;
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 1:
        type = i32_of(r, t);
        s.type = PhysicalType(type);
        return true;
      case 2:
        s.type_length = i32_of(r, t);
        return true;
      case 3:
        repetition = i32_of(r, t);
        s.repetition = Repetition(repetition);
        return true;
      case 4:
        if (t != ThriftType::Binary) {
          // Failing and then returning true keeps each_field from calling skip on a reader that
          // has already failed.
          r.fail();
          return true;
        }
        s.name = std::string(r.read_binary());
        return true;
      case 5:
        s.num_children = i32_of(r, t);
        return true;
      case 6:
        s.converted_type = i32_of(r, t);
        return true;
      case 10:
        // A logical type of another wire type is skipped, not refused: it is an optional
        // annotation and the physical type still describes the column.
        if (t != ThriftType::Struct) return false;
        s.logical = logical_of(r);
        return true;
      default:
        return false;
    }
  });
  const std::string what = "schema element " + std::to_string(index);
  // Only the root may go without a repetition: every column says whether it may be null.
  require(p, seen, {{4, "a name"}}, what);
  // Index 0 is the root of the schema tree. encode_file_metadata writes its own root without a
  // repetition too, so requiring one here would refuse the files it produces.
  if (index > 0) require(p, seen, {{3, "a repetition"}}, what);
  if (s.repetition && (repetition < 0 || repetition > 2))
    p.note(what + " with repetition code " + std::to_string(repetition));
  // A missing type is allowed, since group elements such as the root have none. The range check
  // applies when a type was read.
  if (s.type && (type < 0 || type > 7)) p.note(what + " with type code " + std::to_string(type));
  if (s.num_children < 0) p.note(what + " with a negative child count");
  return s;
}

// Fills the chunk in place. Problems in the contents go to p, while broken bytes fail the reader;
// the caller's caller looks at both once the whole footer has been walked.
void column_meta_of(R& r, ColumnChunk& c, Problem& p) {
  using C = ColumnChunk;
  static constexpr Field<C> kSizes[] = {{5, nullptr, &C::num_values},
                                        {6, nullptr, &C::total_uncompressed_size},
                                        {7, nullptr, &C::total_compressed_size},
                                        {9, nullptr, &C::data_page_offset},
                                        {11, nullptr, &C::dictionary_page_offset}};
  c.has_meta = true;
  int32_t type = 0;
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 1:
        type = i32_of(r, t);
        c.type = PhysicalType(type);
        return true;
      case 2:
        each_element(r, t, ThriftType::I32, [&] { c.encodings.push_back(r.read_i32()); });
        return true;
      case 3:
        each_element(r, t, ThriftType::Binary, [&] { c.path.emplace_back(r.read_binary()); });
        return true;
      case 4:
        c.codec = Codec(i32_of(r, t));
        return true;
      default:
        return read_listed(r, t, id, c, kSizes);
    }
  });
  // The dictionary page offset, field 11, is read through the table but not required, because a
  // chunk without a dictionary has none. An encodings list that is present but empty counts as
  // seen.
  require(p, seen,
          {{1, "a type"},
           {2, "encodings"},
           {3, "a path"},
           {4, "a codec"},
           {5, "a value count"},
           {6, "an uncompressed size"},
           {7, "a compressed size"},
           {9, "a data page offset"}},
          "column metadata");
  // Mask 2 is bit 1, the one for field 1. Without that field require() has already noted the
  // missing type.
  if ((seen & 2) != 0 && (type < 0 || type > 7)) p.note("column metadata with type code " + std::to_string(type));
}

ColumnChunk column_chunk_of(R& r, Problem& p) {
  ColumnChunk c;
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 1:
        // Records just that the field exists; returning false skips the path itself. Fields 8 and
        // 9 are handled the same way, so encrypted contents are not interpreted here.
        c.has_file_path = true;
        return false;
      case 2:
        c.file_offset = i64_of(r, t);
        return true;
      case 3:
        if (t != ThriftType::Struct) {
          r.fail();
          return true;
        }
        column_meta_of(r, c, p);
        return true;
      case 8:
      case 9:
        c.encrypted = true;
        return false;
      default:
        return false;
    }
  });
  // The metadata struct is not required at this level: a chunk without field 3 passes, and
  // has_meta is set by column_meta_of alone, so a caller can tell the two cases apart.
  require(p, seen, {{2, "a file offset"}}, "column chunk");
  return c;
}

RowGroup row_group_of(R& r, Problem& p) {
  static constexpr Field<RowGroup> kSizes[] = {{2, nullptr, &RowGroup::total_byte_size},
                                               {3, nullptr, &RowGroup::num_rows}};
  RowGroup g;
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    // Fields 2 and 3 go through the table and unknown ids come back false, which makes each_field
    // skip them.
    if (id != 1) return read_listed(r, t, id, g, kSizes);
    each_element(r, t, ThriftType::Struct, [&] { g.columns.push_back(column_chunk_of(r, p)); });
    return true;
  });
  require(p, seen, {{1, "columns"}, {2, "a byte size"}, {3, "a row count"}}, "row group");
  return g;
}

}  // namespace

const char* physical_type_name(PhysicalType t) {
  switch (t) {
    case PhysicalType::Boolean:
      return "BOOLEAN";
    case PhysicalType::Int32:
      return "INT32";
    case PhysicalType::Int64:
      return "INT64";
    case PhysicalType::Int96:
      return "INT96";
    case PhysicalType::Float:
      return "FLOAT";
    case PhysicalType::Double:
      return "DOUBLE";
    case PhysicalType::ByteArray:
      return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  // The switch has no default, so a value outside the enumerators, which a cast from a file's code
  // can produce, ends up here and still gets a printable name.
  return "an unknown type";
}

// Walks the footer once, collecting values into m and the first format problem into p, and checks
// afterwards. A partly filled m is not returned: each failure path gives an error instead.
std::expected<FileMetaData, ParquetError> decode_file_metadata(const uint8_t* data, size_t size) {
  R r(data, size);
  FileMetaData m;
  Problem p;
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 1:
        m.version = i32_of(r, t);
        return true;
      case 2:
        // The size before the push is the new element's index, so the root is 0 and the first
        // column is 1 in the messages and in the root's exemption from a repetition.
        each_element(r, t, ThriftType::Struct, [&] { m.schema.push_back(schema_element_of(r, p, m.schema.size())); });
        return true;
      case 3:
        m.num_rows = i64_of(r, t);
        return true;
      case 4:
        each_element(r, t, ThriftType::Struct, [&] { m.row_groups.push_back(row_group_of(r, p)); });
        return true;
      case 5:
        each_element(r, t, ThriftType::Struct, [&] {
          std::pair<std::string, std::string> kv;
          const uint32_t kv_seen = each_field(r, [&](int16_t kid, ThriftType kt) {
            // A key of another type than binary is skipped, leaves its bit clear and is then
            // reported as missing. The value is optional and stays an empty string when absent.
            if (kt != ThriftType::Binary || (kid != 1 && kid != 2)) return false;
            (kid == 1 ? kv.first : kv.second) = std::string(r.read_binary());
            return true;
          });
          require(p, kv_seen, {{1, "a key"}}, "key-value metadata");
          m.key_values.push_back(std::move(kv));
        });
        return true;
      case 6:
        if (t != ThriftType::Binary) return false;
        m.created_by = std::string(r.read_binary());
        return true;
      case 8:
        // Notes the presence of the field and skips its contents; refusing the file is left to the
        // caller.
        m.encrypted = true;
        return false;
      default:
        return false;
    }
  });
  // Tested before the required fields, because a reader that stopped early leaves later fields
  // unseen, and naming one of them as missing would hide that the bytes themselves are broken.
  if (r.failed()) return std::unexpected(format_error("damaged file footer"));
  require(p, seen, {{1, "a version"}, {2, "a schema"}, {3, "a row count"}, {4, "row groups"}}, "file footer");
  if (p.text.empty() && m.num_rows >= 0) {
    int64_t sum = 0;
    // Goes false when a group's count is negative or the sum overflows 64 bits. The sum then means
    // nothing, so no comparison is made with it.
    bool counted = true;
    for (const RowGroup& g : m.row_groups)
      if (g.num_rows < 0 || __builtin_add_overflow(sum, g.num_rows, &sum)) counted = false;
    // Groups of 3 and 4 rows under a footer count of 8 give sum 7 and a refusal that names both
    // numbers.
    if (counted && sum != m.num_rows)
      p.note("the row groups hold " + std::to_string(sum) + " rows where the footer says " +
             std::to_string(m.num_rows));
  }
  if (!p.text.empty()) return std::unexpected(format_error("damaged file footer: " + p.text));
  return m;
}

// On success `consumed` is the header's length, so the page's bytes start at data + consumed. On
// an error it is left as the caller set it.
std::expected<PageHeader, ParquetError> decode_page_header(const uint8_t* data, size_t size, size_t& consumed) {
  using P = PageHeader;
  static constexpr Field<P> kHeader[] = {{1, &P::type}, {2, &P::uncompressed_page_size}, {3, &P::compressed_page_size}};
  static constexpr Field<P> kDataV1[] = {
      {1, &P::num_values}, {2, &P::encoding}, {3, &P::definition_level_encoding}, {4, &P::repetition_level_encoding}};
  static constexpr Field<P> kDictionary[] = {{1, &P::num_values}, {2, &P::encoding}};
  // The optional field must stay last, as the check in `nested` counts optional rows from the
  // table's end. All three nested tables fill the same num_values and encoding members of h, so
  // those mean the same whichever header the page has.
  static constexpr Field<P> kDataV2[] = {{1, &P::num_values},
                                         {2, &P::num_nulls},
                                         {3, &P::num_rows},
                                         {4, &P::encoding},
                                         {5, &P::definition_levels_byte_length},
                                         {6, &P::repetition_levels_byte_length},
                                         {7, nullptr, nullptr, &P::is_compressed}};
  R r(data, size);
  PageHeader h;
  Problem p;
  // A nested header struct read through its table, marking which kind the page has;
  // every field of the table but the last `optional` ones is required.
  auto nested = [&](ThriftType t, bool& has, const auto& table, const char* what, size_t optional) {
    if (t != ThriftType::Struct) {
      r.fail();
      return true;
    }
    has = true;
    const uint32_t seen = each_field(r, [&](int16_t fid, ThriftType ft) { return read_listed(r, ft, fid, h, table); });
    // For the v2 table with 7 rows and optional = 1, i runs from 0 to 5: fields 1 to 6 are
    // required and is_compressed may be absent, keeping its default.
    for (size_t i = 0; i + optional < std::size(table); ++i)
      if ((seen & (uint32_t{1} << table[i].id)) == 0)
        p.note(std::string(what) + " without field " + std::to_string(table[i].id));
    return true;
  };
  const uint32_t seen = each_field(r, [&](int16_t id, ThriftType t) {
    switch (id) {
      case 5:
        return nested(t, h.has_data_header, kDataV1, "data page header", 0);
      case 7:
        return nested(t, h.has_dict_header, kDictionary, "dictionary page header", 0);
      case 8:
        return nested(t, h.has_v2_header, kDataV2, "data page v2 header", 1);
      default:
        return read_listed(r, t, id, h, kHeader);
    }
  });
  if (r.failed()) return std::unexpected(format_error("damaged page header"));
  require(p, seen, {{1, "a page type"}, {2, "an uncompressed size"}, {3, "a compressed size"}}, "page header");
  if ((seen & 2) != 0 && (h.type < 0 || h.type > 3)) p.note("page header with type code " + std::to_string(h.type));
  if (!p.text.empty()) return std::unexpected(format_error("damaged page header: " + p.text));
  // Refused here so that later code can turn these numbers into sizes without a sign check. A
  // count from any of the three nested headers is covered, since they share num_values.
  if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0 || h.num_values < 0)
    return std::unexpected(format_error("negative page size"));
  consumed = r.consumed();
  return h;
}

// Writes the header of an uncompressed v1 data page. The writer is cleared first, so one writer
// can serve page after page, and its earlier contents are lost.
void encode_data_page_header(ThriftCompactWriter& t, int32_t page_len, int32_t num_values, int32_t encoding,
                             int32_t def_level_encoding, int32_t rep_level_encoding) {
  t.clear();
  t.begin_struct();
  // Type 0 is a data page, which goes with the nested header in field 5. Both sizes are page_len
  // because the page is stored uncompressed.
  t.i32_field(1, 0);
  t.i32_field(2, page_len);
  t.i32_field(3, page_len);
  t.begin_struct_field(5);
  t.i32_field(1, num_values);
  t.i32_field(2, encoding);
  t.i32_field(3, def_level_encoding);
  t.i32_field(4, rep_level_encoding);
  t.end_struct();
  t.end_struct();
}

namespace {

// Writes the logicalType field inside a schema element that the caller has open, in the shape
// logical_of reads back. None and Other write no field at all, so an other_id is not carried over.
void encode_logical(ThriftCompactWriter& t, const LogicalType& l) {
  switch (l.kind) {
    case LogicalKind::None:
    case LogicalKind::Other:
      return;
    case LogicalKind::String:
      t.begin_struct_field(10);
      t.begin_struct_field(1);
      // The STRING member is an empty struct: its id alone carries the meaning.
      t.end_struct();
      t.end_struct();
      return;
    case LogicalKind::Integer:
      t.begin_struct_field(10);
      // The two 10s differ: the outer is the schema element's logicalType field, the inner is the
      // union's INTEGER member.
      t.begin_struct_field(10);
      t.byte_field(1, l.bit_width);
      t.bool_field(2, l.is_signed);
      t.end_struct();
      t.end_struct();
      return;
    case LogicalKind::Timestamp:
      t.begin_struct_field(10);
      t.begin_struct_field(8);
      t.bool_field(1, l.adjusted_utc);
      t.begin_struct_field(2);
      // The unit is written as a field id, the reverse of how logical_of gets it, so l.unit must
      // be one of the format's ids 1 to 3.
      t.begin_struct_field(l.unit);
      t.end_struct();
      t.end_struct();
      t.end_struct();
      t.end_struct();
      return;
  }
}

}  // namespace

// Writes a flat schema, a root with its columns directly below it, then the row groups. It emits
// each field that decode_file_metadata requires, so the two must be changed together.
void encode_file_metadata(ThriftCompactWriter& t, std::string_view root_name,
                          const std::vector<ColumnDescription>& columns, int64_t num_rows,
                          const std::vector<RowGroupWritten>& row_groups,
                          const std::vector<std::pair<std::string, std::string>>& key_values,
                          std::string_view created_by) {
  t.clear();
  t.begin_struct();
  t.i32_field(1, 1);
  // One more than the columns, for the root written next. List counts are written ahead of the
  // elements, so a count that differs from what follows would make a reader misplace all the later
  // fields.
  t.list_field(2, ThriftType::Struct, static_cast<uint32_t>(columns.size() + 1));
  t.begin_struct();
  t.binary_field(4, root_name);
  t.i32_field(5, static_cast<int32_t>(columns.size()));
  t.end_struct();
  for (const ColumnDescription& c : columns) {
    t.begin_struct();
    t.i32_field(1, int32_t(c.type));
    t.i32_field(3, int32_t(c.repetition));
    t.binary_field(4, c.name);
    if (c.converted_type) t.i32_field(6, *c.converted_type);
    encode_logical(t, c.logical);
    t.end_struct();
  }
  t.i64_field(3, num_rows);
  t.list_field(4, ThriftType::Struct, static_cast<uint32_t>(row_groups.size()));
  for (const RowGroupWritten& g : row_groups) {
    t.begin_struct();
    t.list_field(1, ThriftType::Struct, static_cast<uint32_t>(g.columns.size()));
    for (size_t i = 0; i < g.columns.size(); ++i) {
      const ChunkWritten& c = g.columns[i];
      t.begin_struct();
      t.i64_field(2, c.file_offset);
      t.begin_struct_field(3);
      // Chunks carry no type or name of their own; they are matched to `columns` by position. A
      // row group must therefore hold its chunks in schema order and no more of them than there
      // are columns.
      t.i32_field(1, int32_t(columns[i].type));
      t.list_field(2, ThriftType::I32, 2);
      t.i32_value(int32_t(Encoding::Plain));
      t.i32_value(int32_t(Encoding::Rle));
      // The path has one part because the columns sit directly under the root, whose name is not
      // part of a path.
      t.list_field(3, ThriftType::Binary, 1);
      t.binary_value(columns[i].name);
      t.i32_field(4, int32_t(Codec::Uncompressed));
      t.i64_field(5, c.num_values);
      t.i64_field(6, c.total_uncompressed_size);
      t.i64_field(7, c.total_compressed_size);
      // No dictionary page offset follows, in keeping with the encodings listed above, which name
      // no dictionary encoding.
      t.i64_field(9, c.data_page_offset);
      t.end_struct();
      t.end_struct();
    }
    t.i64_field(2, g.total_byte_size);
    t.i64_field(3, g.num_rows);
    t.end_struct();
  }
  // The field is optional, so with no pairs it is left out instead of written as an empty list.
  if (!key_values.empty()) {
    t.list_field(5, ThriftType::Struct, static_cast<uint32_t>(key_values.size()));
    for (const auto& [k, v] : key_values) {
      t.begin_struct();
      t.binary_field(1, k);
      t.binary_field(2, v);
      t.end_struct();
    }
  }
  t.binary_field(6, created_by);
  t.end_struct();
}

}  // namespace qx::parquet
