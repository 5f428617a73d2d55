#pragma once

#include "crypto/cipher/sym_settings.h"
#include "pki/asn1/algorithm_identifier.h"

namespace quorvan {

// A cipher that enveloped content is encrypted with.
struct ContentCipher {
  static constexpr size_t maxKeySize = 256;

  std::string_view oid;
  CipherId id;
  size_t keySize;    // In bytes; 0 where the key decides.
  size_t blockSize;  // Also that of the IV; 0 for a stream cipher.
  std::string_view logName;
  std::string_view jsonName;
  int jsonKeySize;  // 0 where the message decides.

  // Both log why there is none.
  static const ContentCipher* getByAlgorithmIdentifier(const AlgorithmIdentifier& algorithm, LogBase& log);
  static const ContentCipher* choose(CipherId id, int keyLength, LogBase& log);

  bool acceptsKey(ByteView key) const;
  _qvSymSettings settingsFor(const AlgorithmIdentifier& algorithm, ByteView key, Padding padding) const;
};

}  // namespace quorvan
