#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pki/stores/store_paths.h"

namespace quorvan {

class _qvPublicKey;
class LogBase;

inline constexpr std::string_view noSmartCardsMessage = "Smart cards are not supported on this platform.";

enum class KeySpec { KeyExchange = 1, Signature = 2 };

// Where the private key of a stored certificate lies.
struct MsKeyProvInfo {
  std::string keyContainer;
  std::string provider{};
  StoreLocation location = StoreLocation::CurrentUser;
  KeySpec keySpec = KeySpec::KeyExchange;

  void msPrivateKeyInfo(LogBase& log) const;
};

struct StoredKey {
  std::shared_ptr<const _qvPublicKey> key;
  bool exportable = true;
};

// A named private key: one PKCS#8 PEM file that only its owner can read. Nothing else protects it, and
// being non-exportable binds only this library.
class KeyContainer {
public:
  KeyContainer(StoreLocation location, std::string_view name);
  explicit KeyContainer(const MsKeyProvInfo& info) : KeyContainer{info.location, info.keyContainer} {}

  bool exists() const;
  std::optional<StoredKey> load(LogBase& log) const;

  // Replaces any key that is there.
  [[nodiscard]] bool store(const _qvPublicKey& key, bool exportable, LogBase& log) const;
  [[nodiscard]] bool remove(LogBase& log) const;

private:
  StoreLocation m_location;
  std::string m_path;
};

}  // namespace quorvan
