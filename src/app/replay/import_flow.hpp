#pragma once
// The import window's logic without its drawing: starting detection, re-scans and
// the import on their threads, folding their answers into the session each frame,
// and the sample files.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/replay/state.hpp"

namespace qx::app {

// Starts detection of a file on "qx-import-sniff" and replaces the import session.
void import_sniff_start(ReplayImportState& state, const std::string& path);

// Hands the reviewed plan to "qx-import". Does nothing without a detection, or while
// an earlier import of the same venue and name still runs: both would stage the same
// days in one folder and empty it under each other.
void import_file_start(ReplayImportState& state, const std::string& data_folder);

// Whether an import thread still runs: any, or one writing the days of the plan's
// venue and name.
bool import_running(const ReplayImportState& state);
bool import_running_for(const ReplayImportState& state, const import::CsvImportPlan& plan);

// Reads the file again with the edited plan on "qx-import-scan".
void import_rescan_start(ReplayImportState& state);

// Takes whatever answers have arrived; never waits. Each worker answers once before it
// ends, so a session waits for its worker's answer until it comes.
void import_poll(ReplayImportState& state);

// "Cancel import": asks the running import to stop; the session stays Importing
// until the importer answers (then Failed with "cancelled").
void import_cancel(ReplayImportState& state);

// The window was closed: a running import is asked to stop and the session goes.
void import_window_closed(ReplayImportState& state);

// "Import" is offered: a time column, and a trial read that could read some rows.
bool import_plan_ready(const import::CsvDetection& detection);

// The sample kinds' menu labels, file names and row counts.
const char* sample_kind_label(import::SampleKind kind);
const char* sample_file_name(import::SampleKind kind);
uint32_t sample_row_count(import::SampleKind kind);

// Writes a sample file into <data>/replay/samples and opens it in the import window.
void replay_write_sample_files(ReplayImportState& state, const std::string& data_folder, import::SampleKind kind);

}  // namespace qx::app
