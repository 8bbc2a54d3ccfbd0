/*
 * Builds a sorted list of recorded instruments from day headers on disk, either directly or on a
 * thread of its own. recorded_instruments_walk goes through the venue folders, then the symbols in
 * each, and passes over what it cannot read or recognise. RecordingsScan runs that walk once and
 * delivers the list through a channel, so its caller can poll try_take without waiting on the
 * disk.
 */
#include "app/strategies/recordings.hpp"

#include <dirent.h>

#include <algorithm>
#include <system_error>

#include "app/runs/text.hpp"
#include "platform/thread.hpp"
#include "store/header.hpp"
#include "store/hist.hpp"

namespace qx::app {
namespace {

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(path.c_str());
  // A path that is not a folder or cannot be opened gives an empty list, so the walk finds nothing
  // there and goes on.
  if (!dir) return out;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

// The venue id as the tester writes it everywhere.
std::string sort_key(const TesterRecording& r) {
  return std::string(core::venue_name(static_cast<core::VenueCode>(r.venue))) + ":" + r.symbol;
}

}  // namespace

bool recorded_instrument_before(const TesterRecording& a, const TesterRecording& b) {
  return sort_key(a) < sort_key(b);
}

std::vector<TesterRecording> recorded_instruments_walk(const std::string& root) {
  std::vector<TesterRecording> out;
  for (const std::string& venue_folder : folder_entries(root)) {
    if (!detail::valid_utf8(venue_folder)) continue;
    const auto venue = core::venue_from_name(venue_folder);
    if (!venue) continue;
    for (const std::string& symbol_folder : folder_entries(root + "/" + venue_folder)) {
      if (!detail::valid_utf8(symbol_folder)) continue;
      const auto days = store::store_list_days(root, static_cast<uint8_t>(*venue), symbol_folder);
      if (!days) continue;
      TesterRecording rec;
      bool any = false;
      for (const store::RecordedDay& day : *days) {
        std::string error;
        const auto bytes = detail::read_regular_file((day.path / "header.json").string(), error);
        if (!bytes) continue;
        const auto header = store::store_parse_header_json(*bytes);
        if (!header) continue;
        // The first readable header names the instrument; later ones add just their day, book and
        // event count.
        if (!any) {
          rec.instrument = header->instrument;
          rec.symbol = std::string(header->instrument.symbol.view());
          rec.venue = static_cast<uint8_t>(*venue);
          any = true;
        }
        // A day that is not sealed is still listed, with 0 events.
        const uint64_t events = header->sealed && header->seal ? header->seal->events : 0;
        rec.days.push_back(RecordedDay{day.day, static_cast<uint8_t>(header->book), events});
      }
      // An instrument without a single readable header is left out.
      if (any) out.push_back(std::move(rec));
    }
  }
  std::stable_sort(out.begin(), out.end(), recorded_instrument_before);
  return out;
}

std::string recordings_root(const std::optional<std::string>& data_folder_setting, const std::string& data_folder) {
  if (data_folder_setting && !data_folder_setting->empty()) return *data_folder_setting;
  return data_folder + "/recordings";
}

RecordingsScan::RecordingsScan(std::string root) : answer_(std::make_shared<Channel<std::vector<TesterRecording>>>()) {
  try {
    thread_ = std::thread([answer = answer_, root = std::move(root)] {
      platform::set_current_thread_name("qx-tester-data");
      answer->send(recorded_instruments_walk(root));
      answer->close_senders();
    });
  } catch (const std::system_error&) {
    // With no thread to answer, the channel ends empty and try_take keeps returning none.
    answer_->close_senders();
  }
}

RecordingsScan::~RecordingsScan() {
  // Closing the receiver makes a later send drop its list but does not stop the walk, so the join
  // waits until the walk ends.
  answer_->close_receiver();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qx::app
