#include "pki/asn1/algorithm_identifier.h"

#include <algorithm>

#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oids.h"

namespace quorvan {
namespace {

// RFC 2268 disguises effective key lengths below 256 bits as version numbers.
struct Rc2Version {
  uint32_t bits;
  uint32_t version;
};

constexpr Rc2Version rc2Versions[] = {{40, 160}, {56, 52}, {64, 120}, {128, 58}};
constexpr uint32_t firstPlainRc2Version = 256;
constexpr uint32_t maxRc2Bits = 1024;

constexpr std::string_view ciphersWithIv[] = {oids::aes128Cbc, oids::aes192Cbc, oids::aes256Cbc, oids::desCbc,
                                              oids::desEde3Cbc};

constexpr std::string_view schemesWithSaltAndCount[] = {
    oids::pbeWithMd2AndDes,           oids::pbeWithMd5AndDes,       oids::pbeWithMd2AndRc2,
    oids::pbeWithMd5AndRc2,           oids::pbeWithSha1AndDes,      oids::pbeWithSha1AndRc2,
    oids::pbeWithShaAnd128BitRc4,     oids::pbeWithShaAnd40BitRc4,  oids::pbeWithShaAnd3KeyTripleDes,
    oids::pbeWithShaAnd2KeyTripleDes, oids::pbeWithShaAnd128BitRc2, oids::pbeWithShaAnd40BitRc2,
    oids::pbeWithMd5AndTripleDes};

constexpr std::string_view algorithmsWithNull[] = {oids::rsaEncryption, oids::sha256WithRsaEncryption,
                                                   oids::jksKeyProtector};

bool isAmong(std::span<const std::string_view> list, std::string_view oid) {
  return std::ranges::find(list, oid) != list.end();
}

uint32_t readRc2Bits(AsnReader& in) {
  const uint32_t version = in.u32();
  const auto* known = std::ranges::find(rc2Versions, version, &Rc2Version::version);
  if (known != std::end(rc2Versions)) return known->bits;

  if (version < firstPlainRc2Version || version > maxRc2Bits) in.fail(AsnError::BadInteger);
  return version;
}

uint32_t rc2VersionOf(uint32_t bits) {
  if (bits >= firstPlainRc2Version) return bits;

  const auto* known = std::ranges::find(rc2Versions, bits, &Rc2Version::bits);
  return known != std::end(rc2Versions) ? known->version : std::rbegin(rc2Versions)->version;
}

bool readHash(AsnReader& in, HashId& hash, LogBase& log) {
  const std::string oid = in.sequence().oid();
  hash = _qvHash::hashIdFromOid(oid);
  if (hash == HashId::Unknown) return log.fail("Unsupported hash algorithm for RSA padding.", "oid", oid);
  return true;
}

bool readMaskHash(AsnReader& in, HashId& hash, LogBase& log) {
  AsnReader function = in.sequence();
  const std::string oid = function.oid();
  if (oid != oids::mgf1) return log.fail("Unsupported mask generation function.", "oid", oid);
  return readHash(function, hash, log);
}

// The first two fields of the parameters of both PSS and OAEP.
void writeHashes(DerWriter& der, HashId hash, HashId maskHash, bool includeNull) {
  der.context(0, [&] { AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(hash), includeNull); });
  der.context(1, [&] {
    der.sequence([&] {
      der.oid(oids::mgf1);
      AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(maskHash), includeNull);
    });
  });
}

}  // namespace

std::optional<AlgorithmIdentifier> AlgorithmIdentifier::read(AsnReader& in, LogBase& log) {
  AsnReader fields = in.sequence();
  AlgorithmIdentifier algorithm;
  algorithm.m_oid = fields.oid();
  algorithm.m_hasNullParams = fields.nextIs(Tag::Null);
  if (log.isVerbose()) log.logData("oid", algorithm.m_oid);

  if (algorithm.readParameters(fields, log) && in.check(log)) return algorithm;

  in.fail();
  return log.fail("Invalid AlgorithmIdentifier.");
}

bool AlgorithmIdentifier::readParameters(AsnReader& in, LogBase& log) {
  if (m_oid == oids::rsassaPss || m_oid == oids::rsaesOaep) return readRsaPaddingParameters(in, log);
  if (m_oid == oids::pbes2) return readPbes2Parameters(in, log);

  if (isAmong(schemesWithSaltAndCount, m_oid)) {
    AsnReader parameters = in.sequence();
    m_salt.append(parameters.octets());
    m_iterationCount = parameters.u32();
  } else {
    readCipherParameters(m_oid, in);
  }
  return true;
}

bool AlgorithmIdentifier::readRsaPaddingParameters(AsnReader& in, LogBase& log) {
  if (!in.nextIs(Tag::Sequence)) return true;

  AsnReader parameters = in.sequence();
  if (auto hash = parameters.optionalContext(0); hash && !readHash(*hash, m_hashAlg, log)) return false;
  if (auto mask = parameters.optionalContext(1); mask && !readMaskHash(*mask, m_mgfHashAlg, log))
    return false;

  std::optional<AsnReader> third = parameters.optionalContext(2);
  if (third && m_oid == oids::rsassaPss) {
    m_pssSaltLength = third->u32();
  } else if (third) {
    AsnReader source = third->sequence();
    if (source.oid() != oids::pSpecified) source.fail();
    m_oaepLabel.append(source.octets());
  }

  constexpr int trailerFieldBc = 1;
  if (auto trailer = parameters.optionalContext(3); trailer && trailer->integer() != trailerFieldBc)
    in.fail();
  parameters.expectEnd();
  return true;
}

bool AlgorithmIdentifier::readPbes2Parameters(AsnReader& in, LogBase& log) {
  AsnReader parameters = in.sequence();
  AsnReader derivation = parameters.sequence();
  if (const std::string oid = derivation.oid(); oid != oids::pbkdf2) {
    return log.fail("Expected PBKDF2 OID (1.2.840.113549.1.5.12)", "oid", oid);
  }

  AsnReader pbkdf2 = derivation.sequence();
  m_salt.append(pbkdf2.octets());
  m_iterationCount = pbkdf2.u32();
  if (pbkdf2.nextIs(Tag::Integer)) m_pbes2KeySize = pbkdf2.u32();
  m_pbes2PrfOid = pbkdf2.nextIs(Tag::Sequence) ? pbkdf2.sequence().oid() : std::string{oids::hmacWithSha1};

  AsnReader cipher = parameters.sequence();
  m_pbes2EncOid = cipher.oid();
  readCipherParameters(m_pbes2EncOid, cipher);
  return true;
}

void AlgorithmIdentifier::readCipherParameters(std::string_view cipherOid, AsnReader& in) {
  if (cipherOid == oids::rc2Cbc) {
    AsnReader parameters = in.sequence();
    m_keyLength = readRc2Bits(parameters);
    m_iv.append(parameters.octets());
  } else if (isAmong(ciphersWithIv, cipherOid)) {
    m_iv.append(in.octets());
  }
}

void AlgorithmIdentifier::generateAsn(DerWriter& der, std::string_view oid, bool includeNull) {
  der.sequence([&] {
    der.oid(oid);
    if (includeNull) der.null();
  });
}

void AlgorithmIdentifier::generatePssAsn(DerWriter& der, HashId hash, size_t saltLength) {
  der.sequence([&] {
    der.oid(oids::rsassaPss).sequence([&] {
      writeHashes(der, hash, hash, false);
      der.context(2, [&] { der.integer(static_cast<int64_t>(saltLength)); });
    });
  });
}

bool AlgorithmIdentifier::generateEncryptAsn(DerWriter& der, LogBase& log) const {
  bool isKnown = true;
  der.sequence([&] {
    der.oid(m_oid);
    if (isAmong(algorithmsWithNull, m_oid)) {
      der.null();
    } else if (m_oid == oids::rsaesOaep) {
      writeOaepParameters(der);
    } else if (m_oid == oids::pbes2) {
      writePbes2Parameters(der);
    } else if (isAmong(schemesWithSaltAndCount, m_oid)) {
      der.sequence([&] { der.octets(m_salt).integer(m_iterationCount); });
    } else {
      // RC4 gets an empty IV: OpenSSL refuses a NULL here.
      isKnown = m_oid == oids::rc2Cbc || m_oid == oids::rc4 || isAmong(ciphersWithIv, m_oid);
      writeCipherParameters(m_oid, der);
    }
  });

  if (!isKnown || !der.ok()) return log.fail("Unrecognized encryption algorithm OID", "oid", m_oid);
  return true;
}

void AlgorithmIdentifier::writeOaepParameters(DerWriter& der) const {
  der.sequence([&] {
    writeHashes(der, m_hashAlg, m_mgfHashAlg, true);
    if (m_oaepLabel.empty()) return;
    der.context(2, [&] { der.sequence([&] { der.oid(oids::pSpecified).octets(m_oaepLabel); }); });
  });
}

void AlgorithmIdentifier::writePbes2Parameters(DerWriter& der) const {
  const auto writePbkdf2Parameters = [&] {
    der.octets(m_salt).integer(m_iterationCount);
    if (m_pbes2KeySize != 0) der.integer(m_pbes2KeySize);
    if (m_pbes2PrfOid != oids::hmacWithSha1) generateAsn(der, m_pbes2PrfOid, true);
  };

  der.sequence([&] {
    der.sequence([&] { der.oid(oids::pbkdf2).sequence(writePbkdf2Parameters); });
    der.sequence([&] {
      der.oid(m_pbes2EncOid);
      writeCipherParameters(m_pbes2EncOid, der);
    });
  });
}

void AlgorithmIdentifier::writeCipherParameters(std::string_view cipherOid, DerWriter& der) const {
  if (cipherOid == oids::rc2Cbc) {
    der.sequence([&] { der.integer(rc2VersionOf(m_keyLength)).octets(m_iv); });
  } else {
    der.octets(m_iv);
  }
}

void AlgorithmIdentifier::logAlgorithm(LogBase& log) const {
  LogContextExitor context{log, "AlgorithmIdentifier"};
  log.logData("oid", m_oid);
  if (m_iterationCount != 0) log.logDataLong("numIterations", m_iterationCount);
  if (!m_salt.empty()) log.logDataHex("salt", m_salt);
  if (m_keyLength != 0) log.logDataLong("keyLengthInBits", m_keyLength);
  if (!m_iv.empty()) log.logDataHex("iv", m_iv);

  const bool isOaep = m_oid == oids::rsaesOaep;
  if (isOaep || m_oid == oids::rsassaPss) log.logData("rsaPaddingHashAlg", _qvHash::hashName(m_hashAlg));
  if (isOaep) log.logData("mgfHashAlg", _qvHash::hashName(m_mgfHashAlg));
}

}  // namespace quorvan
