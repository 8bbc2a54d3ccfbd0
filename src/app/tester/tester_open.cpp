#include "app/tester/tester_open.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/start/crash_log.hpp"
#include "core/json.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {

std::string runs_folder(const std::string& data_folder) {
  const std::filesystem::path parent = (std::filesystem::path(data_folder) / "strategies").parent_path();
  if (parent.empty()) return "runs";
  return (parent / "runs").string();
}

std::string tester_cards_folder(const shell::SettingsStore& settings, const std::string& data_folder,
                                bool& from_setting) {
  if (auto v = shell::settings_get_value(settings, "tester.cards_dir"); v && v->is_string() && !v->s.empty()) {
    from_setting = true;
    return v->s;
  }
  from_setting = false;
  return (std::filesystem::path(data_folder) / "cards").string();
}

std::optional<std::vector<shell::KeyBinding>> tester_key_bindings(const shell::SettingsStore& settings) {
  auto v = shell::settings_get_value(settings, "tester.keys");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& text = v->s;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t pos = 0;
  while (pos < text.size() && white(text[pos])) ++pos;
  auto value = core::json_parse_value(text, pos, 0);
  if (!value) return std::nullopt;
  while (pos < text.size() && white(text[pos])) ++pos;
  if (pos != text.size()) return std::nullopt;
  auto bindings = shell::keymap_from_json(*value);
  if (!bindings) return std::nullopt;
  return std::move(*bindings);
}

struct SwitchLog::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> path;
  std::deque<std::string> queue;
  size_t capacity = 0;
  uint64_t dropped = 0;
  uint64_t written = 0;
  bool stop = false;
  bool hold = false;
  bool started = false;
  std::thread writer;
};

SwitchLog::SwitchLog(size_t capacity) : shared_(std::make_shared<Shared>()) {
  shared_->capacity = capacity;
}

SwitchLog::~SwitchLog() {
  {
    std::lock_guard g(shared_->mu);
    shared_->stop = true;
    shared_->hold = false;
  }
  shared_->cv.notify_all();
  if (shared_->writer.joinable()) shared_->writer.join();
}

void SwitchLog::set_path(std::optional<std::string> path) {
  std::lock_guard g(shared_->mu);
  shared_->path = std::move(path);
}

uint64_t SwitchLog::dropped() const {
  std::lock_guard g(shared_->mu);
  return shared_->dropped;
}
uint64_t SwitchLog::written() const {
  std::lock_guard g(shared_->mu);
  return shared_->written;
}

void SwitchLog::hold_writer(bool hold) {
  {
    std::lock_guard g(shared_->mu);
    shared_->hold = hold;
  }
  shared_->cv.notify_all();
}

void SwitchLog::line(std::string_view text, int64_t wall_ms) {
  std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
  std::unique_lock g(shared_->mu);
  if (!shared_->path) return;
  if (!shared_->started) {
    shared_->started = true;
    std::shared_ptr<Shared> s = shared_;
    shared_->writer = spawn_named("qx-switch-log", [s] {
      std::unique_lock lock(s->mu);
      for (;;) {
        s->cv.wait(lock, [&] { return s->stop || (!s->hold && !s->queue.empty()); });
        if (s->queue.empty() && s->stop) return;
        if (s->hold) continue;
        std::deque<std::string> batch;
        batch.swap(s->queue);
        const std::optional<std::string> path = s->path;
        lock.unlock();
        if (path)
          if (std::FILE* f = std::fopen(path->c_str(), "ab")) {
            for (const std::string& l : batch) std::fwrite(l.data(), 1, l.size(), f);
            std::fclose(f);
          }
        lock.lock();
        s->written += batch.size();
      }
    });
  }
  if (shared_->queue.size() >= shared_->capacity) {
    ++shared_->dropped;
    return;
  }
  shared_->queue.push_back(std::to_string(wall_ms) + " " + std::string(text) + "\n");
  g.unlock();
  shared_->cv.notify_one();
}

SwitchLog& switch_log() {
  static SwitchLog log;
  return log;
}

void switch_log_line(std::string_view text) {
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  switch_log().line(text, ms);
}

}  // namespace qx::app
