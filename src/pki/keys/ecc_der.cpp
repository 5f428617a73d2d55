/*
 * Reads and writes elliptic curve parameters and private keys in DER. A curve arrives as an OID or
 * as explicit numbers, and either way ends up as a pointer to a supported curve, so the rest of
 * the code never works with numbers taken from the input. A private key's curve may come from its
 * own fields or from the structure around it, and the two must agree. The scalar and any stored
 * public point are then joined in `eccKeyFromPair`, which checks one against the other.
 */
#include "pki/keys/ecc_der.h"

#include "core/log_base.h"
#include "pki/asn1/oids.h"
#include "pki/keys/asn_numbers.h"

namespace quorvan {
namespace {

constexpr int structureVersion = 1;
constexpr int cofactor = 1;

// The generator may be compressed, so it takes a curve to decode it.
bool hasDomain(const _qvEccCurve& curve, EccDomain domain, ByteView generator) {
  const EccDomain own = curve.domain();
  // The prime is compared first, so that the generator is decoded only on a curve over the same
  // field.
  if (own.p != domain.p) return false;

  LogNull silent;
  // `domain` is a copy, so its generator can be filled in for this one comparison. A generator
  // that does not decode becomes a default point.
  domain.generator = curve.loadEccPoint(generator, silent).value_or(_qvEccPoint{});
  return own == domain;
}

// SEC 1, C.2. The cofactor is optional there, but a group is named only by all of its numbers: a missing or
// different cofactor, or anything after it, is not the named curve.
const _qvEccCurve* readExplicitParameters(AsnReader fields, LogBase& log) {
  EccDomain domain;
  fields.integer();

  AsnReader field = fields.sequence();
  if (field.oid() != oids::primeField) return log.fail("Only curves over a prime field are supported.");
  readIntegers(field, domain.p);
  field.expectEnd();

  AsnReader coefficients = fields.sequence();
  domain.a = QuorvanBignum::fromBytes(coefficients.octets());
  domain.b = QuorvanBignum::fromBytes(coefficients.octets());
  // The optional seed is stepped over and plays no part in finding the curve.
  coefficients.optionalItem(Tag::BitString);
  coefficients.expectEnd();

  const ByteView generator = fields.octets();
  readIntegers(fields, domain.order);
  const bool hasCofactor = fields.nextIs(Tag::Integer);
  // Zero stands for a missing cofactor; it differs from 1, so the test below refuses it and
  // `hasCofactor` picks the message.
  const int64_t ownCofactor = hasCofactor ? fields.integer() : 0;
  fields.expectEnd();
  if (!fields.check(log)) return nullptr;
  if (ownCofactor != cofactor) {
    return log.fail(hasCofactor ? "The explicit parameters have a cofactor other than 1."
                                : "The explicit parameters have no cofactor.");
  }

  for (const _qvEccCurve& curve : _qvEccCurve::all()) {
    if (hasDomain(curve, domain, generator)) return &curve;
  }
  return log.fail("The explicit parameters are not those of a supported ECC curve.");
}

}  // namespace

const _qvEccCurve* readEccParameters(AsnReader& in, LogBase& log) {
  // The tag tells the two forms apart: a SEQUENCE holds explicit numbers, anything else must be an
  // OID.
  if (in.nextIs(Tag::Sequence)) return readExplicitParameters(in.sequence(), log);

  const std::string oid = in.oid();
  if (!in.check(log)) return nullptr;

  const _qvEccCurve* curve = _qvEccCurve::findByOid(oid);
  if (!curve) return log.fail("The ECC curve OID is unknown.", "oid", oid);
  return curve;
}

// Writes the items in the order in which `readExplicitParameters` takes them, with the cofactor
// that it demands.
void writeExplicitEccParameters(DerWriter& der, const _qvEccCurve& curve) {
  const EccDomain domain = curve.domain();
  const std::string_view seed = curve.constants.seed;

  der.sequence([&] {
    der.integer(structureVersion);
    der.sequence([&] { writeIntegers(der.oid(oids::primeField), domain.p); });
    der.sequence([&] {
      der.octets(domain.a.toBytes(curve.fieldSize)).octets(domain.b.toBytes(curve.fieldSize));
      // The seed is kept as hex, two digits to a byte, so 40 digits make 20 bytes. The length is
      // passed because a number does not remember leading zeros.
      if (!seed.empty()) der.bitString(QuorvanBignum::fromHex(seed)->toBytes(seed.size() / 2));
    });
    der.octets(domain.generator.exportEccPoint(curve.fieldSize));
    writeIntegers(der, domain.order);
    der.integer(cofactor);
  });
}

std::optional<_qvEccKey> readEccPrivateKey(AsnReader fields, const _qvEccCurve* curve, LogBase& log) {
  // A wrong version only marks the reader as failed; `check` below reports it.
  if (fields.integer() != structureVersion) fields.fail();
  const ByteView scalar = fields.octets();

  if (std::optional<AsnReader> parameters = fields.optionalContext(0)) {
    const _qvEccCurve* own = readEccParameters(*parameters, log);
    if (!own) return std::nullopt;
    // Curves are compared by address, so every lookup has to return a pointer into the same set of
    // curves.
    if (curve && curve != own) return log.fail("The ECC key names two different curves.");
    curve = own;
  }

  std::optional<AsnReader> publicKey = fields.optionalContext(1);
  // A missing public key becomes an empty view, which `eccKeyFromPair` takes as nothing to
  // compare.
  const ByteView point = publicKey ? publicKey->bitString() : ByteView{};
  if (!fields.check(log)) return std::nullopt;
  if (!curve) return log.fail("The ECC key does not name its curve.");
  return eccKeyFromPair(*curve, scalar, point, log);
}

void writeEccPrivateKey(DerWriter& der, const _qvEccKey& key, bool includeCurve) {
  der.sequence([&] {
    der.integer(structureVersion).octets(key.scalar().toBytes(key.curve().fieldSize));
    // The curve can be left out when an enclosing structure already names it; a reader then has to
    // be given that curve.
    if (includeCurve) der.context(0, [&] { der.oid(key.curve().oid); });
    der.context(1, [&] { der.bitString(key.exportPublicPoint()); });
  });
}

std::optional<_qvEccKey> eccKeyFromPair(const _qvEccCurve& curve, ByteView scalar, ByteView encodedPoint,
                                        LogBase& log) {
  std::optional<_qvEccKey> key = _qvEccKey::fromScalar(curve, QuorvanBignum::fromBytes(scalar), log);
  // Identical bytes settle the usual case without decoding. A compressed point has other bytes
  // than an uncompressed one yet may be the same point, so the next step decodes it and compares
  // points.
  if (!key || encodedPoint.empty() || equalBytes(encodedPoint, key->exportPublicPoint())) return key;
  if (curve.loadEccPoint(encodedPoint, log) == key->point()) return key;
  return log.fail("The ECC public key does not belong to the private key.");
}

}  // namespace quorvan
