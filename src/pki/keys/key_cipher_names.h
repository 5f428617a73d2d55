#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan {

// The names that callers choose the encryption of a private key by: a cipher, for encrypted PKCS #8, a
// traditional PEM key or the PBES2 of a PFX, the scheme of a PFX, or the PRF of PBES2's key derivation. A
// name is matched in any case, with blanks around it, and a PRF's also without its '-' and '_' or as its
// OID; a name that is not here is refused, never taken to mean another algorithm.
struct KeyCipherName {
  enum class Kind : uint8_t { Cipher, PfxScheme, Prf };

  std::string_view name;
  Kind kind;
  std::string_view oid;  // Of the cipher in CBC mode, of the scheme (PBES2 or the PKCS #12 one), or the PRF.
};

// Null for a name that is not one of `kind`.
const KeyCipherName* findKeyCipherName(std::string_view name, KeyCipherName::Kind kind);

// "The names are ...": every name of `kind`, and a PRF's OID, for the line that refuses another.
std::string keyCipherNamesText(KeyCipherName::Kind kind);

}  // namespace quorvan
