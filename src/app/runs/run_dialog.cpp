/*
 * Keeps the run dialog's edits apart from the tester's next-run record: opening copies the record
 * into the dialog state, edits and loaded files change that copy alone, and an accepted OK writes
 * it back through tester_apply_run_inputs. The file chooser runs on its own thread and hands its
 * path over through a one-shot channel that run_dialog_poll_load checks without blocking. The
 * remaining functions are stateless: they group, check and format inputs, turn typed names into
 * file names, and read and write the inputs files in the `sets` folder, where the file name alone
 * tells last inputs, presets and plain files apart.
 */
#include "app/runs/run_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "app/runs/run_prepare.hpp"
#include "app/runs/text.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {


// Bytes outside A to Z stay as they are, so UTF-8 text survives, but its non-ASCII letters match
// in a search only in the same case.
std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// False when the value is missing, and false for NaN, which equals nothing. Either therefore
// counts as a change from the default.
bool value_is_default(const InputEntry& e, const std::vector<double>& values) {
  return e.index < values.size() && values[e.index] == e.default_value;
}

}  // namespace

std::expected<void, std::string> tester_apply_run_inputs(bool run_going, NextRunInputs& next, InputsForm inputs,
                                                         RunCommonValues common, uint32_t candle_seconds) {
  // Tested before the first assignment, so a refusal leaves the whole record untouched.
  if (run_going) return std::unexpected(std::string(kRunGoingInputsRefusal));
  next.inputs = std::move(inputs);
  next.common = common;
  next.candle_seconds = std::clamp<uint32_t>(candle_seconds, 1, 86400);
  return {};
}

void run_dialog_open(RunDialogState& s, const NextRunInputs& next, std::string strategy_path) {
  s.edited_inputs = next.inputs;
  s.common = next.common;
  s.candle_seconds = next.candle_seconds;
  s.strategy_path = std::move(strategy_path);
  // The selection and the search belong to the inputs shown before; a kept position could name a
  // different input of the new strategy.
  s.selected_input.reset();
  s.input_search.clear();
  s.name_column_width = 250;
  s.message.clear();
  s.open = true;
}

bool run_dialog_poll_load(RunDialogState& s) {
  if (!s.load_reply) return false;
  std::optional<std::string> path;
  // After this line the answer is settled: path holds the chosen file, or stays empty when the
  // sender went away without sending. The receiver is dropped before the file is loaded, so one
  // answer is handled once and the next call returns false.
  if (s.load_reply->poll(path) == OneShotState::Waiting) return false;
  s.load_reply.reset();
  if (path) s.message = load_inputs_file(s.edited_inputs, *path).text;
  return true;
}

// `choose` runs on the new thread, so it must not touch the dialog state; the thread uses nothing
// but its own captures. It is detached because nobody waits for it: the result arrives through the
// channel or, after a cancel, the sender is destroyed unsent.
bool run_dialog_start_load(RunDialogState& s, std::function<std::optional<std::string>()> choose) {
  auto [tx, rx] = one_shot<std::string>();
  // The lambda's call operator is const, so a sender captured by value would be const inside it;
  // through the pointer it can still be changed.
  auto sender = std::make_shared<OneShotSender<std::string>>(std::move(tx));
  try {
    std::thread([sender, choose = std::move(choose)] {
      platform::set_current_thread_name("qx-set-dialog");
      // An exception that left the thread function would end the whole program through
      // std::terminate.
      try {
        if (auto path = choose()) sender->send(std::move(*path));
      } catch (...) {
        // The dialog failed: the sender goes unsent and the frame forgets the choice.
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  s.load_reply = std::move(rx);  // the older dialog's answer, if any, now goes nowhere
  return true;
}

std::optional<std::string> run_dialog_answer(RunDialogState& s, const RunDialogPress& press, bool run_going,
                                             NextRunInputs& next, const std::optional<std::string>& strategies_folder) {
  // OK is looked at first and returns on both of its paths, so a cancel or close pressed in the
  // same frame has no effect beside it, even when the OK is refused.
  if (press.ok) {
    auto applied = tester_apply_run_inputs(run_going, next, s.edited_inputs, s.common, s.candle_seconds);
    if (!applied) {
      s.message = applied.error();
      return std::nullopt;
    }
    // Runs after the apply, so the file holds what the tester accepted. Only the strategy's file
    // name is passed on: "x/foo.cpp" ends up in "_last_foo.set".
    if (strategies_folder && s.strategy_path)
      (void)save_last_inputs(next.inputs, *strategies_folder, fs::path(*s.strategy_path).filename().string());
    s.open = false;
    return std::string("Inputs set for the next Start.");
  }
  if (press.cancel || press.closed) s.open = false;
  return std::nullopt;
}

std::string input_group_title(const InputEntry& e) {
  if (!e.group.empty()) return e.group;
  struct Row {
    std::initializer_list<std::string_view> prefixes;
    std::string_view title;
  };
  // The prefixes are in lower case because the name is lower-cased before the test. No prefix here
  // is the beginning of another, so the order of rows does not matter now; it would once a shorter
  // one such as "st" were added, since the first match wins. Only the start of a name counts:
  // "TP_1" goes to "Targets", "my_stop" to "General".
  static const Row kRows[] = {
      {{"stop", "sl_"}, "Stop"},
      {{"trail"}, "Trailing stop"},
      {{"be_", "breakeven"}, "Breakeven"},
      {{"t1", "t2", "t3", "target", "tp_"}, "Targets"},
      {{"fib", "entry", "lvl"}, "Entry levels"},
      {{"rev", "arm", "noise", "nest", "margin", "degree", "lookback"}, "Noise and swings"},
      {{"size", "risk", "lots", "order_size", "max_pos", "max_qty", "base_size"}, "Size"},
      {{"win_", "time_", "session", "et_", "frame"}, "Session"},
      {{"side", "dir", "allow"}, "Direction"},
  };
  const std::string name = ascii_lower(e.name);
  if (name.size() > 1)
    for (const Row& r : kRows)
      for (std::string_view p : r.prefixes)
        if (name.starts_with(p)) return std::string(r.title);
  return "General";
}

std::optional<std::string> input_value_problem(const InputEntry& e, double value) {
  // Must come first: NaN compares false with both bounds and would pass the two tests below. The
  // bounds themselves are allowed values.
  if (!std::isfinite(value)) return e.label + " is not a number";
  if (e.min && value < *e.min) return e.label + " must be at least " + input_number_text(*e.min);
  if (e.max && value > *e.max) return e.label + " must be at most " + input_number_text(*e.max);
  return std::nullopt;
}

std::vector<InputGroup> input_groups(const std::vector<InputEntry>& entries, std::string_view search) {
  const std::string term = ascii_lower(core::trim_unicode_white(search));
  std::vector<InputGroup> groups;
  // Members are positions in the full entry list, not among the matches, so they stay right while
  // a search hides rows. They are also not InputEntry::index, which points into the values.
  for (uint64_t i = 0; i < entries.size(); ++i) {
    const InputEntry& e = entries[i];
    if (!term.empty() && ascii_lower(e.name).find(term) == std::string::npos &&
        ascii_lower(e.label).find(term) == std::string::npos)
      continue;
    std::string title = input_group_title(e);
    // Groups are matched by title text, so an input that declares the group "Stop" joins those
    // placed there by their prefix. New titles go at the end, which keeps the order of first
    // appearance.
    auto g = std::find_if(groups.begin(), groups.end(), [&](const InputGroup& x) { return x.title == title; });
    if (g == groups.end())
      groups.push_back(InputGroup{std::move(title), {i}});
    else
      g->members.push_back(i);
  }
  return groups;
}

std::string input_detail_line(const InputEntry& e) {
  std::string parts = "name " + e.name;
  // A range is shown only when both bounds exist; a single bound is left out. An input with both
  // could read "Stop distance   (name stop_pts, range 1 to 50, default 10)".
  if (e.min && e.max) parts += ", range " + input_number_text(*e.min) + " to " + input_number_text(*e.max);
  parts += ", default " + input_value_text(e, e.default_value);
  return (e.help.empty() ? e.label : e.help) + "   (" + parts + ")";
}

// Goes in declaration order and stops at the first problem. An entry without a value is passed
// over.
std::optional<std::string> first_input_problem(const InputsForm& form) {
  for (const InputEntry& e : form.entries)
    if (e.index < form.values.size())
      if (auto p = input_value_problem(e, form.values[e.index])) return p;
  return std::nullopt;
}

std::string_view input_kind_tag(InputKind kind) {
  switch (kind) {
    case InputKind::Number:
      return "123";
    case InputKind::Bool:
      return "y/n";
    case InputKind::Choice:
      return "abc";
    case InputKind::Duration:
      return "time";
    case InputKind::Source:
      return "src";
    case InputKind::Color:
      return "rgb";
  }
  // Reached only by a value that is none of the enumerators, which a cast from a number can
  // produce; it is tagged like a number.
  return "123";
}

double input_step(const InputEntry& e) {
  if (e.step && *e.step > 0) return *e.step;
  const auto whole = [](double v) { return std::isfinite(v) && std::trunc(v) == v; };
  // Both the default and the min must be whole for a step of 1: default 2 with min 0 gives 1, but
  // default 2 with min 0.5 gives 0.1.
  return whole(e.default_value) && (!e.min || whole(*e.min)) ? 1.0 : 0.1;
}

uint64_t input_whole_value(double v) {
  // Written as a negation so that NaN, for which v > 0 is false, is caught as well.
  if (!(v > 0)) return 0;
  // As a double this literal is 2^64. Converting a value that large to uint64_t is undefined, so
  // it has to be caught before the cast.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(v);
}

std::string color_hex_text(double v) {
  // Eight digits and the terminating zero. The mask below keeps the low 32 bits, so the text never
  // needs more: 255 gives "000000FF".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", unsigned(input_whole_value(v) & 0xFFFFFFFFu));
  return buf;
}

std::optional<uint32_t> parse_color_hex(std::string_view text) {
  text = core::trim_unicode_white(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + uint64_t(d);
    // Checked after every digit, which keeps v below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is. The value is limited, not the digit
    // count: leading zeros pass, while "100000000" is refused at its ninth digit.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

std::string clean_preset_name(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  std::string out;
  size_t count = 0;
  // Counts characters, not bytes. Each one adds exactly one ASCII byte to the result, so the
  // result is at most 60 bytes and can later be cut anywhere without splitting a character.
  for (size_t i = 0; i < t.size() && count < 60; ++count) {
    const auto [cp, len] = detail::utf8_char_at(t, i);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == ' ' ||
                      cp == '-' || cp == '.' || cp == '_';
    out.push_back(keep ? char(cp) : '_');
    i += len;
  }
  // Done after the cut, so a dot or blank that the cut left at the end goes too. "a/b:c." becomes
  // "a_b_c"; a name of dots and blanks alone becomes empty, which callers must handle.
  const size_t a = out.find_first_not_of(". ");
  if (a == std::string::npos) return {};
  const size_t b = out.find_last_not_of(". ");
  return out.substr(a, b - a + 1);
}

std::string preset_stem(std::string_view path) {
  // The last component of the path as written: separators and "." components at its
  // end name no file of their own ("sets/a.set/" and "sets/a.set/." end in a.set).
  std::string_view last = path;
  while (true) {
    // The size tests leave at least one character, so "/" stays "/" and the loop ends.
    if (last.size() > 1 && last.back() == '/')
      last.remove_suffix(1);
    else if (last.size() > 1 && last.ends_with("/."))
      last.remove_suffix(2);
    else
      break;
  }
  const fs::path p{std::string(last)};
  const fs::path name = p.filename();
  const std::string n = name.string();
  // Without a usable file name the whole path is cleaned instead: "/" gives "_" and "a/.." gives
  // "a_". This is the only branch that cleans; the others return the name's characters unchanged.
  if (n.empty() || n == "." || n == "..") return clean_preset_name(path);
  // Only the last extension goes: "a.b.set" gives "a.b". A name such as ".set" is kept whole, as
  // cutting it would leave nothing.
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return n;
  return n.substr(0, dot);
}

std::string last_inputs_path(const std::string& strategies_folder, std::string_view name) {
  return (fs::path(strategies_folder) / "sets" / ("_last_" + preset_stem(name) + ".set")).string();
}

// Compares values only, so a sweep range on its own is no difference. A form without entries has
// none either.
bool inputs_differ_from_defaults(const InputsForm& form) {
  return std::any_of(form.entries.begin(), form.entries.end(),
                     [&](const InputEntry& e) { return !value_is_default(e, form.values); });
}

std::expected<void, std::string> save_last_inputs(const InputsForm& form, const std::string& strategies_folder,
                                                  std::string_view name) {
  const std::string path = last_inputs_path(strategies_folder, name);
  // With everything at its default the file is removed rather than left alone, since an old one
  // would still hold the earlier values.
  if (!inputs_differ_from_defaults(form)) {
    std::error_code ec;
    fs::remove(path, ec);  // a missing file is no error
    return {};
  }
  std::error_code ec;
  // The error code is not looked at here: if the folder cannot be made, the write below fails and
  // reports it.
  fs::create_directories(fs::path(strategies_folder) / "sets", ec);
  if (auto w = shell::write_file_atomic(path, inputs_to_set_text(form)); !w)
    return std::unexpected(shell::shell_error_text(w.error()));
  return {};
}

std::vector<SetFileEntry> list_set_files(const std::string& strategies_folder) {
  std::vector<SetFileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(strategies_folder) / "sets", ec);
  // Uses the error-code forms, so nothing is thrown for a missing folder; the loop then simply
  // does not run. An error halfway ends the listing and keeps the files found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    // The dot and three letters make the 4. A file named just ".set" has no stem and is skipped.
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) continue;
    if (ascii_lower(std::string_view(name).substr(dot + 1)) != "set") continue;
    std::string stem;
    for (size_t i = 0; i < dot;) {  // invalid bytes shown as the replacement character
      const auto [cp, len] = detail::utf8_char_at(name, i);
      // The length tells the two cases apart: a genuine U+FFFD in the name takes three bytes, an
      // invalid byte only one. The path below keeps the original bytes, so the file can still be
      // opened.
      if (cp == 0xFFFD && len == 1)
        stem += "\xEF\xBF\xBD";
      else
        stem.append(name, i, len);
      i += len;
    }
    out.push_back({std::move(stem), it->path().string()});
  }
  // Directory order is unspecified. The path settles equal stems, such as "a.SET" and "a.set".
  std::sort(out.begin(), out.end(), [](const SetFileEntry& a, const SetFileEntry& b) {
    return std::tie(a.stem, a.path) < std::tie(b.stem, b.path);
  });
  return out;
}

std::vector<SetFileEntry> loadable_set_files(const std::string& strategies_folder) {
  std::vector<SetFileEntry> all = list_set_files(strategies_folder);
  // The name is the only mark: "_last_" at the start, or "__" anywhere in the stem, hides a file
  // from this list.
  std::erase_if(all, [](const SetFileEntry& e) {
    return e.stem.starts_with("_last_") || e.stem.find("__") != std::string::npos;
  });
  return all;
}

std::string preset_prefix(std::string_view strategy_path) {
  // The writer cleans the whole name again and cuts it to 60 characters: with the
  // stem at most 40 safe characters every preset keeps a listable prefix and room
  // for its own name.
  std::string stem = clean_preset_name(preset_stem(strategy_path));
  if (stem.size() > 40) stem.resize(40);
  // At most 42 characters, which leaves 18 of the 60 for the preset's name. Strategies whose
  // cleaned stems agree in their first 40 characters share one prefix and so see the same presets.
  return stem + "__";
}

std::vector<SetFileEntry> strategy_presets(const std::string& strategies_folder, std::string_view strategy_path) {
  const std::string prefix = preset_prefix(strategy_path);
  std::vector<SetFileEntry> out;
  // The "__" that ends the prefix keeps strategy "foo" from picking up "foobar__x". "foo__fast" is
  // listed as "fast", with its full path kept for loading.
  for (SetFileEntry& e : list_set_files(strategies_folder))
    if (e.stem.starts_with(prefix)) out.push_back({e.stem.substr(prefix.size()), std::move(e.path)});
  std::sort(out.begin(), out.end(), [](const SetFileEntry& a, const SetFileEntry& b) {
    return std::tie(a.stem, a.path) < std::tie(b.stem, b.path);
  });
  return out;
}

std::expected<std::string, std::string> write_set_file(const InputsForm& form, const std::string& strategies_folder,
                                                       std::string_view name) {
  const std::string n = clean_preset_name(name);
  // An empty name would give the file ".set", which list_set_files skips.
  if (n.empty()) return std::unexpected(std::string("give the file a name"));
  std::error_code ec;
  fs::create_directories(fs::path(strategies_folder) / "sets", ec);
  if (ec) return std::unexpected(ec.message());
  // Different typed names can meet in one file: "a/b" and "a:b" both become "a_b.set", and the
  // later write replaces the earlier.
  const std::string path = (fs::path(strategies_folder) / "sets" / (n + ".set")).string();
  if (auto w = shell::write_file_atomic(path, inputs_to_set_text(form)); !w)
    return std::unexpected(shell::shell_error_text(w.error()));
  return path;
}

std::string save_preset(const InputsForm& form, const std::optional<std::string>& strategies_folder,
                        std::string_view strategy_path, std::string_view preset_name) {
  if (!strategies_folder) return "The Strategies folder is not ready";
  // The name is cleaned and tested before the prefix is added; afterwards the joined name would no
  // longer be empty and write_set_file could not notice the missing part.
  const std::string p = clean_preset_name(preset_name);
  if (p.empty()) return "give the preset a name";
  auto written = write_set_file(form, *strategies_folder, preset_prefix(strategy_path) + p);
  if (!written) return written.error();
  return "Preset " + p + " saved";
}

std::string run_dialog_instrument_text(const std::optional<std::pair<uint8_t, std::string>>& chosen) {
  if (!chosen) return "nothing recorded yet";
  return std::string(venue_name(chosen->first)) + ":" + chosen->second;
}

std::string_view direction_text(uint8_t direction) {
  switch (direction) {
    case 1:
      return "long only";
    case 2:
      return "short only";
    case 3:
      return "long and short";
    default:
      return "as the strategy says";
  }
}

std::optional<std::string> strategy_leading_comment(std::string_view source) {
  std::vector<std::string> kept;
  bool started = false;
  size_t pos = 0;
  // The 60 lines include blank and skipped ones. With empty source the body still runs once, finds
  // an empty last line and leaves the loop.
  for (int n = 0; n < 60 && pos <= source.size(); ++n) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(pos, end - pos);
    const bool last = end == source.size();
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode_white(line);
    if (line.empty()) {
      // A blank line ends the comment only once a line has been kept. "// card.x", blank, "//
      // Alpha", "// Beta", blank, "// Gamma" gives "Alpha" and "Beta".
      if (started) break;
      if (last) break;
      continue;
    }
    if (line.size() == 1 || !line.starts_with("//")) break;
    std::string_view text = core::trim_unicode_white(line.substr(2));
    // A card line is no comment line: a blank line after it, before the first kept
    // line, is still skipped.
    if (text.starts_with("card.") || text.starts_with("HOME-STRATE")) {
      if (last) break;
      continue;
    }
    started = true;
    kept.emplace_back(text);
    if (last) break;
  }
  // No kept line means no value; a single bare "//" gives a value that is an empty string.
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + kept[i];
  return out;
}

}  // namespace qx::app
