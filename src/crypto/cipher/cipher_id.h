#pragma once

#include <optional>
#include <string_view>

namespace quorvan {

// The library-wide numbers of the encryption algorithms. Those with a remark name no cipher of this folder.
enum class CipherId : int {
  Pki = 1,  // Public-key encryption.
  Aes = 2,
  OldBlowfish = 3,
  Twofish = 4,
  None = 5,
  Blowfish = 6,
  Des = 7,
  Rc2 = 8,
  Arc4 = 9,
  Pbes1 = 10,  // See Pkcs5.
  Pbes2 = 11,  // See Pkcs5.
  ChaCha = 12,
  RetiredBlowfish = 13,  // The bare name "blowfish", which is accepted and then refused.
  AesKeyWrap = 333,      // Only inside PBES2.
  TripleDes = 777,       // Triple DES whatever the key length; Des lets it choose.
};

// Feedback is by whole blocks. Aead is ChaCha20-Poly1305; stream ciphers ignore every other mode.
enum class CipherMode : int { Cbc = 0, Ecb = 1, Cfb = 2, Ctr = 3, Ofb = 5, Gcm = 6, Aead = 7 };

enum class CipherDirection { Encrypt, Decrypt };

// A name is taken whole, in any case, with blanks around it; nothing for another.
std::optional<CipherId> cipherAlgNameToId(std::string_view name);

// "The names are ...", for the line that refuses a name that `cipherAlgNameToId` does not know.
std::string cipherAlgNamesText();

// Empty for an id without a name.
std::string_view cipherAlgIdToName(CipherId id);

// 1 for a stream cipher, and 0 for what is no cipher.
size_t cipherBlockSize(CipherId id);

// A mode by its name, in any case, with blanks around it; nothing for another name, which would otherwise be
// taken for a weaker mode than the one meant.
std::optional<CipherMode> cipherModeNamed(std::string_view name);
std::string_view cipherModeName(CipherMode mode);
// "The names are ...", for the line that refuses another.
std::string cipherModeNamesText();

}  // namespace quorvan
