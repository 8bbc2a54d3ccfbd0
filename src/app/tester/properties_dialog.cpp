/*
 * Carries a chosen path from a blocking dialog thread to the frame over a one-shot channel:
 * starting a load keeps the receiving end in the state, and a later poll reads the file into the
 * form.
 */
#include "app/tester/properties_dialog.hpp"

#include <memory>
#include <system_error>

#include "app/start/crash_log.hpp"

namespace qx::app {

bool properties_poll_load(PropertiesState& s) {
  if (!s.load) return false;
  std::optional<std::string> path;
  const OneShotState st = s.load->poll(path);
  if (st == OneShotState::Waiting) return false;
  s.load.reset();
  if (path) s.message = load_inputs_file(s.form, *path).text;
  return true;
}

bool properties_start_load(PropertiesState& s, std::function<std::optional<std::string>()> choose) {
  auto [tx, rx] = one_shot<std::string>();
  // The sender can only be moved, so a shared pointer lets the lambda be copied; the last copy to
  // go marks an unanswered channel gone.
  auto sender = std::make_shared<OneShotSender<std::string>>(std::move(tx));
  try {
    spawn_named("qx-set-dialog", [sender, choose = std::move(choose)] {
      if (auto path = choose()) sender->send(std::move(*path));
    }).detach();
  } catch (const std::system_error&) {
    // The new receiver is dropped here, so a dialog already pending keeps its channel.
    return false;
  }
  s.load = std::move(rx);  // the older dialog's answer, if any, now goes nowhere
  return true;
}

std::string properties_data_line(const std::optional<std::pair<uint8_t, std::string>>& recording) {
  if (!recording) return "nothing recorded yet";
  std::string_view venue = core::venue_name(core::VenueCode(recording->first));
  if (venue.empty()) venue = "unknown";
  return std::string(venue) + ":" + recording->second;
}

}  // namespace qx::app
