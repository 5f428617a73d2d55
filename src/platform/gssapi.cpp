#include "platform/gssapi.h"

#include <dlfcn.h>

namespace quorvan::platform {
namespace {

// The C binding of RFC 2744, as far as a client needs it.
using Status = uint32_t;
using Handle = void*;

struct Buffer {
  size_t length = 0;
  const char* value = nullptr;
};

struct Oid {
  uint32_t length;
  const char* elements;
};

struct OidSet {
  size_t count;
  const Oid* elements;
};

constexpr Oid kKerberos{9, "\x2A\x86\x48\x86\xF7\x12\x01\x02\x02"};
constexpr Oid kSpnego{6, "\x2B\x06\x01\x05\x05\x02"};
constexpr Oid kUserName{10, "\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x01"};
constexpr Oid kHostBasedService{10, "\x2A\x86\x48\x86\xF7\x12\x01\x02\x01\x04"};

constexpr Status kErrorBits = 0xFFFF0000;
constexpr Status kContinueNeeded = 1;
constexpr uint32_t kMutualAuthentication = 2;
constexpr uint32_t kReplayDetection = 4;
constexpr uint32_t kDefaultLifetime = 0;
constexpr int kInitiateOnly = 1;
constexpr int kMajorCode = 1;
constexpr int kMinorCode = 2;

// The first parameter of each function receives the minor status.
struct Library {
  Status (*importName)(Status*, const Buffer* text, const Oid* type, Handle* name);
  Status (*acquireWithPassword)(Status*, Handle name, const Buffer* password, uint32_t lifetime,
                                const OidSet* mechanisms, int usage, Handle* credentials,
                                OidSet** actualMechanisms, uint32_t* actualLifetime);
  Status (*initContext)(Status*, Handle credentials, Handle* context, Handle target, const Oid* mechanism,
                        uint32_t flags, uint32_t lifetime, Handle channelBindings, const Buffer* input,
                        Oid** actualMechanism, Buffer* output, uint32_t* actualFlags,
                        uint32_t* actualLifetime);
  Status (*displayStatus)(Status*, Status code, int kind, const Oid* mechanism, uint32_t* position,
                          Buffer* text);
  Status (*deleteContext)(Status*, Handle* context, Buffer* output);
  Status (*releaseCredentials)(Status*, Handle* credentials);
  Status (*releaseName)(Status*, Handle* name);
  Status (*releaseBuffer)(Status*, Buffer* buffer);
};

std::optional<Library> load(const char* fileName) {
  void* const file = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!file) return std::nullopt;

  const auto find = [file]<class Function>(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(file, name));
    return function != nullptr;
  };
  Library gss;
  const bool isComplete =
      find(gss.importName, "gss_import_name") &&
      find(gss.acquireWithPassword, "gss_acquire_cred_with_password") &&
      find(gss.initContext, "gss_init_sec_context") && find(gss.displayStatus, "gss_display_status") &&
      find(gss.deleteContext, "gss_delete_sec_context") && find(gss.releaseCredentials, "gss_release_cred") &&
      find(gss.releaseName, "gss_release_name") && find(gss.releaseBuffer, "gss_release_buffer");
  return isComplete ? std::optional{gss} : std::nullopt;
}

const std::optional<Library>& library() {
  static const std::optional<Library> loaded = load("libgssapi_krb5.so.2");
  return loaded;
}

Buffer bufferOf(std::string_view bytes) {
  return {bytes.size(), bytes.data()};
}

// Copies a buffer of the library and gives it back.
std::string take(Buffer& buffer) {
  std::string bytes{std::string_view{buffer.value, buffer.length}};
  Status minor = 0;
  library()->releaseBuffer(&minor, &buffer);
  return bytes;
}

std::string describe(Status code, int kind) {
  Status minor = 0;
  uint32_t position = 0;
  Buffer text;
  library()->displayStatus(&minor, code, kind, nullptr, &position, &text);
  return take(text);
}

const Oid* oidOf(GssClient::Mechanism mechanism) {
  return mechanism == GssClient::Mechanism::Spnego ? &kSpnego : &kKerberos;
}

}  // namespace

GssClient::~GssClient() {
  Status minor = 0;
  if (m_context) library()->deleteContext(&minor, &m_context, nullptr);
  if (m_credentials) library()->releaseCredentials(&minor, &m_credentials);
  if (m_target) library()->releaseName(&minor, &m_target);
}

bool GssClient::open(Mechanism mechanism, std::string_view target) {
  if (!library()) {
    m_error = "The GSSAPI library libgssapi_krb5.so.2 is not installed.";
    return false;
  }

  m_mechanism = mechanism;
  const Buffer name = bufferOf(target);
  Status minor = 0;
  const Status major = library()->importName(&minor, &name, &kHostBasedService, &m_target);
  return check(major, minor);
}

bool GssClient::logIn(std::string_view principal, std::string_view password) {
  const Buffer name = bufferOf(principal);
  Handle user = nullptr;
  Status minor = 0;
  Status major = library()->importName(&minor, &name, &kUserName, &user);
  if (!check(major, minor)) return false;

  const Buffer secret = bufferOf(password);
  const OidSet mechanisms{1, oidOf(m_mechanism)};
  major = library()->acquireWithPassword(&minor, user, &secret, kDefaultLifetime, &mechanisms, kInitiateOnly,
                                         &m_credentials, nullptr, nullptr);
  const bool acquired = check(major, minor);
  library()->releaseName(&minor, &user);
  return acquired;
}

std::optional<GssClient::Step> GssClient::step(std::string_view peerToken) {
  const Buffer input = bufferOf(peerToken);
  Buffer output;
  Status minor = 0;
  const Status major = library()->initContext(&minor, m_credentials, &m_context, m_target, oidOf(m_mechanism),
                                              kMutualAuthentication | kReplayDetection, kDefaultLifetime,
                                              nullptr, &input, nullptr, &output, nullptr, nullptr);
  Step step{take(output), !(major & kContinueNeeded)};
  if (!check(major, minor)) return std::nullopt;
  return step;
}

bool GssClient::check(uint32_t major, uint32_t minor) {
  if (!(major & kErrorBits)) return true;

  m_error = describe(major, kMajorCode);
  if (minor != 0) m_error += ": " + describe(minor, kMinorCode);
  return false;
}

}  // namespace quorvan::platform
