#pragma once
// What two outside Parquet readers (hyparquet and DuckDB, under Node) see in a file,
// as printed by tools/parquet-readers/dump.mjs. Values are kept as the script prints
// them: integers in decimal, doubles as the hex of their bits, texts as hex.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qx::exporter::test {

struct ReaderDump {
  std::vector<std::string> hp_meta;                        // version, num_rows, row groups, created_by
  std::vector<std::vector<std::string>> hp_schema;         // name, type, repetition, converted, logical JSON
  std::vector<std::vector<std::string>> hp_chunks;         // group, column, file_offset, codec, encodings, ...
  std::vector<std::pair<std::string, std::string>> hp_kv;  // decoded text
  std::map<std::string, std::vector<std::string>> hp_cols;
  std::map<std::string, std::string> dk_types;
  std::vector<std::vector<std::string>> dk_schema;  // name, type, repetition, converted, logical
  std::vector<std::vector<std::string>> dk_meta;    // group, rows, path, type, encodings, compression, values, min
  std::vector<std::pair<std::string, std::string>> dk_kv;
  std::map<std::string, std::vector<std::string>> dk_cols;
};

// Runs the readers on the file; a missing Node or missing modules fail the calling test.
ReaderDump read_with_outside_readers(const std::string& path);

// The forms the script prints values in.
std::string bits_text(double v);
std::string hex_text(const std::string& s);

}  // namespace qx::exporter::test
