#pragma once
// A practice App over the starter layout with the toolkit faked (an ImGui context
// without a renderer), its data folder on tmpfs where there is one, the practice
// market on its virtual clock (as fast as the engine takes it), for benchmarks of
// the App's own costs.
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/start/boot.hpp"
#include "app_no_window.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::bench {

inline std::filesystem::path scratch_folder(const std::string& name) {
  // tmpfs where there is one: the exit hook's writes then cost what the program's own work costs.
  const std::filesystem::path base =
      std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::filesystem::path p = base / ("qx-app-bench-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// A practice App over the starter layout, its panels built on a running engine.
struct HeadlessRun {
  std::filesystem::path dir;
  qx::gui::test::HeadlessImGui imgui{1280, 800};
  NoWindow tk;
  std::unique_ptr<qx::app::App> app;

  // `held`: the market goes ten simulated seconds at a time, each once the engine has
  // applied the last and the shown panels have read it (the App opens each stretch), so
  // the panels see every column and trade a real session would show them.
  explicit HeadlessRun(const std::string& name, uint64_t max_steps = 0, bool held = false) : dir(scratch_folder(name)) {
    qx::app::StartOptions o;
    o.practice = true;
    qx::app::BootHooks h;
    h.tuning.virtual_clock = true;   // the market runs as fast as the engine takes it
    h.tuning.max_steps = max_steps;  // 0: no end
    if (held) h.tuning.start_gate = std::make_shared<qx::feed::SyntheticStartGate>();
    h.news_offline = true;
    h.symbol_catalog = false;  // nor the venues' symbol lists
    app = std::make_unique<qx::app::App>(tk, o, qx::app::app_boot(o, dir.string(), h));
  }
  ~HeadlessRun() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  void frame() {
    ImGui::NewFrame();
    ++tk.frames;
    app->before_frame(tk);
    app->update(tk);
    ImGui::EndFrame();
  }
  bool ready() const {
    if (!app->connection || !app->connection->live) return false;
    for (const auto& [id, slot] : app->panels)
      if (!slot.host) return false;
    return !app->panels.empty();
  }
  bool settle() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      frame();
      if (ready()) {
        for (int i = 0; i < 200; ++i) frame();
        return true;
      }
    }
    return false;
  }
};

}  // namespace qx::bench
