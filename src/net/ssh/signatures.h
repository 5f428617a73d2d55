// The signature blobs of hosts and users: RFC 4253 section 6.6, RFC 5656, RFC 8332 and RFC 8709.
#pragma once

#include "net/ssh/algorithms.h"
#include "pki/keys/public_key.h"

namespace quorvan {

// The key must be of the algorithm's type.
std::optional<DataBuffer> makeSshSignature(const SshSignatureAlgorithm& algorithm, const _qvPublicKey& key,
                                           ByteView data, LogBase& log);

// Checks that key and signature are of the negotiated algorithm, and that the one made the other. Returns the
// fingerprint: the key's type, its size, and the MD5 digest of its blob.
std::optional<std::string> verifyHostKey(const SshSignatureAlgorithm& algorithm, ByteView keyBlob,
                                         ByteView signatureBlob, ByteView exchangeHash, LogBase& log);

}  // namespace quorvan
