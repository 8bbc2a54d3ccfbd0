#pragma once
// Whole-file replacement in one step, and the background writer thread
// "qx-file-writer" that saves small state files (settings, layout, drawings)
// without making the UI thread wait for the disk.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace qx::shell {

// Writes the bytes to a new temporary file beside the target, flushes it, moves
// it over the target and flushes the folder. Missing parent folders are created.
// On failure the target keeps its previous content and no temporary file is left.
ShellResult<void> write_file_atomic(const std::string& path, std::string_view bytes);
// The same replacement through a temporary file of a given name in the target's folder
// (a file format that names its own temporary file). Writes through fixed names take
// turns, so two saves never share the temporary file; whatever is found under that name
// (a leftover or a planted link) is removed first, never followed.
ShellResult<void> write_file_through(const std::string& path, const std::string& tmp, std::string_view bytes);

// The whole file; Io when it cannot be read.
ShellResult<std::string> read_whole_file(const std::string& path);
// The whole file as text: also Io, "stream did not contain valid UTF-8", when it is not UTF-8.
ShellResult<std::string> read_text_file(const std::string& path);

// Queues the bytes for the path and returns at once; a newer write of the same
// path replaces one that has not started.
void file_writer_enqueue(const std::string& path, std::string bytes);
// Queues the removal of the file at the path, in order with its writes: it
// replaces a write that has not started and runs after one in progress. A file
// that is already missing is no error.
void file_writer_remove(const std::string& path);

// Writes queued and not yet finished.
uint64_t file_writer_pending();
// Finished writes that took 250 ms or more.
uint64_t file_writer_slow();
// Writes that ended in an error.
uint64_t file_writer_failed();

// Messages of failed background writes not yet shown to the user, oldest first
// ("Could not save ...: ... The previous file is kept."); taking them clears the list.
std::vector<std::string> file_writer_take_errors();

// Waits until nothing is pending or the time limit passes (polling every 2 ms); whether it drained.
bool file_writer_drain(uint32_t timeout_ms);

// The notice for slow saves, with the count.
std::string file_writer_slow_notice(uint64_t slow);

}  // namespace qx::shell
