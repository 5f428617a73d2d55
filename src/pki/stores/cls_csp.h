#pragma once

#include "pki/stores/crypto_alg.h"
#include "pki/stores/providers.h"
#include "pki/stores/store_paths.h"
#include "runtime/cls_base.h"

namespace quorvan {

// A choice of provider, key container and algorithms that can be kept as one line of text. Scripts do not
// see it. `getAlgorithms` lists what there is to choose from.
class ClsCsp final : public ClsBase {
public:
  struct Settings {
    std::string providerName{providerNames::enhanced};
    std::string keyContainerName;
    StoreLocation keyset = StoreLocation::CurrentUser;
    const CryptoAlg* encryption = nullptr;
    const CryptoAlg* hash = nullptr;
  };

  ClsCsp();

  Settings getSettings() const;
  void put_KeyContainerName(const XString& name);
  void put_MachineKeyset(bool isMachine);

  // Only the names of the software provider succeed. Algorithms that are not chosen yet get their defaults.
  bool SetProviderName(const XString& name);

  // These give the size of the algorithm in bits, or 0 if it is not offered.
  int SetEncryptAlgorithm(const XString& name);
  int SetHashAlgorithm(const XString& name);

  std::vector<std::string> GetKeyContainerNames();

  XString Serialize() const;
  bool SetFromSerialized(const XString& text);

private:
  bool setProviderName(std::string_view name, LogBase& log);

  Settings m_settings;
};

}  // namespace quorvan
