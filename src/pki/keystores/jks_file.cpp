/*
 * Reads and writes Java keystores in the JKS and JCEKS formats. Both directions follow one layout:
 * magic number, version, entry count, the entries, then a SHA-1 digest keyed with the password
 * over all that precedes it. Private keys pass through in their protected form, as the password is
 * used here for the digest alone. Loading files each entry under its kind, and writing goes kind
 * by kind, so the order between kinds in a loaded file is not kept.
 */
#include "pki/keystores/jks_file.h"

#include "core/byte_writer.h"
#include "crypto/hash/hasher.h"
#include "pki/keys/password_forms.h"

namespace quorvan {
namespace {

constexpr uint32_t jksMagic = 0xFEEDFEED;
constexpr uint32_t jceksMagic = 0xCECECECE;
constexpr uint32_t derSequenceStart = 0x3082;
constexpr uint32_t versionWithCertTypes = 2;
// The count comes from the file and is checked before any entry is read: 10,000 is accepted and
// 10,001 refused.
constexpr uint32_t maxEntries = 10'000;
// The length of a SHA-1 digest, so it must change together with the hash in keyedDigest.
constexpr size_t digestSize = 20;

enum EntryTag : uint32_t { PrivateKeyTag = 1, TrustedCertTag = 2, SecretKeyTag = 3 };

// The format fixes the phrase, the UTF-16BE password and the order of the three parts. A change to
// any of them would make existing keystores fail to verify.
Digest keyedDigest(std::string_view password, ByteView content) {
  return Hasher{HashId::Sha1}
      .update(utf16BePassword(password))
      .update("Mighty Aphrodite")
      .update(content)
      .finish();
}

// Only version 2 puts a type name before the DER, and it is read just to move past it. A failed
// read is left for the caller to find through in.ok().
CertificateHolder readJksCert(ByteReader& in, uint32_t version) {
  if (version == versionWithCertTypes) in.prefixed16();
  return CertificateHolder{in.prefixed32()};
}

bool readProtectedKey(ByteReader& in, const JksEntry& entry, JksFile& file, LogBase& log) {
  JksPrivateKey key{entry, DataBuffer{in.prefixed32()}};
  if (!in.ok()) return log.fail("Failed to get protected private key bytes.");

  const uint32_t chainLength = in.u32();
  log.logDataLong("numCertsInChain", chainLength);
  // The length comes from the file, so the loop also stops at the first failed read: a claimed
  // 1,000,000 certificates with data for two ends at the third.
  for (uint32_t i = 0; i < chainLength && in.ok(); ++i) key.chain.push_back(readJksCert(in, file.version));
  if (!in.ok()) return log.fail("Failed to parse cert bytes.");

  file.privateKeys.push_back(std::move(key));
  return true;
}

bool readEntry(ByteReader& in, JksFile& file, LogBase& log) {
  const uint32_t tag = in.u32();
  if (!in.ok()) return log.fail("Failed to parse tag.");

  // Braces guarantee that the alias is read before the time. As ordinary function arguments the
  // two reads could run in either order.
  const JksEntry entry{std::string{asText(in.prefixed16())}, in.u64()};
  if (!in.ok()) return log.fail("Failed to parse alias.");
  log.logData("alias", entry.alias);

  switch (tag) {
    case PrivateKeyTag: return readProtectedKey(in, entry, file, log);
    case TrustedCertTag: {
      CertificateHolder cert = readJksCert(in, file.version);
      if (!in.ok()) return log.fail("Failed to parse cert bytes.");
      file.trustedCerts.push_back({entry, std::move(cert)});
      return true;
    }
    case SecretKeyTag: {
      std::optional<SealedSecretKey> sealed = SealedSecretKey::readSecretKey(in, log);
      if (!sealed) return log.fail("Failed to deserialized sealed secret key.");
      file.secretKeys.push_back({entry, std::move(*sealed)});
      return true;
    }
    default: return log.fail("Invalid tag.", "tag", tag);
  }
}

bool checkMagic(uint32_t magic, LogBase& log) {
  log.logDataHex32("magicNumber", magic);
  if (magic == jksMagic || magic == jceksMagic) return true;

  log.logError("Invalid JKS magic number.");
  // Compares the upper 16 bits with the usual start of a large DER sequence: 0x30820A5F shifted
  // right by 16 is 0x3082, which earns the hint about PFX.
  if (magic >> 16 == derSequenceStart) {
    log.logError("This is actually a PFX file (not a Java KeyStore)");
    log.logError("It should be loaded using the Quorvan PFX class.");
  }
  return false;
}

// A missing digest passes only if none is required. An empty password skips the comparison only if
// none is required, too. In the other cases the digest must match, so a wrong non-empty password
// fails even when verification is optional.
bool verifyKeyedDigest(std::string_view password, ByteView content, ByteView stored, bool required,
                       LogBase& log) {
  if (stored.empty()) {
    if (required)
      return log.fail("Requires keyed digest verification, but no digest found at the end of the keystore.");
    log.logInfo("Warning: No keyed digest verification performed.");
    return true;
  }
  if (!required && password.empty()) {
    log.logInfo(
        "Warning: No keyed digest verification performed because the password is empty and the application "
        "explicitly allows it.");
    return true;
  }
  return keyedDigest(password, content).matches(stored) || log.fail("keyed digest verification failed.");
}

void writeEntryStart(ByteWriter& out, EntryTag tag, const JksEntry& entry) {
  out.u32(tag).prefixed16(asBytes(entry.alias)).u64(entry.createdMs);
}

// Writes first and checks afterwards: false means that the certificate does not parse, and the
// caller then gives up the whole output.
bool writeJksCert(ByteWriter& out, const CertificateHolder& cert, uint32_t version, LogBase& log) {
  if (version == versionWithCertTypes) out.prefixed16(asBytes("X.509"));
  out.prefixed32(cert.der());
  return static_cast<bool>(cert.getCertPtr(log));
}

}  // namespace

// Drops the old entries but carries the version over, so it changes only when a file brings a
// valid one. Entries read before a failure stay in the object, so only the result tells whether
// the file was accepted.
bool JksFile::loadJksBinary(std::string_view password, ByteView bytes, bool requireDigest, LogBase& log) {
  *this = {.version = version};
  ByteReader in{bytes};
  const uint32_t magic = in.u32();
  if (!in.ok()) return log.fail("Failed to parse magic number.");
  if (!checkMagic(magic, log)) return false;

  const uint32_t fileVersion = in.u32();
  if (fileVersion != 1 && fileVersion != versionWithCertTypes) return log.fail("Invalid JKS version.");
  version = fileVersion;
  log.logDataLong("JksVersion", version);

  const uint32_t count = in.u32();
  if (!in.ok()) return log.fail("Failed to parse num entries.");
  log.logDataLong("numEntries", count);
  if (count > maxEntries) return log.fail("Invalid number of entries.");

  for (uint32_t i = 0; i < count; ++i) {
    if (!readEntry(in, *this, log)) return false;
  }
  // The content ends where the entries end, just before the digest. With no entries it is 12
  // bytes, three 4-byte fields, and the digest takes bytes 12 to 31.
  const ByteView content = bytes.first(in.position());
  return verifyKeyedDigest(password, content, in.bytes(digestSize), requireDigest, log);
}

std::optional<DataBuffer> JksFile::jksToDb(std::string_view password, LogBase& log) const {
  // The entries decide the format: one secret key makes it JCEKS, written as version 2, and
  // otherwise the file is JKS in the version held.
  const bool isJceks = !secretKeys.empty();
  if (isJceks) log.logInfo("Symmetric keys exist, must use JCEKS");
  const uint32_t writtenVersion = isJceks ? versionWithCertTypes : version;

  DataBuffer bytes;
  ByteWriter out{bytes};
  out.u32(isJceks ? jceksMagic : jksMagic).u32(writtenVersion);
  out.u32(privateKeys.size() + trustedCerts.size() + secretKeys.size());

  for (const JksPrivateKey& key : privateKeys) {
    writeEntryStart(out, PrivateKeyTag, key);
    out.prefixed32(key.protectedKey).u32(key.chain.size());
    for (const CertificateHolder& cert : key.chain) {
      if (!writeJksCert(out, cert, writtenVersion, log)) return log.fail("Failed to append private key.");
    }
  }
  for (const JksTrustedCert& trusted : trustedCerts) {
    writeEntryStart(out, TrustedCertTag, trusted);
    if (!writeJksCert(out, trusted.cert, writtenVersion, log))
      return log.fail("Failed to append trusted cert.");
  }
  for (const JksSecretKey& key : secretKeys) {
    writeEntryStart(out, SecretKeyTag, key);
    out.bytes(key.sealed.serialized());
  }
  // One check covers all the writes above, and it comes before the digest so that a broken file is
  // not sealed.
  if (!out.ok()) return log.fail("An alias is too long.");

  // Computed over everything written so far and only then appended, matching what loadJksBinary
  // hashes.
  bytes.append(keyedDigest(password, bytes));
  return bytes;
}

}  // namespace quorvan
