// The credential manager on Linux: the freedesktop.org Secret Service (gnome-keyring,
// KeePassXC, KWallet) through libsecret. Each entry is one item of the default
// collection with the schema below; the item's secret is the entry's blob, its label the
// entry's name. Items are found by exact attribute match, so names never match loosely.
#include <libsecret/secret.h>

#include <string_view>

#include "keychain/backend.hpp"

namespace qx::keychain {
namespace {

// Attribute "target" holds the entry name, "user" the fixed account name; the schema
// name keeps our items apart from every other program's.
const SecretSchema kSchema = {
    "org.ostrevo.qx-keychain.v1",
    SECRET_SCHEMA_NONE,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* kUser = "Ostrevo";

struct Attributes {
  explicit Attributes(const std::string* target) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    if (target != nullptr) g_hash_table_insert(table, const_cast<char*>("target"), const_cast<char*>(target->c_str()));
    g_hash_table_insert(table, const_cast<char*>("user"), const_cast<char*>(kUser));
  }
  ~Attributes() { g_hash_table_unref(table); }
  GHashTable* table;
};

// One mapping from the bus, the service and libsecret to our cases. The service being
// absent (no session bus, nobody owning the name) is Unavailable; a locked collection
// whose unlock was refused or dismissed is AccessDenied.
KeychainError map_error(const GError* e) {
  using K = KeychainErrorKind;
  if (e->domain == SECRET_ERROR) {
    switch (e->code) {
      case SECRET_ERROR_IS_LOCKED:
        return keychain_error(K::AccessDenied);
      case SECRET_ERROR_NO_SUCH_OBJECT:
        return keychain_error(K::NotFound);
      default:
        break;
    }
  } else if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return keychain_error(K::Unavailable);
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return keychain_error(K::AccessDenied);
      case G_DBUS_ERROR_NO_MEMORY:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
        return keychain_error(K::StoreFull);
      default:
        break;
    }
  } else if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED:
      case G_IO_ERROR_PERMISSION_DENIED:
        return keychain_error(K::AccessDenied);
      case G_IO_ERROR_NO_SPACE:
        return keychain_error(K::StoreFull);
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_DBUS_ERROR:
        return keychain_error(K::Unavailable);
      default:
        break;
    }
  }
  return keychain_error(K::Os, static_cast<uint32_t>(e->code));
}

struct ErrorSlot {
  GError* e = nullptr;
  ~ErrorSlot() {
    if (e != nullptr) g_error_free(e);
  }
};

class SecretServiceBackend final : public CredentialBackend {
 public:
  std::expected<void, KeychainError> write(std::string_view name, std::span<const uint8_t> blob) override {
    if (auto s = service(); !s) return s;
    const std::string target(name);
    Attributes attrs(&target);
    // libsecret copies the bytes into its own secure memory, which it clears when freed.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()), static_cast<gssize>(blob.size()),
                                          "application/octet-stream");
    ErrorSlot err;
    const gboolean ok = secret_password_storev_binary_sync(&kSchema, attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           target.c_str(), value, nullptr, &err.e);
    secret_value_unref(value);
    if (err.e != nullptr) return std::unexpected(map_error(err.e));
    if (!ok) return std::unexpected(keychain_error(KeychainErrorKind::AccessDenied));
    return {};
  }

  std::expected<CredentialRecord, KeychainError> read(std::string_view name) override {
    if (auto s = service(); !s) return std::unexpected(s.error());
    const std::string target(name);
    Attributes attrs(&target);
    ErrorSlot err;
    SecretValue* value = secret_password_lookupv_binary_sync(&kSchema, attrs.table, nullptr, &err.e);
    if (err.e != nullptr) return std::unexpected(map_error(err.e));
    if (value == nullptr) return std::unexpected(keychain_error(KeychainErrorKind::NotFound));
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    CredentialRecord rec{target, SecretBuf::copy_of({reinterpret_cast<const uint8_t*>(bytes), len})};
    // The value's own copy is cleared before libsecret frees it.
    if (bytes != nullptr && len > 0) zeroize_bytes(const_cast<gchar*>(bytes), len);
    secret_value_unref(value);
    return rec;
  }

  std::expected<void, KeychainError> remove(std::string_view name) override {
    if (auto s = service(); !s) return s;
    const std::string target(name);
    Attributes attrs(&target);
    ErrorSlot err;
    const gboolean removed = secret_password_clearv_sync(&kSchema, attrs.table, nullptr, &err.e);
    if (err.e != nullptr) return std::unexpected(map_error(err.e));
    if (!removed) return std::unexpected(keychain_error(KeychainErrorKind::NotFound));
    return {};
  }

  std::expected<std::vector<std::string>, KeychainError> enumerate(std::string_view prefix) override {
    if (auto s = service(); !s) return std::unexpected(s.error());
    Attributes attrs(nullptr);
    ErrorSlot err;
    // Attributes are readable without unlocking, so listing never prompts.
    GList* items = secret_password_searchv_sync(&kSchema, attrs.table, SECRET_SEARCH_ALL, nullptr, &err.e);
    if (err.e != nullptr) return std::unexpected(map_error(err.e));
    std::vector<std::string> names;
    for (GList* l = items; l != nullptr; l = l->next) {
      GHashTable* a = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      if (a == nullptr) continue;
      const auto* t = static_cast<const char*>(g_hash_table_lookup(a, "target"));
      if (t != nullptr && std::string_view(t).starts_with(prefix)) names.emplace_back(t);
      g_hash_table_unref(a);
    }
    g_list_free_full(items, g_object_unref);
    return names;
  }

 private:
  // Connecting to the session bus and the service; a failure means there is no usable
  // Secret Service for this session. libsecret keeps the connection once made.
  static std::expected<void, KeychainError> service() {
    ErrorSlot err;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.e);
    if (s == nullptr) return std::unexpected(keychain_error(KeychainErrorKind::Unavailable));
    g_object_unref(s);
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend() {
  return std::make_unique<SecretServiceBackend>();
}

}  // namespace qx::keychain
