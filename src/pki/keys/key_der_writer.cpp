/*
 * Writes a key as DER, either bare or wrapped as a SubjectPublicKeyInfo or PrivateKeyInfo. The two
 * members at the end check that the key is there, choose the wrapper and hand one DerWriter to the
 * helpers, which append the fields in the order the structures prescribe. The helpers choose by
 * key type and take the last type for granted without testing its pointer, so they may run only
 * after that check.
 */
#include "pki/asn1/oids.h"
#include "pki/keys/asn_numbers.h"
#include "pki/keys/ecc_der.h"
#include "pki/keys/public_key.h"

namespace quorvan {
namespace {

void writeAlgorithm(DerWriter& der, const _qvPublicKey& key, bool explicitCurve) {
  der.sequence([&] {
    if (key.isRsa()) {
      // RSA carries an explicit NULL as its parameters, whereas Ed25519 must have none at all.
      der.oid(oids::rsaEncryption).null();
    } else if (const auto* dsa = key.getDsaKey()) {
      der.oid(oids::dsa).sequence([&] { writeIntegers(der, dsa->p, dsa->q, dsa->g); });
    } else if (key.isEd25519()) {
      der.oid(oids::ed25519);
    } else if (explicitCurve) {
      writeExplicitEccParameters(der.oid(oids::ecPublicKey), key.getEccKey()->curve());
    } else {
      der.oid(oids::ecPublicKey).oid(key.getEccKey()->curve().oid);
    }
  });
}

// What the BIT STRING of a SubjectPublicKeyInfo holds.
void writePublicKey(DerWriter& der, const _qvPublicKey& key) {
  if (const auto* rsa = key.getRsaKey()) {
    der.sequence([&] { writeIntegers(der, rsa->n, rsa->e); });
  } else if (const auto* dsa = key.getDsaKey()) {
    writeIntegers(der, dsa->y);
  } else if (const auto* ecc = key.getEccKey()) {
    der.raw(ecc->exportPublicPoint());
  } else {
    der.raw(key.getEd25519Key()->publicKey());
  }
}

// A traditional key, or what the OCTET STRING of a PrivateKeyInfo holds.
void writePrivateKey(DerWriter& der, const _qvPublicKey& key, PrivateKeyForm form) {
  const bool standsAlone = form == PrivateKeyForm::Traditional;
  if (const auto* rsa = key.getRsaKey()) {
    der.sequence([&] {
      writeIntegers(der.integer(0), rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dP, rsa->dQ, rsa->qInv);
    });
  } else if (const auto* ecc = key.getEccKey()) {
    writeEccPrivateKey(der, *ecc, standsAlone);
  } else if (const auto* ed25519 = key.getEd25519Key()) {
    // In a PrivateKeyInfo this is an OCTET STRING within the outer one: a 32-byte seed comes out
    // as 04 22 04 20 and then the seed.
    der.octets(ed25519->seed());
  } else if (const auto* dsa = key.getDsaKey(); standsAlone) {
    der.sequence([&] { writeIntegers(der.integer(0), dsa->p, dsa->q, dsa->g, dsa->y, dsa->x); });
  } else {
    // Only x is written, because p, q and g already stand in the algorithm identifier.
    writeIntegers(der, dsa->x);
  }
}

// An Ed25519 key with attributes, such as its comment, takes the second version of the structure, which
// repeats the public key (RFC 8410, section 7).
void writePrivateKeyInfo(DerWriter& der, const _qvPublicKey& key, ByteView attributes) {
  const bool withPublicKey = key.isEd25519() && !attributes.empty();
  der.sequence([&] {
    // The number is one less than the version it means, so 1 marks the second version.
    der.integer(withPublicKey ? 1 : 0);
    writeAlgorithm(der, key, false);
    der.octets([&] { writePrivateKey(der, key, PrivateKeyForm::Pkcs8); });
    if (!attributes.empty()) der.context(0, [&] { der.raw(attributes); });
    if (withPublicKey) der.bitString(key.getEd25519Key()->publicKey(), 0, Tag::context(1));
  });
}

}  // namespace

std::optional<DataBuffer> _qvPublicKey::toPubKeyDer(PublicKeyForm form, LogBase& log) const {
  if (!requireKey(log)) return std::nullopt;

  DerWriter der;
  // Short matters for RSA alone. Every other key type gets the full SubjectPublicKeyInfo even when
  // Short is asked for.
  if (isRsa() && form == PublicKeyForm::Short) {
    writePublicKey(der, *this);
  } else {
    der.sequence([&] {
      writeAlgorithm(der, *this, form == PublicKeyForm::Explicit);
      der.bitString([&] { writePublicKey(der, *this); });
    });
  }
  return der.take();
}

std::optional<DataBuffer> _qvPublicKey::toPrivKeyDer(PrivateKeyForm form, LogBase& log) const {
  if (!requirePrivateKey(log)) return std::nullopt;

  DerWriter der;
  if (form == PrivateKeyForm::Pkcs8) {
    writePrivateKeyInfo(der, *this, m_attributes);
  } else if (isEd25519()) {
    // Ed25519 has no traditional format, so it takes the PKCS #8 one here too. Passing no
    // attributes keeps the first version, without the public key.
    writePrivateKeyInfo(der, *this, {});
  } else {
    writePrivateKey(der, *this, form);
  }
  return der.take();
}

}  // namespace quorvan
