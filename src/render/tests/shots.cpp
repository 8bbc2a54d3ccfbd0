// The shot folder and the run's one contact sheet (ImageMagick's montage).
#include "shots.hpp"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qx::render::shots {
namespace {

// The list is a local static, built on first use, so it does not depend on the order of static
// initialisation between files. Its order is the order of the pictures on the sheet.
std::vector<std::string>& written() {
  static std::vector<std::string> w;
  return w;
}

class ContactSheet : public ::testing::Environment {
 public:
  void TearDown() override {
    // A run that took no shots ends here and does not need montage to be installed.
    if (written().empty()) return;
    ASSERT_EQ(std::system("command -v montage > /dev/null"), 0)
        << "montage is missing: install the Debian package imagemagick";
    const std::string sheet = (shot_dir() / "contact_sheet.png").string();
    // Each picture is labelled with its name, in one of our own fonts (montage's default needs Ghostscript's).
    std::string cmd = "montage -geometry +6+6 -background '#404040'";
    // ImageMagick applies settings to the pictures named after them, so the font and label options
    // must go in before the file names. Without QX_SOURCE_DIR they are left out.
    if (const char* src = std::getenv("QX_SOURCE_DIR"))
      cmd += std::string(" -font '") + src + "/src/render/fonts/DMSans.ttf' -label '%t' -fill '#E0E0E0'";
    for (const std::string& w : written()) cmd += " '" + w + "'";
    cmd += " '" + sheet + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "montage failed";
    std::printf("contact sheet of %zu shots: %s\n", written().size(), sheet.c_str());
  }
};

// Registering during static initialisation puts the environment in place before main runs the
// tests. GoogleTest owns the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kSheet = ::testing::AddGlobalTestEnvironment(new ContactSheet);

}  // namespace

// A QX_SHOT_DIR that is set but empty counts as unset. The folder is created on each call, so
// callers can write into it at once.
std::filesystem::path shot_dir() {
  const char* d = std::getenv("QX_SHOT_DIR");
  std::filesystem::path dir =
      d && *d ? std::filesystem::path(d) : std::filesystem::path(::testing::TempDir()) / "shots";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string write_shot(const std::string& name, int w, int h, const uint8_t* rgba) {
  const std::string path = (shot_dir() / (name + ".png")).string();
  // The last argument is the row stride in bytes: rows must be tightly packed, four bytes a pixel.
  EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba, w * 4), 0) << path;
  written().push_back(path);
  return path;
}

}  // namespace qx::render::shots
