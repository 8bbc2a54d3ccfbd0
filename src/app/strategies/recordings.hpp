#pragma once
// The tester's walk of the recordings folder: every recorded instrument with its
// days and each day's book, from the day headers the store wrote.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runs/recorded.hpp"
#include "app/strategies/channel.hpp"

namespace qx::app {

// Walks <root>/<venue>/<symbol>/<YYYYMMDD>/header.json once; unreadable folders and
// headers are skipped. Sorted by "venue:symbol".
std::vector<TesterRecording> recorded_instruments_walk(const std::string& root);

// "venue:symbol" of the first before that of the second, byte by byte.
bool recorded_instrument_before(const TesterRecording& a, const TesterRecording& b);

// The recordings root: the setting data.folder when it is set and not empty, else
// the data folder's "recordings".
std::string recordings_root(const std::optional<std::string>& data_folder_setting, const std::string& data_folder);

// Thread "qx-tester-data": one walk, one answer.
class RecordingsScan {
 public:
  explicit RecordingsScan(std::string root);
  ~RecordingsScan();
  RecordingsScan(const RecordingsScan&) = delete;
  RecordingsScan& operator=(const RecordingsScan&) = delete;
  // The answer once it is there.
  std::optional<std::vector<TesterRecording>> try_take() { return answer_->try_receive(); }

 private:
  std::shared_ptr<Channel<std::vector<TesterRecording>>> answer_;
  std::thread thread_;
};

}  // namespace qx::app
