#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace quorvan {

// The process-wide settings, which a script reaches through `Global`. Any thread may read them.
struct QvSettings {
  static inline std::atomic<int> maxThreads = 100;
  static inline std::atomic<int> defaultNtlmVersion = 2;
  static inline std::atomic<bool> defaultUtf8 = false;
  static inline std::atomic<bool> enableDnsCaching = false;
  static inline std::atomic<int> dnsTimeToLive = 0;  // In milliseconds; 0 means that entries never expire.
  static inline std::atomic<bool> preferIpv6 = false;
  static inline std::atomic<bool> usePkcsConstructedEncoding = false;
  static inline std::atomic<bool> verboseTls = false;

  // The DNS cache drops its entries when it finds that this has changed.
  static inline std::atomic<unsigned> dnsCacheGeneration = 0;

  // The master password of a new certificate vault: $QUORVAN_VAULT_PASSWORD, or else the one that vaults
  // have always had, which is no secret.
  static std::string getDefaultMasterPassword();

  static std::string getThreadPoolLogPath();
  static void setThreadPoolLogPath(std::string_view path);
};

}  // namespace quorvan
