#include "app/accounts/setup_guide.hpp"

#include <imgui.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "app/accounts/accounts_file.hpp"
#include "app/windows/window_frame.hpp"
#include "platform/thread.hpp"

namespace qx::app::windows {
namespace fs = std::filesystem;

SetupFacts setup_facts_check(const std::string& data_folder) {
  SetupFacts f;
  f.saved_accounts = uint32_t(load_accounts(data_folder).entries.size());
  std::error_code ec;
  f.broker_folder = fs::is_directory(fs::path(data_folder) / "schwab", ec);
  fs::directory_iterator it(fs::path(data_folder) / "replay", ec);
  f.recordings = !ec && it != fs::directory_iterator();
  return f;
}

std::vector<SetupStep> setup_guide_steps(const SetupFacts& f) {
  std::vector<SetupStep> steps;
  steps.push_back({"Practice prices run now: look around, place paper orders, nothing is at stake.", true, "", ""});
  steps.push_back({f.saved_accounts ? "Exchange keys saved: " + std::to_string(f.saved_accounts) + "."
                                    : std::string("Add an exchange API key to trade on your own account (optional)."),
                   f.saved_accounts > 0, "accounts.open", "Accounts..."});
  steps.push_back({f.broker_folder ? std::string("Schwab is set up on this computer.")
                                   : std::string("Sign in to Schwab for US stocks and options (optional)."),
                   f.broker_folder, "schwab.signin", "Sign in..."});
  steps.push_back(
      {"Set an alert on a price: the + beside a chart's price, or Trade, Alerts.", false, "alerts.panel", "Alerts..."});
  steps.push_back({f.recordings ? std::string("Replay a recorded or imported day.")
                                : std::string("Import a market-data file or write the sample data, then replay it."),
                   f.recordings, "quant.open", "Replay and import..."});
  return steps;
}

bool setup_facts_due(std::optional<int64_t> started_ns, int64_t now_ns) {
  return !started_ns || now_ns - *started_ns > 3'000'000'000;
}

std::optional<std::string> setup_guide_frame(SetupGuideState& st, const std::string& data_folder, int64_t now_ns,
                                             bool& repaint) {
  if (st.worker) {
    std::optional<SetupFacts> got;
    const auto status = st.worker->try_recv(got);
    if (status == import::RecvStatus::Ready) st.facts = *got;
    if (status != import::RecvStatus::Empty) st.worker.reset();
    repaint = repaint || status == import::RecvStatus::Ready;
  }
  if (!st.worker && setup_facts_due(st.started_ns, now_ns)) {
    st.started_ns = now_ns;  // a thread that cannot start is tried again after the 3 s
    auto [tx, rx] = import::one_shot_channel<SetupFacts>();
    try {
      std::thread([data_folder, tx = std::move(tx)]() mutable {
        platform::set_current_thread_name("qx-setup-facts");
        tx.send(setup_facts_check(data_folder));
      }).detach();
      st.worker.emplace(std::move(rx));
    } catch (const std::system_error&) {
    }
  }
  repaint = repaint || st.worker.has_value();
  const std::vector<SetupStep> steps = setup_guide_steps(st.facts.value_or(SetupFacts{}));
  const std::optional<std::string> pending = std::exchange(st.pending, std::nullopt);
  std::optional<std::string> command;
  if (feature_window_begin({"Setup guide", 620, 640, 60, 80}, st.open)) {
    if (pending) ImGui::TextWrapped("%s", pending->c_str());
    ImGui::TextDisabled("Everything here is optional.");
    ImGui::Spacing();
    for (size_t i = 0; i < steps.size(); ++i) {
      const SetupStep& s = steps[i];
      ImGui::PushID(int(i));
      ImGui::TextColored(s.done ? ImVec4(0.3f, 0.8f, 0.5f, 1) : ImVec4(0.6f, 0.6f, 0.65f, 1), s.done ? "[x]" : "[ ]");
      ImGui::SameLine();
      ImGui::TextWrapped("%s", s.text.c_str());
      if (!s.command.empty()) {
        ImGui::Indent(28);
        if (ImGui::SmallButton(s.button.c_str())) command = s.command;
        ImGui::Unindent(28);
      }
      ImGui::Spacing();
      ImGui::PopID();
    }
  }
  feature_window_end();
  return command;
}

}  // namespace qx::app::windows
