#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

class AsnReader;
class DerWriter;
class LogBase;

// An algorithm's OID with those of its parameters that the library understands: of RSASSA-PSS and RSAES-OAEP,
// of the CBC ciphers, and of the password-based schemes (which pki/keys/password_encryption.h applies).
class AlgorithmIdentifier {
public:
  static constexpr uint32_t defaultPssSaltLength = 20;

  // Consumes one SEQUENCE, and on failure fails `in` too. The parameters of other algorithms are passed over.
  static std::optional<AlgorithmIdentifier> read(AsnReader& in, LogBase& log);

  // SEQUENCE { OID }, or SEQUENCE { OID, NULL }.
  static void generateAsn(DerWriter& der, std::string_view oid, bool includeNull);
  static void generatePssAsn(DerWriter& der, HashId hash, size_t saltLength);

  // The identifier of a key transport, a cipher or a password-based scheme, with its parameters.
  [[nodiscard]] bool generateEncryptAsn(DerWriter& der, LogBase& log) const;

  void logAlgorithm(LogBase& log) const;

  std::string m_oid;
  bool m_hasNullParams = false;

  // RSASSA-PSS and RSAES-OAEP, with the defaults of RFC 4055.
  HashId m_hashAlg = HashId::Sha1;
  HashId m_mgfHashAlg = HashId::Sha1;
  uint32_t m_pssSaltLength = defaultPssSaltLength;
  DataBuffer m_oaepLabel;

  // A cipher, alone or inside PBES2. For RC2 the length is the effective one.
  DataBuffer m_iv;
  uint32_t m_keyLength = 0;  // In bits.

  // Password-based schemes.
  DataBuffer m_salt;
  uint32_t m_iterationCount = 0;
  std::string m_pbes2EncOid;
  std::string m_pbes2PrfOid;
  uint32_t m_pbes2KeySize = 0;  // In bytes; 0 when PBKDF2 does not state it.

private:
  bool readParameters(AsnReader& in, LogBase& log);
  bool readRsaPaddingParameters(AsnReader& in, LogBase& log);
  bool readPbes2Parameters(AsnReader& in, LogBase& log);
  void readCipherParameters(std::string_view cipherOid, AsnReader& in);

  void writeOaepParameters(DerWriter& der) const;
  void writePbes2Parameters(DerWriter& der) const;
  void writeCipherParameters(std::string_view cipherOid, DerWriter& der) const;
};

}  // namespace quorvan
