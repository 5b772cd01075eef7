#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include <filesystem>

namespace vellorand::platform::linux_host {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.vellorand.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
};

OsError secret_error(const GError* error) {
  // The Secret Service has no Win32 code; ERROR_ACCESS_DENIED with its own text is what callers can show.
  return OsError{kErrorAccessDenied,
                 error != nullptr && error->message != nullptr ? error->message : "Secret Service error"};
}

class SecretServiceStore final : public CredentialStore {
 public:
  OsResult<std::string> read(std::string_view target) override {
    const std::string key(target);
    GErrorOwner err;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &err.error,
                                                            "target", key.c_str(), nullptr);
    if (err.error != nullptr) return secret_error(err.error);
    if (value == nullptr) return os_error(kErrorNotFound);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string blob(bytes, length);
    secret_value_unref(value);
    return blob;
  }

  OsStatus write(std::string_view target, std::string_view blob) override {
    const std::string key(target);
    const std::string label = "Vellorand credential (" + key + ")";
    SecretValue* value =
        secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
    GErrorOwner err;
    const gboolean stored =
        secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value, nullptr, &err.error, "target", key.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) return secret_error(err.error);
    return {};
  }

  OsStatus remove(std::string_view target) override {
    const std::string key(target);
    GErrorOwner err;
    const gboolean removed =
        secret_password_clear_sync(credential_schema(), nullptr, &err.error, "target", key.c_str(), nullptr);
    if (err.error != nullptr) return secret_error(err.error);
    if (!removed) return os_error(kErrorNotFound);
    return {};
  }

  std::string storage_mode() const override { return "secret-service"; }
};

// A session bus must be there already: without one, GLib would try to autolaunch a bus of its own.
bool session_bus_present(const EnvLookup& env) {
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return true;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(*runtime) / "bus", ec);
  }
  return false;
}

bool secret_service_answers() {
  GErrorOwner err;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (service == nullptr) return false;
  g_object_unref(service);
  return err.error == nullptr;
}

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<CredentialStore> make_default_credential_store(const EnvLookup& env) {
  if (session_bus_present(env) && secret_service_answers()) return make_secret_service_store();
  return make_memory_credential_store();
}

}  // namespace vellorand::platform::linux_host
