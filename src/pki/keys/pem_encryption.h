#pragma once

// OpenSSL's traditional encryption of a PEM block, which the "Proc-Type" and "DEK-Info" headers announce.

#include "pki/asn1/pem_coder.h"

namespace quorvan {

inline constexpr std::string_view pemTripleDes = "DES-EDE3-CBC";
inline constexpr std::string_view pemAes128 = "AES-128-CBC";

// The "DEK-Info" name of a CBC cipher of oids.h: AES-128, -192 or -256, triple DES for any other.
std::string_view pemCipherNameOf(std::string_view cipherOid);

bool isEncryptedPem(const PemBlock& block);

// The block's DER, which is wiped when released.
std::optional<DataBuffer> decryptPem(const PemBlock& block, std::string_view password, LogBase& log);

// A whole block.
std::optional<std::string> encryptPem(std::string_view label, ByteView der, std::string_view password,
                                      std::string_view cipherName, LogBase& log);

}  // namespace quorvan
