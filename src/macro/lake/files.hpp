#pragma once
// Lake folders and files: listings (symbolic links are never folders or files),
// the folder-name stamp, typed rows of small files read against a column pattern,
// and a source's series dictionary.
#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macro/lake/records.hpp"

namespace qx::macro {

struct FolderEntry {
  std::string name;
  bool is_dir = false;   // a folder, not a link to one
  bool is_file = false;  // a regular file, not a link to one
  std::string error;     // the system's text when the entry could not be read
};
// The name as text: bytes that are not valid UTF-8 become U+FFFD.
std::string lake_name_text(std::string_view name);

// The program's own folder beside a lake, "<lake parent or .>/macro_config": the lake is
// filled by an outside tool and only read here, so what the program keeps of it (the
// trial ledger) lives there.
std::string lake_program_folder(const std::string& lake_root);
enum class ListStatus : uint8_t { Ok, Missing, Failed };
// The entries of a folder; Missing when it does not exist, Failed with the system's
// text otherwise.
ListStatus lake_list_folder(const std::string& folder, std::vector<FolderEntry>& out, std::string& error);

// Files with extension exactly "parquet", sorted by name, and the listing's problems.
struct ParquetFileList {
  std::vector<std::string> files;
  std::vector<LakeFileProblem> problems;
};
ParquetFileList lake_list_parquet_files(const std::string& folder);
// Whether a name's extension (after its last ".") is exactly "parquet".
bool lake_has_parquet_extension(std::string_view name);
// Path order: component by component, bytes compared.
bool lake_path_less(std::string_view a, std::string_view b);

// Folds the names under `folder` (five levels deep) into `stamp`.
void lake_folder_stamp(const std::string& folder, uint64_t& stamp, int depth);
// The stamp of a source folder (0 when it is missing).
uint64_t lake_source_stamp(const std::string& folder);
// Process-wide count of Parquet files opened by the lake's readers (for tests).
uint64_t lake_files_opened();
void lake_count_file_open();

// f(), or fail() when the system has no room for what f takes (std::bad_alloc,
// std::length_error): one file's rows never cost the others theirs.
template <typename F, typename Fail>
auto lake_within_memory(F&& f, Fail&& fail) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail();
  } catch (const std::length_error&) {
    return fail();
  }
}

using LakeCell = std::variant<std::string, int64_t, double>;
using LakeRow = std::vector<LakeCell>;
// Every row of a file whose leaf columns are `names`, each cell typed by `pattern`
// ("s" text, "i" 64-bit integer, "f" double); any failure gives no rows. Rows take
// room only once every column has been read, so a footer's count sizes nothing.
std::expected<std::vector<LakeRow>, std::string> lake_read_rows(const std::string& path,
                                                                const std::vector<std::string>& names,
                                                                std::string_view pattern);

// The current-layout folder of a source, and its three sub-folders.
std::string lake_source_folder(const std::string& root, std::string_view source, LakeLayout layout);

// The source's series definitions sorted by key (last file, last row wins).
std::expected<std::vector<SeriesDefinition>, std::string> lake_read_source(const std::string& root,
                                                                           std::string_view source);

extern const std::vector<std::string> kDictV2Names;
extern const std::vector<std::string> kBatchV2Names;
extern const std::vector<std::string> kLegacyNames;

}  // namespace qx::macro
