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

// The cipher of an envelope's content by one of its names ("aes", "des", "3des", "rc2", "arc4"...), in any
// case and with blanks around; nothing for any other name. A name of triple DES gives `TripleDes`, which no
// key length turns into single DES.
std::optional<CipherId> envelopeCipherNamed(std::string_view name);
// The name that the settings read back: "des" for either DES.
std::string_view envelopeCipherName(CipherId id);
// "The names are ...", for the line that refuses another.
std::string envelopeCipherNamesText();

}  // namespace quorvan
