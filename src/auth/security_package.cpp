#include "auth/security_package.h"

#include "auth/ntlm_login.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "platform/gssapi.h"

namespace quorvan {
namespace {

using platform::GssClient;

class NtlmPackage final : public SecurityPackage {
public:
  static std::unique_ptr<SecurityPackage> open(const Credentials& credentials, LogBase& log) {
    if (credentials.areDefault()) {
      return log.fail("NTLM needs a user name and a password: this system has no default NTLM credentials.");
    }

    std::optional<NtlmEngine> client = makeNtlmClient(credentials, log);
    return client ? std::make_unique<NtlmPackage>(std::move(*client)) : nullptr;
  }

  explicit NtlmPackage(NtlmEngine client) : m_client{std::move(client)} {}

  std::optional<SspiStep> step(ByteView serverToken, LogBase& log) override {
    const bool isAnswer = std::exchange(m_hasBegun, true);
    std::optional<DataBuffer> token = isAnswer ? m_client.genType3(serverToken, log) : m_client.genType1(log);
    if (!token) return std::nullopt;
    return SspiStep{std::move(*token), isAnswer};
  }

private:
  NtlmEngine m_client;
  bool m_hasBegun = false;
};

// The domain is the realm, which by convention is in upper case, unless the user name has its own.
std::string principalOf(const Credentials& credentials) {
  std::string userName{credentials.userName};
  if (credentials.domain.empty() || containsChar(userName, '@')) return userName;
  return userName + '@' + toUpperAscii(credentials.domain);
}

class GssPackage final : public SecurityPackage {
public:
  static std::unique_ptr<SecurityPackage> open(GssClient::Mechanism mechanism, std::string_view target,
                                               const Credentials& credentials, LogBase& log) {
    if (target.empty()) return log.fail("Kerberos needs the service and the host to log in to.");

    auto package = std::make_unique<GssPackage>();
    GssClient& client = package->m_client;
    if (!client.open(mechanism, target)) return log.fail(client.error(), "target", target);

    if (credentials.areDefault()) {
      log.logInfo("Using the Kerberos credentials of the current user.");
    } else if (!client.logIn(principalOf(credentials), credentials.password)) {
      return log.fail("Failed to acquire credentials handle", "status_code", client.error());
    }
    return package;
  }

  std::optional<SspiStep> step(ByteView serverToken, LogBase& log) override {
    const std::optional<GssClient::Step> step = m_client.step(asText(serverToken));
    if (!step) return log.fail(m_client.error());
    return SspiStep{DataBuffer{asBytes(step->token)}, step->established};
  }

private:
  GssClient m_client;
};

}  // namespace

std::unique_ptr<SecurityPackage> SecurityPackage::open(std::string_view name, std::string_view target,
                                                       const Credentials& credentials, LogBase& log) {
  if (equalsIgnoreCase(name, "NTLM")) return NtlmPackage::open(credentials, log);
  if (equalsIgnoreCase(name, "Negotiate")) {
    return GssPackage::open(GssClient::Mechanism::Spnego, target, credentials, log);
  }
  if (equalsIgnoreCase(name, "Kerberos")) {
    return GssPackage::open(GssClient::Mechanism::Kerberos, target, credentials, log);
  }

  log.logInfo("The packages of this system are NTLM, Negotiate and Kerberos.");
  return log.fail("Failed to get SSPI package index by name", "packageName", name);
}

}  // namespace quorvan
