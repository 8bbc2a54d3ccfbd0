/*
 * Sets up a current OpenGL 4.5 core debug context with no window or surface, and counts the errors
 * the driver reports through its debug callback. create() fills an Impl step by step and wraps it
 * in the object only after the last step, so a failure comes back as text instead of a
 * half-working object. The callback holds the Impl's raw address, so the Impl must stay where it
 * is while the context can still report.
 */
#include "render/headless_gl.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qx::render {

struct HeadlessGl::Impl {
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLContext ctx = EGL_NO_CONTEXT;
  std::atomic<int> errors{0};
};

namespace {

// Counts and prints only messages of type error; performance hints and other notes return at once.
void GLAPIENTRY on_debug(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* message,
                         const void* user) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  auto* impl = static_cast<HeadlessGl::Impl*>(const_cast<void*>(user));
  impl->errors.fetch_add(1);
  std::fprintf(stderr, "GL error: %s\n", message);
}

}  // namespace

HeadlessGl::HeadlessGl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The context is unbound first because EGL puts off destroying a context that is still current.
HeadlessGl::~HeadlessGl() {
  if (impl_->dpy != EGL_NO_DISPLAY) {
    eglMakeCurrent(impl_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (impl_->ctx != EGL_NO_CONTEXT) eglDestroyContext(impl_->dpy, impl_->ctx);
    // The display stays initialised: terminating it unloads the driver, whose
    // allocations then show as leaks of an unknown module.
  }
}

int HeadlessGl::errors() const {
  return impl_->errors.load();
}

std::string HeadlessGl::renderer() const {
  const GLubyte* s = glGetString(GL_RENDERER);
  // glGetString gives null when no context is current, and a std::string must not be built from
  // null.
  return s ? reinterpret_cast<const char*>(s) : "";
}

std::expected<std::unique_ptr<HeadlessGl>, std::string> HeadlessGl::create() {
  const char* need = " (install libegl1 and libgl1-mesa-dri)";
  auto impl = std::make_unique<Impl>();
  impl->dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (impl->dpy == EGL_NO_DISPLAY) return std::unexpected(std::string("no EGL surfaceless display") + need);
  EGLint major = 0, minor = 0;
  if (!eglInitialize(impl->dpy, &major, &minor)) {
    impl->dpy = EGL_NO_DISPLAY;
    return std::unexpected(std::string("EGL initialisation failed") + need);
  }
  if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected(std::string("EGL has no desktop OpenGL") + need);
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                          4,
                          EGL_CONTEXT_MINOR_VERSION,
                          5,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK,
                          EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                          EGL_CONTEXT_OPENGL_DEBUG,
                          EGL_TRUE,
                          EGL_NONE};
  impl->ctx = eglCreateContext(impl->dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  if (impl->ctx == EGL_NO_CONTEXT) return std::unexpected(std::string("no OpenGL 4.5 core context") + need);
  if (!eglMakeCurrent(impl->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->ctx)) {
    return std::unexpected(std::string("cannot make the surfaceless context current") + need);
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output runs the callback inside the GL call at fault, so errors() is up to date
  // once that call returns.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  // The later move of the unique_ptr leaves the Impl at the same address, so this pointer stays
  // good.
  glDebugMessageCallback(on_debug, impl.get());
  return std::unique_ptr<HeadlessGl>(new HeadlessGl(std::move(impl)));
}

}  // namespace qx::render
