/*
 * Parses a PKCS#12 file into a container's keys and certificates. The path goes from the outer PFX
 * through its MAC to the content infos, then to the safe contents in each, decrypted if need be,
 * and to the single bags, which append to the container. Each level returns false on failure,
 * which ends the walk unless skipPrivateKeys is set. Along the way the file's structure is
 * recorded in the log's JSON data, under paths that grow with each level. Keys and certificates
 * are paired only after the walk.
 */
#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "docmodel/json/json_parser.h"
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/oids.h"
#include "pki/keys/password_encryption.h"
#include "pki/keys/password_forms.h"
#include "pki/keystores/pkcs12.h"
#include "pki/keystores/pkcs12_format.h"

namespace quorvan {

using namespace pkcs12;

namespace {

// Ties a bag's OID to the name it gets in the JSON data and the one it gets in the log text.
struct BagKind {
  std::string_view oid;
  std::string_view jsonName;
  std::string_view logName;
};

constexpr BagKind bagKinds[] = {
    {keyBagOid, "keyBag", "KeyBag"},
    {shroudedKeyBagOid, "pkcs8ShroudedKeyBag", "Pkcs8ShroudedKeyBag"},
    {certBagOid, "certBag", "CertBag"},
    {"1.2.840.113549.1.12.10.1.4", "crlBag", "CrlBag"},
    {"1.2.840.113549.1.12.10.1.5", "secretBag", "SecretBag"},
    {"1.2.840.113549.1.12.10.1.6", "safeContentsBag", "SaveContentsBag"},
};

// A plain password fills both strings. The JSON form can set them apart, for files whose MAC and
// keys use different passwords.
struct Passwords {
  std::optional<std::string> integrity;  // Without one the MAC is not checked.
  std::string privateKeys;
  bool skipPrivateKeys = false;

  ~Passwords() {
    if (integrity) secureWipe(integrity->data(), integrity->size());
    secureWipe(privateKeys.data(), privateKeys.size());
  }
};

// A password that merely has braces round it is not JSON, so one of the members must be there.
Passwords parsePasswords(std::string_view text) {
  // A password in braces that does not parse is an ordinary case, so the parser's errors are not
  // logged.
  LogNull quiet;
  const bool hasBraces = trimmed(text).starts_with('{') && trimmed(text).ends_with('}');
  if (const auto json =
          hasBraces ? parseJsonObject(text, quiet, JsonValue::Storage::Borrowed) : std::nullopt) {
    const JsonObject& members = *json->asObject();
    if (members.find("integrity") || members.find("privKeys") || members.find("skipPrivateKeys")) {
      // A member that is absent does not fall back to another: {"privKeys":"x"} gives the key
      // password x and no integrity password.
      return {members.textOf("integrity"), members.textOf("privKeys").value_or(""),
              equalsIgnoreCase(members.textOf("skipPrivateKeys").value_or(""), "true")};
    }
  }
  return {std::string{text}, std::string{text}};
}

// SHA-1 is not in the list because it is the result for every OID that is not there. A file with
// some other hash therefore shows up as a MAC that does not match.
HashId macHashOf(std::string_view oid) {
  const HashId hash = _qvHash::hashIdFromOid(oid);
  constexpr HashId supported[] = {HashId::Sha224, HashId::Sha256, HashId::Sha384, HashId::Sha512,
                                  HashId::Md5};
  return std::find(std::begin(supported), std::end(supported), hash) != std::end(supported) ? hash
                                                                                            : HashId::Sha1;
}

bool verifyHmacIntegrity(AsnReader macData, ByteView authenticatedSafe, std::string_view password,
                         LogBase& log) {
  LogContextExitor context{log, "verifyHmacIntegrity"};
  AsnReader digestInfo = macData.sequence();
  const std::string hashOid = digestInfo.sequence().oid();
  const ByteView stored = digestInfo.octets();
  const ByteView salt = macData.octets();
  // The count is optional in the file and defaults to 1.
  const uint32_t iterations = macData.atEnd() ? 1 : macData.u32();
  // The count is checked before any key derivation, whose cost grows with it.
  if (!macData.check(log) || !checkIterationCount(iterations, log)) return false;

  log.logData("macHashOid", hashOid);
  log.logDataLong("numIterations", iterations);
  // One password can have several byte forms, and a match with any of them is enough.
  const auto verifies = [&](std::string_view candidate) {
    const PasswordForms forms = pkcs12PasswordForms(candidate);
    return std::any_of(forms.begin(), forms.end(), [&](const DataBuffer& form) {
      return computeMac(authenticatedSafe, form, {macHashOf(hashOid), salt, iterations}).matches(stored);
    });
  };

  bool verified = verifies(password);
  // Only an empty password gets a second try; a wrong password that is not empty fails after the
  // first.
  if (!verified && password.empty()) {
    log.logInfo("Retry with NULL password instead of zero-length password.");
    verified = verifies(nullPassword);
  }
  log.logInfo(verified ? "Password and HMAC verified." : "Failed to verify PFX HMAC with password.");
  return verified;
}

}  // namespace

// One walk through a file. It describes what it meets in the log's JSON data.
class Pkcs12::Reader {
public:
  // Keeps references to the container and the log, so both must outlive the reader.
  Reader(Pkcs12& container, std::string_view password, LogBase& log)
      : m_container{container}, m_passwords{parsePasswords(password)}, m_log{log} {}

  bool loadPkcs12Inner(ByteView der);

private:
  bool processContentInfo(AsnReader contentInfo, const std::string& jsonPath);
  std::optional<DataBuffer> decryptContent(AsnReader encryptedData);
  bool processSafeContents(ByteView der, const std::string& jsonPath);
  bool processSafeBag(AsnReader bag, const std::string& jsonPath);
  // Takes a key in the clear, either straight from a keyBag or as decrypted by
  // processPkcs8ShroudedKeyBag.
  bool processKeyBag(ByteView privateKeyInfo, SafeBagAttributes attributes);
  bool processPkcs8ShroudedKeyBag(AsnReader value, SafeBagAttributes attributes);
  bool processCertBag(AsnReader value, SafeBagAttributes attributes, const std::string& jsonPath);
  // Serves both whole encrypted contents and single shrouded keys, with the privateKeys password.
  std::optional<DataBuffer> decrypt(const AlgorithmIdentifier& scheme, ByteView encrypted);

  Pkcs12& m_container;
  const Passwords m_passwords;
  LogBase& m_log;
};

bool Pkcs12::Reader::loadPkcs12Inner(ByteView der) {
  AsnReader pfx = AsnReader{der}.sequence();
  // The version is read past and not compared with anything.
  pfx.integerBytes();
  AsnReader authSafe = pfx.sequence();
  // Of the outer content types only plain data is accepted, the one that goes with a
  // password-based MAC.
  if (authSafe.oid() != oids::pkcs7Data) authSafe.fail();
  // The octets may come in several segments. The MAC covers the joined bytes, without their tag
  // and length.
  const DataBuffer content = authSafe.context(0).joinedOctets();
  const std::optional<AsnReader> macData = pfx.optionalEnter(Tag::Sequence);
  pfx.expectEnd();
  if (!pfx.check(m_log)) return m_log.fail("Failed to get authenticated safe.");

  if (!macData) {
    // Where there is both a MAC and an integrity password, the check comes before the content is
    // parsed or decrypted, so a wrong password ends the load here.
    m_log.logInfo("PFX does not have MacData for integrity verification.");
  } else if (m_passwords.integrity &&
             !verifyHmacIntegrity(*macData, content, *m_passwords.integrity, m_log)) {
    return m_log.fail("PFX/PKCS12 integrity verification failed.");
  }

  LogContextExitor context{m_log, "authenticatedSafe"};
  AsnReader contentInfos = AsnReader{content}.sequence();
  m_log.logDataLong("nContentInfos", static_cast<int64_t>(contentInfos.countItems()));
  for (int index = 0; !contentInfos.atEnd(); ++index) {
    const std::string jsonPath = "authenticatedSafe.contentInfo[" + std::to_string(index) + "].";
    // The item is taken from the list before it is processed, so after a failure the loop can go
    // on with the next one.
    const bool processed = processContentInfo(AsnReader::inside(contentInfos.item(Tag::Sequence)), jsonPath);
    // With skipPrivateKeys a content info that fails is passed over, whatever the cause, and what
    // its earlier bags added stays in the container.
    if (!processed && !m_passwords.skipPrivateKeys) return false;
  }
  return contentInfos.check(m_log);
}

bool Pkcs12::Reader::processContentInfo(AsnReader contentInfo, const std::string& jsonPath) {
  LogContextExitor context{m_log, "ContentInfo"};
  const std::string type = contentInfo.oid();

  if (type == oids::pkcs7Data) {
    m_log.setLastJsonString(jsonPath + "type", "Data");
    DataBuffer contents = contentInfo.context(0).joinedOctets();
    // Plain data can hold key bags whose keys are not encrypted, hence the mark on this buffer.
    contents.setSecure();
    // The encoding is checked first, so bags are only parsed from octets that were read without
    // error.
    return (contentInfo.check(m_log) && processSafeContents(contents, jsonPath)) ||
           m_log.fail("Failed to process PKCS7_DATA");
  }
  if (type == encryptedDataOid) {
    m_log.setLastJsonString(jsonPath + "type", "EncryptedData");
    const std::optional<DataBuffer> contents = decryptContent(contentInfo.context(0).sequence());
    return (contents && processSafeContents(*contents, jsonPath)) ||
           m_log.fail("Failed to process PKCS7_ENCRYPTED_DATA");
  }
  if (type == envelopedDataOid) {
    m_log.setLastJsonString(jsonPath + "type", "EnvelopedData");
    m_log.logError("A PFX that is encrypted for a public key cannot be read.");
    return m_log.fail("Failed to process PKCS7_ENVELOPED_DATA");
  }
  return m_log.fail("Unanticipated PKCS7 type.", "Pkcs7_type", type);
}

std::optional<DataBuffer> Pkcs12::Reader::decryptContent(AsnReader encryptedData) {
  encryptedData.integerBytes();
  AsnReader info = encryptedData.sequence();
  info.oid();
  const std::optional<AlgorithmIdentifier> scheme = AlgorithmIdentifier::read(info, m_log);
  // The ciphertext is an octet string under an implicit tag, so context tag 0 stands in place of
  // the octet string's own.
  const DataBuffer encrypted = info.joinedOctets(Tag::context(0));
  // Nothing is decrypted until the structure around the ciphertext has proved well formed.
  if (!info.check(m_log) || !scheme) return std::nullopt;
  return decrypt(*scheme, encrypted);
}

bool Pkcs12::Reader::processSafeContents(ByteView der, const std::string& jsonPath) {
  LogContextExitor context{m_log, "processSafeContents"};
  AsnReader bags = AsnReader{der}.sequence();
  for (int index = 0; !bags.atEnd(); ++index) {
    // The paths nest: the second bag of the first content info records its type under
    // "authenticatedSafe.contentInfo[0].safeBag[1].type".
    const std::string bagPath = jsonPath + "safeBag[" + std::to_string(index) + "].";
    const bool processed = processSafeBag(AsnReader::inside(bags.item(Tag::Sequence)), bagPath);
    // Under skipPrivateKeys a key that cannot be decrypted costs only its own bag, and the
    // certificates beside it are still read.
    if (!processed && !m_passwords.skipPrivateKeys) return false;
  }
  // Applies under skipPrivateKeys too: a broken list of bags is a failure even if single bags may
  // fail.
  return bags.check(m_log) || m_log.fail("Failed to decode SafeContents DER");
}

bool Pkcs12::Reader::processSafeBag(AsnReader bag, const std::string& jsonPath) {
  LogContextExitor context{m_log, "SafeBag"};
  const std::string oid = bag.oid();
  AsnReader value = bag.context(0);
  const std::optional<AsnReader> attributeSet = bag.optionalEnter(Tag::Set);
  if (!bag.check(m_log)) return false;

  m_log.logData("SafeBagOid", oid);
  const BagKind* const kind = std::find_if(std::begin(bagKinds), std::end(bagKinds),
                                           [&](const BagKind& each) { return each.oid == oid; });
  if (kind == std::end(bagKinds)) {
    m_log.logInfo("Unrecognized SafeBag OID");
    // An unknown kind of bag is no error, so the rest of the file still loads.
    return true;
  }

  m_log.logInfo(kind->logName);
  m_log.setLastJsonString(jsonPath + "type", kind->jsonName);
  SafeBagAttributes attributes;
  if (attributeSet)
    attributes = getSafeBagAttributes(*attributeSet, oid == certBagOid, jsonPath + "attrs.", m_log);

  // Stays true for the kinds that have a name but no handler here, such as crlBag and secretBag:
  // they are logged and passed over.
  bool processed = true;
  if (oid == keyBagOid) {
    // The key structure is passed on whole, as the decrypted content of a shrouded bag is.
    processed = processKeyBag(value.item().encoding, std::move(attributes));
  } else if (oid == shroudedKeyBagOid) {
    processed = processPkcs8ShroudedKeyBag(value.sequence(), std::move(attributes));
  } else if (oid == certBagOid) {
    processed = processCertBag(value.sequence(), std::move(attributes), jsonPath);
  }
  return processed || m_log.fail("Failed to process " + std::string{kind->logName} + '.');
}

bool Pkcs12::Reader::processKeyBag(ByteView privateKeyInfo, SafeBagAttributes attributes) {
  _qvPublicKey key;
  // A key that loads but has no private part is refused, so each entry the reader adds to m_keys
  // is a private key.
  if (!key.loadAnyDer(privateKeyInfo, m_log) || !key.isPrivateKey()) return false;

  m_container.m_keys.push_back({std::move(key), std::move(attributes)});
  return true;
}

bool Pkcs12::Reader::processPkcs8ShroudedKeyBag(AsnReader value, SafeBagAttributes attributes) {
  const std::optional<AlgorithmIdentifier> scheme = AlgorithmIdentifier::read(value, m_log);
  const DataBuffer encrypted = value.joinedOctets();
  if (!value.check(m_log) || !scheme)
    return m_log.fail("Failed to get encrypted data from Pkcs8ShroudedKeyBag");

  const std::optional<DataBuffer> privateKeyInfo = decrypt(*scheme, encrypted);
  if (!privateKeyInfo) return false;

  // Reached only once decryption has succeeded. If the keys of a file use different schemes, the
  // last one read determines the settings.
  Algorithms& used = m_container.algorithms;
  if (scheme->m_oid == oids::pbes2) {
    // Assigns the whole struct, so keysUnderAlgorithmId goes back to false.
    used = {"pbes2", std::string{pbes2CipherName(scheme->m_pbes2EncOid)},
            std::string{pbes2PrfName(scheme->m_pbes2PrfOid)}};
  } else {
    // Only algorithmId changes here; the PBES2 names stay as they were. Triple DES gets its usual
    // name back, and any other scheme is kept as its OID, for which the writer falls back to a
    // default.
    used.algorithmId =
        scheme->m_oid == oids::pbeWithShaAnd3KeyTripleDes ? Algorithms{}.algorithmId : scheme->m_oid;
  }
  return processKeyBag(*privateKeyInfo, std::move(attributes));
}

bool Pkcs12::Reader::processCertBag(AsnReader value, SafeBagAttributes attributes,
                                    const std::string& jsonPath) {
  // The certificate type is not compared; content that is not X.509 has to fail in createFromDer.
  value.oid();
  const DataBuffer der = value.context(0).joinedOctets();
  const Ref<Certificate> cert = value.check(m_log) ? Certificate::createFromDer(der, m_log) : nullptr;
  if (!cert) return false;

  // Sends one value to both the log text and the JSON data, which name it differently.
  const auto report = [&](std::string_view tag, const char* jsonName, const std::string& text) {
    m_log.logData(tag, text);
    m_log.setLastJsonString(jsonPath + jsonName, text);
  };
  m_log.logData("cert_CN", cert->getSubjectCN());
  report("cert_DN", "subject", cert->getSubjectDN());
  report("serial", "serialNumber", toHexLower(cert->getSerialBytes()));
  if (m_log.isVerbose()) {
    report("SubjectKeyIdentifier", "subjectKeyId", toHexLower(cert->getSubjectKeyId()));
    report("AuthorityKeyIdentifier", "authorityKeyId", toHexLower(cert->getAuthorityKeyId()));
  }

  // Keeps the local key id with the certificate, where findCertByLocalKeyId looks for it.
  cert->setBagAttributes(std::move(attributes));
  m_container.m_certs.push_back(cert);
  return true;
}

// Writers do not agree on whether no password is the empty one.
std::optional<DataBuffer> Pkcs12::Reader::decrypt(const AlgorithmIdentifier& scheme, ByteView encrypted) {
  if (m_passwords.privateKeys.empty()) {
    // This first try may well fail for a file that used the empty password, so its errors are not
    // logged. Those of the second try are.
    LogNull quiet;
    if (auto plain = passwordDecryptData(scheme, encrypted, nullPassword, quiet)) return plain;
  }
  return passwordDecryptData(scheme, encrypted, m_passwords.privateKeys, m_log);
}

bool Pkcs12::pkcs12FromDb(ByteView der, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "pkcs12FromDb"};
  // Cleared before the walk, because the reader appends, and again on failure, because it may have
  // added some bags by then. The algorithms are not reset, so a file without shrouded keys leaves
  // them unchanged.
  clearPkcs12();
  if (!Reader{*this, password, log}.loadPkcs12Inner(der)) {
    clearPkcs12();
    return false;
  }
  // Has to wait for the whole file, since a key may come before or after its certificate and in
  // another content info.
  populateWithKeys(log);
  return true;
}

}  // namespace quorvan
