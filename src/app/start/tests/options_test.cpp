// The command line: every accepted form and every stop, with its exact text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/start/options.hpp"

namespace qx::app {
namespace {

// Takes the list by value so a test can pass braces directly. The result holds either the options
// or the stop, and the two helpers below unpack one side each.
std::variant<StartOptions, StartStop> parse(std::vector<std::string> a) {
  return parse_start_options(a);
}

// An accepted command line gives the text "<no stop>", so a case that should have stopped fails on
// a readable comparison instead of on a null pointer.
std::string stop_of(std::vector<std::string> a) {
  auto r = parse(std::move(a));
  auto* s = std::get_if<StartStop>(&r);
  return s ? s->message : "<no stop>";
}

// For command lines that must be accepted. The streamed message is evaluated only when the
// expectation fails, which matters because std::get<StartStop> would throw on a result that holds
// options.
StartOptions options_of(std::vector<std::string> a) {
  auto r = parse(std::move(a));
  EXPECT_TRUE(std::holds_alternative<StartOptions>(r)) << std::get<StartStop>(r).message;
  // EXPECT_TRUE does not end the test, so a stop still has to return something: default options,
  // against which the caller's own checks then run.
  return std::holds_alternative<StartOptions>(r) ? std::get<StartOptions>(r) : StartOptions{};
}

const std::string kUsage(kUsageLine);

// Each row gives the arguments and the whole expected text. Syntax and range are separate stops
// for --size: "x720" is not WxH, while "nanx300" reads as a number pair and fails the range
// instead. The rows 199x720 and 1280x149 sit one below the smallest accepted width and height.
// "--practice" takes no value, so "bogus" after it is judged as an argument of its own.
TEST(StartOptions, Stops) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-h"}, kUsage},
      {{"--help"}, kUsage},
      {{"--practice", "--size", "1280x720", "--help"}, kUsage},
      {{"--help", "--bogus"}, kUsage},
      {{"--data-dir"}, "--data-dir needs a folder"},
      {{"--layout"}, "--layout needs a file"},
      {{"--gpu"}, "--gpu needs dx12 or vulkan"},
      {{"--gpu", "DX12"}, "--gpu needs dx12 or vulkan"},
      {{"--gpu", "metal"}, "--gpu needs dx12 or vulkan"},
      {{"--present"}, "--present needs vsync, mailbox or immediate"},
      {{"--present", "Vsync"}, "--present needs vsync, mailbox or immediate"},
      {{"--size"}, "--size needs WxH"},
      {{"--size", "1280*720"}, "--size needs WxH"},
      {{"--size", "1280x720x5"}, "--size needs WxH"},
      {{"--size", "x720"}, "--size needs WxH"},
      {{"--size", " 1280x720"}, "--size needs WxH"},
      {{"--size", "199x720"}, "--size out of range"},
      {{"--size", "1280x16385"}, "--size out of range"},
      {{"--size", "1280x149"}, "--size out of range"},
      {{"--size", "nanx300"}, "--size out of range"},
      {{"--size", "infx300"}, "--size out of range"},
      {{"--ui-preview"}, "--ui-preview needs minimal or classic"},
      {{"--ui-preview", "full"}, "--ui-preview needs minimal or classic"},
      {{"--practice", "bogus"}, "unknown argument \"bogus\"\n" + kUsage},
      {{"-practice"}, "unknown argument \"-practice\"\n" + kUsage},
      {{"--PRACTICE"}, "unknown argument \"--PRACTICE\"\n" + kUsage},
      {{"a\"b\\c"}, "unknown argument \"a\\\"b\\\\c\"\n" + kUsage},
      {{"tab\there\r\n"}, "unknown argument \"tab\\there\\r\\n\"\n" + kUsage},
      {{std::string("esc\x1b")}, "unknown argument \"esc\\u{1b}\"\n" + kUsage},
      {{""}, "unknown argument \"\"\n" + kUsage},
      // C1 controls (CSI is U+009B) and NUL are written as their codes; other letters stay.
      {{std::string("csi\xC2\x9B"
                    "2J")},
       "unknown argument \"csi\\u{9b}2J\"\n" + kUsage},
      {{std::string("nul\0x", 5)}, "unknown argument \"nul\\u{0}x\"\n" + kUsage},
      {{std::string("caf\xC3\xA9\xC2\xA0")}, "unknown argument \"caf\xC3\xA9\xC2\xA0\"\n" + kUsage},
      {{std::string("bad\x9B")}, "unknown argument \"bad\xEF\xBF\xBD\"\n" + kUsage},
      // The first problem wins; nothing after it is looked at.
      {{"--gpu", "x", "--size", "1x1"}, "--gpu needs dx12 or vulkan"},
  };
  // The arguments are printed with a failure because many rows share one message, which alone
  // would not tell them apart.
  for (const auto& c : cases) EXPECT_EQ(stop_of(c.args), c.message) << testing::PrintToString(c.args);
}

// A help request ends the start as every stop does: the usage line and exit code 2,
// whatever comes before or after it.
TEST(StartOptions, AHelpRequestEndsLikeEveryStop) {
  // Only the exit code is compared here; the texts are covered by the table above. The last row is
  // an ordinary stop, which shows that help has no code of its own.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-h"}, 2},
      {{"--help"}, 2},
      {{"--practice", "--help"}, 2},
      {{"--help", "--bogus"}, 2},
      {{"--bogus", "--help"}, 2},
      {{"--size", "1x1", "--help"}, 2},
      {{"--gpu"}, 2},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    // Points into r, so r has to stay a named local for as long as s is read.
    const auto* s = std::get_if<StartStop>(&r);
    // Fatal, unlike the other checks, because the next line dereferences s.
    ASSERT_NE(s, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(s->exit_code, c.exit_code) << testing::PrintToString(c.args);
  }
}

// Covers repeated options, options that imply another, and values that look like options.
TEST(StartOptions, AcceptedForms) {
  EXPECT_EQ(options_of({}), StartOptions{});
  // The second --data-dir replaces the first, while the two --ui-preview values add up and set
  // both flags. No --practice is given: --offline alone has to turn practice on.
  auto o = options_of({"--data-dir", "a", "--data-dir", "my data", "--layout", "", "--offline", "--fund-off",
                       "--usage-notice", "--ui-preview", "minimal", "--ui-preview", "classic"});
  EXPECT_EQ(o.data_dir, "my data");
  // An empty argument counts as a value, so this is not the "needs a file" stop.
  EXPECT_EQ(o.layout_file, "");
  EXPECT_TRUE(o.practice && o.fund_off && o.usage_notice && o.ui_preview_minimal && o.ui_preview_classic);
  // A value is always the next argument, even when it looks like an option.
  o = options_of({"--layout", "--practice"});
  EXPECT_EQ(o.layout_file, "--practice");
  EXPECT_FALSE(o.practice);
  // Taken as the folder's name, "--help" no longer asks for help and no stop results.
  EXPECT_EQ(options_of({"--data-dir", "--help"}).data_dir, "--help");
}

// Both limits are inclusive: 200x150 is the smallest size and 16384x16384 passes. Each side is
// read as a decimal number, so "1e3x7.5e2" becomes 1000 by 750, and a leading plus, a fraction and
// a capital X are accepted.
TEST(StartOptions, SizeBounds) {
  struct Case {
    const char* text;
    float w, h;
  } cases[] = {
      {"200x150", 200, 150},   {"16384x16384", 16384, 16384}, {"1e3x7.5e2", 1000, 750},
      {"1280X720", 1280, 720}, {"+640.5x400", 640.5f, 400},
  };
  for (const auto& c : cases) {
    auto o = options_of({"--size", c.text});
    // Fatal, because the two lines below read through the optional.
    ASSERT_TRUE(o.size) << c.text;
    EXPECT_EQ((*o.size)[0], c.w) << c.text;
    EXPECT_EQ((*o.size)[1], c.h) << c.text;
  }
}

// The order of the options matters. A present mode is settled against the backend known when it is
// read: "--present mailbox --gpu vulkan" still has Dx12, the default, at that moment and falls
// back to Vsync, whereas with --gpu first the same mode stays Mailbox.
TEST(StartOptions, PresentAndGpu) {
  struct Case {
    std::vector<std::string> args;
    // Empty when --present was not given, which is different from Vsync: app_run consults the
    // saved setting only in the empty case.
    std::optional<PresentChoice> present;
    GpuBackend gpu;
  } cases[] = {
      {{"--present", "fifo"}, PresentChoice::Vsync, GpuBackend::Dx12},
      {{"--present", "mailbox", "--gpu", "vulkan"}, PresentChoice::Vsync, GpuBackend::Vulkan},
      {{"--gpu", "vulkan", "--present", "mailbox"}, PresentChoice::Mailbox, GpuBackend::Vulkan},
      {{"--present", "immediate", "--gpu", "vulkan"}, PresentChoice::Immediate, GpuBackend::Vulkan},
      {{"--gpu", "dx12"}, std::nullopt, GpuBackend::Dx12},
  };
  for (const auto& c : cases) {
    auto o = options_of(c.args);
    EXPECT_EQ(o.present, c.present) << testing::PrintToString(c.args);
    EXPECT_EQ(o.gpu, c.gpu);
  }
}

// Works on the real environment of the test process. VK_LOADER_DEBUG shares its prefix with a
// removed variable and must stay, so the choice cannot be made on "VK_" alone.
TEST(ProcessEntry, LoaderVariablesGoOthersStay) {
  // Set but empty: getenv would return "" here, so the null check below proves removal even for a
  // variable without a value.
  setenv("VK_LAYER_PATH", "", 1);
  setenv("LIBGL_DRIVERS_PATH", "/tmp/evil", 1);
  setenv("VK_LOADER_DEBUG", "all", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  remove_loader_variables();
  EXPECT_EQ(std::getenv("VK_LAYER_PATH"), nullptr);
  EXPECT_EQ(std::getenv("LIBGL_DRIVERS_PATH"), nullptr);
  EXPECT_STREQ(std::getenv("VK_LOADER_DEBUG"), "all");
  EXPECT_STREQ(std::getenv("GALLIUM_DRIVER"), "llvmpipe");
}

// The rejected rows are, in order, a sequence cut short, a surrogate (U+D800), an overlong form of
// "/", a code point past U+10FFFF, and a byte that never occurs in UTF-8.
TEST(ProcessEntry, Utf8Check) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"plain", true},         {"caf\xC3\xA9", true}, {"\xF0\x9F\x93\x88", true},  {"\xC3", false},
      {"\xED\xA0\x80", false}, {"\xC0\xAF", false},   {"\xF4\x90\x80\x80", false}, {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.ok) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace qx::app
