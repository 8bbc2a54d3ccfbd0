#pragma once
// Pictures of real scenes drawn through the renderer, written as PNGs for a
// person to look at. Every shot of a test run goes into one folder
// (QX_SHOT_DIR, else the test's temporary folder) and, when the run ends, into
// one contact sheet there, in the order the shots were taken.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qx::render::shots {

std::filesystem::path shot_dir();
// Writes a w x h RGBA picture as <shot_dir>/<name>.png and adds it to the sheet; its path.
std::string write_shot(const std::string& name, int w, int h, const uint8_t* rgba);

}  // namespace qx::render::shots
