#pragma once
// The command line of the program: the options a start accepts, and the stop
// (message and exit code 2) for anything it does not.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qx::app {

enum class GpuBackend : uint8_t { Dx12 = 0, Vulkan = 1 };
enum class PresentChoice : uint8_t { Vsync = 0, Mailbox = 1, Immediate = 2 };

// The parsed command line; one per process, copied into every window run.
struct StartOptions {
  std::optional<std::string> data_dir;
  std::optional<std::string> layout_file;
  bool practice = false;
  bool fund_off = false;
  bool usage_notice = false;
  GpuBackend gpu = GpuBackend::Dx12;
  std::optional<PresentChoice> present;
  std::optional<std::array<float, 2>> size;  // width, height in logical points
  bool ui_preview_minimal = false;
  bool ui_preview_classic = false;
  friend bool operator==(const StartOptions&, const StartOptions&) = default;
};

// Exit code of every command-line stop, the help request included: the start ends
// before anything is created.
inline constexpr int kExitStop = 2;

// A start that ends before anything is created: the text for standard error and the
// process's exit code.
struct StartStop {
  std::string message;
  int exit_code = kExitStop;
};

inline constexpr std::string_view kUsageLine =
    "usage: Ostrevo [--data-dir DIR] [--layout FILE] [--practice] [--gpu dx12|vulkan] "
    "[--present vsync|mailbox|immediate] [--size WxH] [--fund-off] [--usage-notice]";

// Reads the argument list (program name excluded).
std::variant<StartOptions, StartStop> parse_start_options(std::span<const std::string> args);

// The argument as a double-quoted string with backslash escapes, as the
// "unknown argument" message writes it.
std::string quote_argument(std::string_view arg);

// Variables through which a GPU driver, layer or loader from outside could be
// brought into the process: Mesa's and GLVND's loader variables and the Vulkan
// loader's. GALLIUM_DRIVER and LP_NUM_THREADS stay (tests choose the software
// renderer with them).
inline constexpr std::string_view kLoaderVariables[] = {
    "LIBGL_DRIVERS_PATH",
    "__GLX_VENDOR_LIBRARY_NAME",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "MESA_LOADER_DRIVER_OVERRIDE",
    "GBM_BACKENDS_PATH",
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "VK_ADD_DRIVER_FILES",
    "VK_INSTANCE_LAYERS",
    "VK_LOADER_LAYERS_ENABLE",
};
// Removes each of them that is set (also when empty). Before any thread starts.
void remove_loader_variables();

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace qx::app
