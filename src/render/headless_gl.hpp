#pragma once
// A headless OpenGL 4.5 core context on EGL's surfaceless platform, for
// renderer tests and benchmarks. It counts every error the driver reports
// through the debug callback.
#include <expected>
#include <memory>
#include <string>

namespace qx::render {

class HeadlessGl {
 public:
  // Makes a debug context current on this thread; the error names what is missing.
  static std::expected<std::unique_ptr<HeadlessGl>, std::string> create();
  ~HeadlessGl();
  // Errors reported by the debug callback so far.
  int errors() const;
  // The GL_RENDERER string.
  std::string renderer() const;

  struct Impl;

 private:
  explicit HeadlessGl(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::render
