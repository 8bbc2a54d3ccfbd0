#pragma once
// Bodies of the import's worker threads. Each gets copies of what it needs, sends
// exactly one answer and ends; a dropped receiver drops the answer silently.
#include <expected>
#include <memory>
#include <string>

#include "import/channel.hpp"
#include "import/detect.hpp"
#include "import/importer.hpp"

namespace qx::import {

using DetectAnswer = std::expected<CsvDetection, std::string>;
using ScanAnswer = std::expected<CsvScanSummary, std::string>;
using ImportAnswer = std::expected<ImportReport, ImportError>;

// "qx-import-sniff": detection of one file.
void sniff_thread_main(std::string path, OneShotSender<DetectAnswer> reply);
// "qx-import-scan": a trial read with an edited plan.
void import_scan_thread_main(CsvImportPlan plan, std::string path, OneShotSender<ScanAnswer> reply);
// "qx-import": the whole import.
void import_thread_main(CsvImportPlan plan, std::string file, std::string store_root,
                        std::shared_ptr<ImportProgress> progress, OneShotSender<ImportAnswer> reply);

}  // namespace qx::import
