#pragma once

#include "crypto/cipher/cipher_id.h"
#include "crypto/pubkey/rsa.h"
#include "pki/x509/certificate.h"

namespace quorvan {

struct EnvelopeParams {
  CertList recipients;  // Each must have an RSA key.
  CipherId cipher = CipherId::Aes;
  int keyLength = 256;  // In bits; the nearest that the cipher has in CMS is taken.
  RsaEncryptionPadding keyTransport{};
};

// The ContentInfo of an EnvelopedData, under a new random key.
std::optional<DataBuffer> createPkcs7Enveloped(ByteView content, const EnvelopeParams& params, LogBase& log);

}  // namespace quorvan
