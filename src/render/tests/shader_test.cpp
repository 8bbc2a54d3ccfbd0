// Every shader, in the exact form the renderer compiles it, passes glslangValidator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/shader_sources.hpp"

namespace qx::render {
namespace {

// Writes 24 files, twelve shaders with LINEAR_OUT set to 0 and to 1, and passes them to one
// command, so a single exit status stands for the whole set and the log tells which file failed.
TEST(Shaders, ValidateWithGlslang) {
  // ASSERT ends the test here, so a missing tool is reported as such and not as broken shaders.
  ASSERT_EQ(std::system("glslangValidator --version > /dev/null 2>&1"), 0)
      << "glslangValidator is missing: install the Debian package glslang-tools";
  struct S {
    const char* name;
    // The validator picks the shader stage from the file extension, so this must be vert, frag or
    // comp.
    const char* ext;
    std::string_view body;
  };
  const S list[] = {{"vs_quad", "vert", shaders::vs_quad_vert},     {"fs_quad", "frag", shaders::fs_quad_frag},
                    {"vs_line", "vert", shaders::vs_line_vert},     {"fs_line", "frag", shaders::fs_line_frag},
                    {"vs_comp", "vert", shaders::vs_comp_vert},     {"fs_comp", "frag", shaders::fs_comp_frag},
                    {"cs_layout", "comp", shaders::cs_layout_comp}, {"vs_text", "vert", shaders::vs_text_vert},
                    {"fs_text", "frag", shaders::fs_text_frag},     {"vs_layer", "vert", shaders::vs_layer_vert},
                    {"fs_layer", "frag", shaders::fs_layer_frag},   {"fs_image", "frag", shaders::fs_image_frag}};
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("qx_shaders_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // One validator run over every stage in both output variants.
  std::string files;
  for (const S& s : list) {
    for (int linear = 0; linear < 2; ++linear) {
      auto path = dir / (std::string(s.name) + "_" + std::to_string(linear) + "." + s.ext);
      // GLSL wants #version before anything else, and the define must precede the common code that
      // may test it. The stream is a temporary, so the file is flushed and closed at the end of
      // this statement, before the validator reads it.
      std::ofstream(path) << "#version 450 core\n#define LINEAR_OUT " << linear << "\n"
                          << shaders::common_glsl << s.body;
      files += " " + path.string();
    }
  }
  const std::string log = (dir / "glslang.log").string();
  std::string cmd = "glslangValidator" + files + " > " + log + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "see " << log;
}

}  // namespace
}  // namespace qx::render
