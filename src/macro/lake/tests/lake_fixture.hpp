#pragma once
// Small lakes for the tests: rows, origins, batch logs and data files written with
// the lake's own file writers into temporary folders.
#include <string>
#include <vector>

#include "macro/lake/records.hpp"
#include "parquet/tests/peers.hpp"

namespace qx::macro::test {

using parquet::test::TempDir;

SharedOrigin origin(const std::string& source, const std::string& url = "https://data.example/x",
                    const std::string& checksum = "sha256:00");
MacroObservation row(const std::string& key, int64_t start, int64_t end, int64_t published, int64_t ingested,
                     int64_t vintage, double value, const SharedOrigin& o, uint8_t publication = 0, uint8_t status = 0,
                     uint32_t quality = 0, int64_t batch = 0);
// A valid daily row: period [start, start + 10), published, vintaged and ingested at start + 10.
MacroObservation simple(const std::string& key, int64_t start, double value, const SharedOrigin& o, int64_t batch = 1);

// root/v2/source/batches/<name>: one row per (id, url, checksum).
void write_batches(const std::string& root, const std::string& source, const std::string& name,
                   const std::vector<std::tuple<int64_t, std::string, std::string>>& batches);
// root/v2/source/data/<name> from rows (their batch ids as given).
void write_data(const std::string& root, const std::string& source, const std::string& name,
                const std::vector<MacroObservation>& rows);
void make_dirs(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace qx::macro::test
