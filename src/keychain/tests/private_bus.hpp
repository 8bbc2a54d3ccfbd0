#pragma once
// A private session bus and, on request, a gnome-keyring Secret Service on it, started
// and stopped by the test itself: HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and the bus
// address point into a temporary folder, so no user keyring is touched and no session
// bus is needed (CI runs as root without one). The bus has no activatable services:
// nothing starts behind the test's back.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qx::keychain::testing {

class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // A test that ends without stop() (an ASSERT that returned early, or none written) still
  // ends its daemons and removes its folders: nothing it started outlives the test.
  ~PrivateBus() { stop(); }

  // Starts dbus-daemon; with_keyring also starts gnome-keyring-daemon, unlocked with a
  // test password, and waits until it owns org.freedesktop.secrets. Returns "" or a
  // description of what failed.
  std::string start(bool with_keyring) {
    char tmpl[] = "/tmp/qx-keyring-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
    dir_ = tmpl;
    for (const char* sub : {"home", "data", "run", "config", "cache"})
      std::filesystem::create_directories(dir_ + "/" + sub);
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    const std::string conf = dir_ + "/bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << dir_
                        << "/bus</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    const std::string conf_arg = "--config-file=" + conf;
    bus_pid_ = spawn({"dbus-daemon", conf_arg, "--nofork", "--nopidfile", "--print-address=1"}, -1, out[1]);
    ::close(out[1]);
    if (bus_pid_ <= 0) {
      ::close(out[0]);
      return "cannot start dbus-daemon (install the dbus-daemon package)";
    }
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;  // printed once listening
    ::close(out[0]);
    if (address.empty()) return "dbus-daemon printed no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (!with_keyring) return {};

    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    ::close(in[0]);
    if (keyring_pid_ <= 0) {
      ::close(in[1]);
      return "cannot start gnome-keyring-daemon (install the gnome-keyring package)";
    }
    const char password[] = "qx-test-password";
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
    return wait_for_name("org.freedesktop.secrets");
  }

  void stop() {
    for (pid_t* p : {&keyring_pid_, &bus_pid_}) {
      if (*p > 0) {
        ::kill(*p, SIGTERM);
        int st;
        (void)waitpid(*p, &st, 0);
        *p = -1;
      }
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  const std::string& dir() const { return dir_; }
  // The keyring daemon's process (-1 without one): a test can hold it stopped to make
  // the Secret Service answer late.
  pid_t keyring_pid() const { return keyring_pid_; }

  // Runs a command with the test's environment; returns its standard output (with its
  // standard error when asked), or nullopt when it failed.
  static std::optional<std::string> run(const std::vector<std::string>& argv, bool with_stderr = false) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = spawn(argv, -1, out[1], with_stderr);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
    return text;
  }

 private:
  static pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd, bool stderr_too = false) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (stderr_too && stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdout_fd, 2);
    else
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  // Waits (60 s at most) until a bus name has an owner, asking the bus itself.
  static std::string wait_for_name(const char* name) {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (c == nullptr) {
      std::string m = std::string("cannot connect to the private bus: ") + err->message;
      g_error_free(err);
      return m;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string result = std::string("no owner of ") + name + " within 60 s";
    while (std::chrono::steady_clock::now() < deadline) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (r != nullptr) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      if (owned) {
        result.clear();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return result;
  }

  std::string dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace qx::keychain::testing
