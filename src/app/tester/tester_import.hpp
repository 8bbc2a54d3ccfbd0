#pragma once
// A strategy file from anywhere copied into the Strategies folder under a free
// name ("trend (2).vantle" beside "trend.vantle"), after its name, extension
// (.vantle or .py, any ASCII case), size and, for .vantle, UTF-8 text are checked.
#include <cstdint>
#include <expected>
#include <string>

namespace qx::app {

// The folder joined with the name when free; else "<stem> (n).<ext>" for the first
// free n of 2..9999; else "<stem> (<now_ns>).vantle".
std::string strategies_folder_free_name(const std::string& folder, const std::string& file_name, int64_t now_ns);
// The file's place in the folder (its own path when it already lies there), or the
// message to show.
std::expected<std::string, std::string> tester_import_strategy_file(const std::string& folder, const std::string& path,
                                                                    int64_t now_ns);
// True for the extensions the tester takes (.vantle and .py, any ASCII case).
bool tester_takes_file(const std::string& path);

}  // namespace qx::app
