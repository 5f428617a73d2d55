#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::platform {

// The initiator of one security context of the system's GSSAPI (RFC 2743). The library is loaded on first
// use, so that the module runs where it is not installed. Calls may wait for the Kerberos server.
class GssClient {
public:
  enum class Mechanism { Kerberos, Spnego };

  struct Step {
    std::string token;
    bool established = false;
  };

  GssClient() = default;
  GssClient(const GssClient&) = delete;
  GssClient& operator=(const GssClient&) = delete;
  ~GssClient();

  // Comes first, once. The target has the form "service@host".
  [[nodiscard]] bool open(Mechanism mechanism, std::string_view target);

  // In place of the user's ticket cache.
  [[nodiscard]] bool logIn(std::string_view principal, std::string_view password);

  // The first step takes no token.
  std::optional<Step> step(std::string_view peerToken);

  // Why the last call failed.
  const std::string& error() const { return m_error; }

private:
  bool check(uint32_t major, uint32_t minor);

  Mechanism m_mechanism = Mechanism::Kerberos;
  void* m_target = nullptr;
  void* m_credentials = nullptr;
  void* m_context = nullptr;
  std::string m_error;
};

}  // namespace quorvan::platform
