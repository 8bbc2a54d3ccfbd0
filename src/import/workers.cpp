/*
 * Each body names its thread, makes one call with its own arguments and sends on whatever comes
 * back, value or error.
 */
#include "import/workers.hpp"

#include "platform/thread.hpp"

namespace qx::import {

void sniff_thread_main(std::string path, OneShotSender<DetectAnswer> reply) {
  // Linux allows 15 bytes for a thread name, which this one fills exactly.
  platform::set_current_thread_name("qx-import-sniff");
  reply.send(detect_csv_layout(path));
}

void import_scan_thread_main(CsvImportPlan plan, std::string path, OneShotSender<ScanAnswer> reply) {
  platform::set_current_thread_name("qx-import-scan");
  reply.send(csv_scan_file(path, plan));
}

void import_thread_main(CsvImportPlan plan, std::string file, std::string store_root,
                        std::shared_ptr<ImportProgress> progress, OneShotSender<ImportAnswer> reply) {
  platform::set_current_thread_name("qx-import");
  // The by-value shared_ptr keeps the progress object alive until the call returns.
  reply.send(import_csv_file(file, plan, store_root, *progress));
}

}  // namespace qx::import
