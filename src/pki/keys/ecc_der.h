#pragma once

// Curves and private keys in the ASN.1 of SEC 1 (RFC 3279, RFC 5480 and RFC 5915).

#include "crypto/pubkey/ecc_key.h"

namespace quorvan {

class AsnReader;
class DerWriter;

// ECParameters: an OID, or the numbers of one of the named curves. Null for anything else.
const _qvEccCurve* readEccParameters(AsnReader& in, LogBase& log);
void writeExplicitEccParameters(DerWriter& der, const _qvEccCurve& curve);

// The fields of an ECPrivateKey. `curve` is the one that an enclosing PrivateKeyInfo names, or null.
std::optional<_qvEccKey> readEccPrivateKey(AsnReader fields, const _qvEccCurve* curve, LogBase& log);
void writeEccPrivateKey(DerWriter& der, const _qvEccKey& key, bool includeCurve);

// For the formats that store both halves. Fails unless `encodedPoint` is empty or belongs to the scalar.
std::optional<_qvEccKey> eccKeyFromPair(const _qvEccCurve& curve, ByteView scalar, ByteView encodedPoint,
                                        LogBase& log);

}  // namespace quorvan
