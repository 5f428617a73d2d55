// S/MIME (RFC 8551) on the entity of the script's `Mime`: signing and encrypting in place, and removing the
// layers of a received message.
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "files/fs/file_sys.h"
#include "files/io/memory_source.h"
#include "files/time/sys_time.h"
#include "mime/boundary_gen.h"
#include "mime/cls_mime.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "mime/smime_unwrap.h"
#include "pki/cms/content_cipher.h"
#include "pki/cms/enveloped_data_writer.h"
#include "pki/cms/signed_data_writer.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Signs, encrypts, verifies and decrypts the entity in place. sign() and envelope() write the
// entity out as bytes, wrap these in PKCS #7 data and rebuild the entity around the result;
// UnwrapSecurity, Verify and the Decrypt family go the other way. The two directions share
// m_results, from which the signer, recipient and signing-time getters read by index, and the
// system certs, where certificates, PFX sources and vaults must be added before a call that needs
// them. The public methods are mostly thin frames around sign(), envelope() and decryptMime().
constexpr std::string_view kContentFields[] = {"content-type", "content-disposition",
                                               "content-transfer-encoding"};

// A multipart that holds a body of its own and no parts, or no boundary, is signed as one that a reader
// finds: its body its first part, between delimiters, as when it is wrapped. One whose body a reader takes
// for a preamble, a close delimiter and an epilogue is found so already, and signed as it stands. So is one
// at any depth; a part whose bytes are kept under a signature stays as it came, and what is below it.
bool signsFoundParts(MimeMessage2& entity, LogBase& log) {
  // A leaf needs no delimiters, so the recursion ends here with success.
  if (!entity.isMultipart()) return true;
  // Inner multiparts are put in order before the entity itself, since the entity's written form
  // includes theirs. The first failure stops the walk with earlier parts perhaps already changed,
  // which is why sign() keeps a clone to go back to.
  for (size_t i = 0; i < entity.getNumParts(); ++i) {
    MimeMessage2& part = *entity.getPart(i);
    // Any one of three marks is enough to leave a part alone: its type is multipart/signed, it
    // holds signed content, or its header keeps a signed body. Rewriting its delimiters would
    // change bytes that an existing signature covers.
    if (part.isMultipartSigned() || !part.getSignedContentDb().empty() ||
        !part.keptHeaderSignedBody().empty())
      continue;
    if (!signsFoundParts(part, log)) return false;
  }
  // The order of the tests matters: an entity that already signs as it reads is not touched, and
  // only otherwise does its body become a first part and get delimiters.
  return entity.signsAsRead() || (entity.bodyBecomesFirstPart(log) && entity.delimitsParts(log));
}

}  // namespace

// Signed and encrypted entities share this type; the smime-type that sign() and envelope() set
// beside it, signed-data or enveloped-data, tells them apart.
std::string_view ClsMime::opaqueType() const {
  return m_useXPkcs7 ? "application/x-pkcs7-mime" : "application/pkcs7-mime";
}

// Used twice in a detached signature, as the type of the signature part and as the protocol of the
// multipart/signed around it, so that the two agree whichever form m_useXPkcs7 selects.
std::string_view ClsMime::signatureType() const {
  return m_useXPkcs7 ? "application/x-pkcs7-signature" : "application/pkcs7-signature";
}

// Signing and encrypting add to the results, but not to those that UnwrapSecurity left. After an
// unwrap that found two signers, a call to sign() clears them and records one; an encryption that
// follows finds the flag down and adds its recipients beside that signer.
UnwrapInfo& ClsMime::resultsToAddTo() {
  if (m_resultsFromUnwrap) m_results.reset();
  m_resultsFromUnwrap = false;
  return m_results;
}

// Replaces `part` with its signed form: an opaque PKCS #7 body that holds the content, or, when
// detached, a multipart/signed of the content and its signature. The certificate, hash name and
// nesting depth are checked before the entity is touched. After that the entity is taken apart,
// and each failure puts back the clone, so a caller sees either the signed message or the one it
// had.
bool ClsMime::sign(MimeMessage2& part, ClsCert& signer, bool detached, bool transfer, LogBase& log) {
  LogContextExitor context{log, detached ? "addDetachedSignature" : "convertToSigned"};
  mergeSysCerts(signer, log);
  const Ref<Certificate> cert = signer.getCertificate();
  if (!cert) return log.fail("Certificate is empty.");
  const std::optional<HashId> named = _qvHash::hashIdNamed(m_signingHashAlg.getUtf8(), log);
  if (!named) return false;
  // A detached signature puts the entity one level down, under the multipart/signed that takes its place.
  if (detached && !part.nestsWithin(part, 1, log)) return false;

  // With transfer, the message's own fields move to the outside and only the content fields are signed.
  std::vector<std::pair<std::string, std::string>> transferred;
  // The clone has to be made before takeFrom, as it is the sole way back once `content` has taken
  // over the entity.
  auto original = part.clonePart(log);
  if (!original) return false;
  MimeMessage2 content;
  content.takeFrom(part);
  if (!signsFoundParts(content, log)) {
    part.takeFrom(*original);
    return false;
  }
  // The fields are collected before keepContentFieldsOnly drops them. With transfer, a Subject
  // goes to the outer header and Content-Type stays on the signed part; without it `transferred`
  // stays empty and the Subject is found only inside the signed part.
  if (detached && transfer) {
    if (log.isVerbose()) log.logInfo("Transferring headers...");
    for (const MimeField& field : content.header().fields()) {
      if (!isAmongNames(field.name(), kContentFields)) transferred.emplace_back(field.name(), field.value());
    }
    content.keepContentFieldsOnly();
  }
  // These bytes are both what is signed and, for a detached signature, what the first part is
  // loaded from. A change to them must come before the signature is made.
  DataBuffer bytes;
  if (!content.getMimeTextDb(bytes, false, log)) {
    part.takeFrom(*original);
    return false;
  }
  // A detached signature covers the canonical form, with CR LF line ends (RFC 8551, section 3.1.1), and
  // that is what the signed part holds: a bare CR or LF would be sent as CR LF and fail the verifier, and
  // data that holds a NUL goes in base64, which every transport carries.
  if (detached && (hasBareCrOrLf(bytes.text()) || containsChar(bytes.text(), '\0'))) {
    // Binary parts go to base64 before line ends are normalised, because toCRLF cannot tell data
    // from text: a lone 0A byte inside an image would become 0D 0A and damage it.
    bool tooDeep = false;
    auto rewritten = binaryPartsOfEntityAsBase64(bytes.view(), &tooDeep);
    if (tooDeep) {
      part.takeFrom(*original);
      return log.fail(
          "The attached messages are nested deeper than the limit to which their parts are read.");
    }
    // No result without tooDeep means there is no rewritten text to use, so the bytes as first
    // written are normalised instead.
    std::string lines = rewritten ? std::move(*rewritten) : std::string{bytes.text()};
    toCRLF(lines);
    bytes.clear();
    bytes.appendStr(lines);
  }
  const HashId hash = *named;
  log.logData("digestAlgorithm", _qvHash::hashName(hash));

  // The source is built on a view of `bytes`, so the buffer must stay alive and unchanged until
  // the signature is created.
  _qvMemoryDataSource source{bytes.view()};
  const SigningParams params{.signers = {cert},
                             .detached = detached,
                             .hash = hash,
                             .usePss = containsSubstringNoCase(m_signingAlg, "pss"),
                             .includeChain = true,
                             .includeRoot = true};
  auto der = createPkcs7Signature(source, params, m_cades, getSystemCerts(), nullptr, log);
  if (!der) {
    part.takeFrom(*original);
    return log.fail(detached ? "Failed to create detached signature" : "Failed to create opaque signature.");
  }

  // The entity gets its content back first so that its message fields, such as Subject, stay on
  // the outside. Its parts and charset then go, since they now live inside the DER and the new
  // body is binary data in base64.
  if (!detached) {
    part.takeFrom(content);
    part.removeAllParts();
    part.removeCharset(log);
    part.setContentTypeFields({.type = opaqueType(), .name = "smime.p7m", .smimeType = "signed-data"}, log);
    part.setDisposition("attachment", "smime.p7m", log);
    part.setTransferEncoding("base64", log);
    part.setBodyBytes(der->view());
  } else {
    if (log.isVerbose()) log.logInfo("The PCKS7 signature was created.  Now constructing the S/MIME...");
    const auto boundary = BoundaryGen::generateBoundary();
    if (!boundary) {
      part.takeFrom(*original);
      return log.fail("There is no randomness for a boundary.");
    }
    // The signed part is parsed from the signed bytes, not taken from `content`, because those
    // bytes may have been rewritten above.
    auto inner = std::make_unique<MimeMessage2>();
    if (!inner->loadMimeDb(bytes.view(), log)) {
      part.takeFrom(*original);
      return false;
    }
    // Keeps the exact bytes with the part, so that writing the message later gives what the
    // signature covers and not a fresh rendering of the parsed tree.
    inner->setSignedContent(bytes.view(), log);
    auto signature = std::make_unique<MimeMessage2>();
    signature->setContentTypeFields({.type = signatureType(), .name = "smime.p7s"}, log);
    signature->setDisposition("attachment", "smime.p7s", log);
    signature->setTransferEncoding("base64", log);
    signature->setBodyBytes(der->view());

    // From here no step returns a failure. The old header is cleared first, so the outer one holds
    // just the transferred fields and the multipart/signed type.
    part.clear();
    for (const auto& [name, value] : transferred) part.addHeaderField(name, value, log);
    // The micalg names the same hash the signature was made with; a verifier may rely on it to
    // digest the first part while reading.
    part.setContentTypeFields({.type = "multipart/signed",
                               .protocol = signatureType(),
                               .micalg = micalgName(hash),
                               .boundary = *boundary},
                              log);
    // The order is fixed by the multipart/signed format (RFC 1847): the content first, its
    // signature second.
    part.addPart(std::move(inner));
    part.addPart(std::move(signature));
  }
  resultsToAddTo().addSigner(cert, "");
  return true;
}

bool ClsMime::ConvertToSigned(ClsCert& cert) {
  MethodFrame call{*this, "ConvertToSigned"};
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && sign(*part, cert, false, false, call.log()));
}

bool ClsMime::AddDetachedSignature2(ClsCert& cert, bool transferHeaderFields) {
  MethodFrame call{*this, "AddDetachedSignature2"};
  call.log().logDataLong("transferHeaders", transferHeaderFields ? 1 : 0);
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && sign(*part, cert, true, transferHeaderFields, call.log()));
}

// Attaches the key to the caller's certificate object and then signs as the methods without a key
// do. The object keeps the key after the call, also when signing fails.
bool ClsMime::signWithKey(ClsCert& cert, ClsPrivateKey& key, bool detached, bool transfer, LogBase& log) {
  MimeMessage2* part = requireEntity(log);
  if (!part) return false;
  if (!key.key().isPrivateKey()) return log.fail("Invalid private key.");
  // This block only writes to the log; whatever it finds, the key is set below.
  if (detached && log.isVerbose()) {
    log.logInfo("A passed-in private key is available.");
    const Ref<Certificate> certificate = cert.requireCertificate(log);
    if (certificate && !certificate->hasPrivateKey(log))
      log.logInfo("The cert object does not yet have a private key.");
  }
  // Must come before sign(), which is given the certificate alone and has no other way to the key.
  if (!cert.setPrivateKey(key.key(), log)) return false;
  return sign(*part, cert, detached, transfer, log);
}

bool ClsMime::ConvertToSignedPk(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "ConvertToSignedPk"};
  return call.finish(signWithKey(cert, key, false, false, call.log()));
}

bool ClsMime::AddDetachedSignaturePk2(ClsCert& cert, ClsPrivateKey& key, bool transferHeaderFields) {
  MethodFrame call{*this, "AddDetachedSignaturePk2"};
  return call.finish(signWithKey(cert, key, true, transferHeaderFields, call.log()));
}

XString ClsMime::get_Pkcs7CryptAlg() const {
  return XString{std::string{envelopeCipherName(m_cryptAlg)}};
}

// The names that Crypt2 takes, so that a name that no envelope is written with fails where it is set.
Refusal ClsMime::put_Pkcs7CryptAlg(const XString& name) {
  const std::optional<CipherId> cipher = envelopeCipherNamed(name);
  if (!cipher) return {"it is not a cipher that envelopes are written with. " + envelopeCipherNamesText()};

  // The name is resolved before the lock is taken, so the lock covers just the assignment, and a
  // refused name leaves the earlier cipher in place.
  CritSecExitor lock{*this};
  m_cryptAlg = *cipher;
  return {};
}

// Encrypts the whole entity, header included, for all the recipients at once. The new message is
// built apart and moved into `part` after the last step that can fail, so a failure leaves the
// entity unchanged and needs no clone.
bool ClsMime::envelope(MimeMessage2& part, const CertList& recipients, LogBase& log) {
  LogContextExitor context{log, "encrypt"};
  DataBuffer bytes;
  if (!part.getMimeTextDb(bytes, false, log)) return false;
  EnvelopeParams params{.recipients = recipients, .cipher = m_cryptAlg, .keyLength = m_keyLength};
  if (m_oaepPadding) {
    const std::optional<HashId> hash = _qvHash::hashIdNamed(m_oaepHash.getUtf8(), log);
    // An unknown first hash leaves this one empty too, so the single check below covers both
    // names.
    const std::optional<HashId> mgfHash =
        hash ? _qvHash::hashIdNamed(m_oaepMgfHash.getUtf8(), log) : std::nullopt;
    if (!mgfHash) return false;
    params.keyTransport = RsaEncryptionPadding::oaep(*hash, *mgfHash);
  }
  auto der = createPkcs7Enveloped(bytes.view(), params, log);
  if (!der) return log.fail("Failed to create PKCS7 enveloped data.");

  MimeMessage2 enveloped;
  // Message fields such as Subject are copied to the outside while also being in the encrypted
  // bytes. The content fields are left out because they describe the old body; the envelope sets
  // its own three below.
  for (const MimeField& field : part.header().fields()) {
    if (!isAmongNames(field.name(), kContentFields)) enveloped.copyHeaderField(field, log);
  }
  enveloped.setContentTypeFields({.type = opaqueType(), .name = "smime.p7m", .smimeType = "enveloped-data"},
                                 log);
  enveloped.setDisposition("attachment", "smime.p7m", log);
  enveloped.setTransferEncoding("base64", log);
  enveloped.setBodyBytes(der->view());
  part.takeFrom(enveloped);
  UnwrapInfo& results = resultsToAddTo();
  // Recorded once the envelope is in place; GetEncryptCert reads this list by index, in the order
  // the recipients were given.
  results.m_decryptCerts.insert(results.m_decryptCerts.end(), recipients.begin(), recipients.end());
  return true;
}

bool ClsMime::Encrypt(ClsCert& cert) {
  MethodFrame call{*this, "Encrypt"};
  MimeMessage2* part = requireEntity(call.log());
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  return call.finish(part && certificate && envelope(*part, {certificate}, call.log()));
}

// Collects recipients for EncryptN. A certificate added twice is listed twice, and EncryptN does
// not empty the list, so a second call encrypts for the same recipients.
bool ClsMime::AddEncryptCert(ClsCert& cert) {
  MethodFrame call{*this, "AddEncryptCert"};
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  mergeSysCerts(cert, call.log());
  m_encryptCerts.push_back(certificate);
  return call.finish(true);
}

bool ClsMime::EncryptN() {
  MethodFrame call{*this, "EncryptN"};
  if (m_encryptCerts.empty())
    return call.fail("Must first add certificates by calling AddEncryptCert one or more times.");
  MimeMessage2* part = requireEntity(call.log());
  return call.finish(part && envelope(*part, m_encryptCerts, call.log()));
}

// Unwrapping.

bool ClsMime::UnwrapSecurity() {
  MethodFrame call{*this, "UnwrapSecurity"};
  LogBase& log = call.log();
  MimeMessage2* part = requireEntity(log);
  if (!part) return call.fail();
  // The results of an earlier call must go first, since the counts and verdicts below are read as
  // those of this message alone.
  m_results.reset();
  m_results.m_leaveEnveloped = false;
  m_results.m_leaveSigned = false;
  // Tells resultsToAddTo() that these results describe a received message, so that a later
  // signature or encryption starts a new list.
  m_resultsFromUnwrap = true;
  unwrapSecurity(*part, m_results, getSystemCerts(), log);

  // The sender's own result fields must not pass for ours, whether or not there were layers.
  if (m_unwrapExtras) {
    for (const std::string_view name :
         {"X-NumPartsSigned", "X-SignaturesValid", "X-NumPartsEncrypted", "X-Decrypted"})
      (void)part->removeHeaderField(name, true, log);
  }
  // A message with no layers is a success here, whereas Verify and Decrypt fail when they find
  // nothing to work on.
  if (!m_results.m_layerSeen) return call.finish(true);

  if (m_unwrapExtras) {
    // Fields are written just for the kinds of layer that were found. One valid signature and no
    // envelope gives X-NumPartsSigned: 1 and X-SignaturesValid: yes, and neither of the encryption
    // fields.
    if (m_results.m_numSigned > 0) {
      part->setHeaderField("X-NumPartsSigned", std::to_string(m_results.m_numSigned), log);
      part->setHeaderField("X-SignaturesValid", m_results.m_signaturesValid ? "yes" : "no", log);
    }
    if (m_results.m_numEnveloped > 0) {
      part->setHeaderField("X-NumPartsEncrypted", std::to_string(m_results.m_numEnveloped), log);
      part->setHeaderField("X-Decrypted", m_results.m_decrypted ? "yes" : "no", log);
    }
  }
  const unsigned signedParts = m_results.m_numSigned, envelopedParts = m_results.m_numEnveloped;
  if (signedParts > 0 && envelopedParts > 0)
    log.logInfo("This message was signed and encrypted");
  else if (signedParts > 0)
    log.logInfo("This message was signed, but not encrypted");
  else
    log.logInfo("This message was encrypted, but not signed");
  if (!m_results.m_signaturesValid)
    log.logError("Not all signatures were valid");
  else if (signedParts > 0)
    log.logInfo("All signatures are valid");
  if (!m_results.m_decrypted)
    log.logError("Not all data was decrypted");
  else if (envelopedParts > 0)
    log.logInfo("All data successfully decrypted");
  if (signedParts != 0) log.logDataLong("num_parts_signed", signedParts);
  if (envelopedParts != 0) log.logDataLong("num_parts_encrypted", envelopedParts);
  // Both verdicts must hold. A valid signature around an envelope that could not be opened returns
  // false, though the results and the extra fields are filled in by then.
  return call.finish(m_results.m_signaturesValid && m_results.m_decrypted);
}

bool ClsMime::Verify() {
  MethodFrame call{*this, "Verify"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  m_results.reset();
  // Set for the length of this one call, so that envelopes are left closed while signatures are
  // checked, and lowered again straight after.
  m_results.m_leaveEnveloped = true;
  unwrapSignedNoRecursion(*part, m_results, getSystemCerts(), call.log());
  m_results.m_leaveEnveloped = false;
  // With no signature found there is nothing for the verdict to speak of, so the count is tested
  // before m_signaturesValid is read.
  if (m_results.m_numSigned == 0) return call.fail("Not a signed message");
  return call.storedVerdict(m_results.m_signaturesValid);
}

bool ClsMime::Decrypt() {
  MethodFrame call{*this, "Decrypt"};
  MimeMessage2* part = requireEntity(call.log());
  if (!part) return call.fail();
  m_results.reset();
  decryptOuterLayer(*part, m_results, getSystemCerts(), call.log());
  // Separates a message that was never encrypted from one whose envelope could not be opened; the
  // latter returns false through m_decrypted below.
  if (m_results.m_numEnveloped == 0) return call.fail("Not an encrypted message");
  return call.finish(m_results.m_decrypted);
}

bool ClsMime::AddPfxSourceData(ByteView pfx, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceData"};
  return call.finish(static_cast<bool>(getSystemCerts().addPfxSource(pfx, password, call.log())));
}

bool ClsMime::AddPfxSourceFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "AddPfxSourceFile"};
  auto pfx = FileSys::readEntireFile(path, call.log());
  // The read result is tested first, so a file that could not be read fails the call without being
  // dereferenced.
  return call.finish(pfx && getSystemCerts().addPfxSource(pfx->view(), password, call.log()));
}

// Decrypting with keys given for the purpose.

bool ClsMime::decryptMime(LogBase& log) {
  MimeMessage2* part = requireEntity(log);
  if (!part) return false;
  // Takes the same steps as Decrypt but without a method frame, so that Decrypt2 and the
  // DecryptUsing methods can add their keys first and finish their own frames.
  m_results.reset();
  decryptOuterLayer(*part, m_results, getSystemCerts(), log);
  if (m_results.m_numEnveloped == 0) return log.fail("Not an encrypted message");
  return m_results.m_decrypted;
}

bool ClsMime::Decrypt2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "Decrypt2"};
  const bool keyed = key.key().isPrivateKey() && cert.setPrivateKey(key.key(), call.log());
  // Decryption is given the system certs and not this certificate, so the certificate with its key
  // must be added there before decryptMime runs.
  if (keyed) getSystemCerts().addCertificate(cert.getCertificate(), call.log());
  const bool decrypted = keyed && decryptMime(call.log());
  // Runs whether or not the decryption worked.
  mergeSysCerts(cert, call.log());
  return call.finish(decrypted);
}

bool ClsMime::DecryptUsingCert(ClsCert& cert) {
  MethodFrame call{*this, "DecryptUsingCert"};
  mergeSysCerts(cert, call.log());
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  getSystemCerts().addCertificate(certificate, call.log());
  return call.finish(decryptMime(call.log()));
}

bool ClsMime::DecryptUsingPfxData(ByteView pfx, const XString& password) {
  MethodFrame call{*this, "DecryptUsingPfxData"};
  LogContextExitor context{call.log(), "decryptUsingPfx"};
  // The source is added to the system certs and not removed here, so its keys remain for later
  // calls on this object.
  if (!getSystemCerts().addPfxSource(pfx, password, call.log())) return call.fail();
  return call.finish(decryptMime(call.log()));
}

bool ClsMime::DecryptUsingPfxFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "DecryptUsingPfxFile"};
  call.log().logData("pfxPath", path.view());
  auto pfx = FileSys::readEntireFile(path, call.log());
  if (!pfx) return call.fail();
  return call.finish(DecryptUsingPfxData(pfx->view(), password));
}

bool ClsMime::AddDecryptCert(ClsCert& cert) {
  MethodFrame call{*this, "AddDecryptCert"};
  mergeSysCerts(cert, call.log());
  // An object that holds no certificate is passed over, and the call still succeeds.
  if (const Ref<Certificate> certificate = cert.getCertificate())
    getSystemCerts().addCertificate(certificate, call.log());
  return call.finish(true);
}

// Verify and the decrypting methods search the same system certs, so one way of adding serves
// both.
bool ClsMime::SetVerifyCert(ClsCert& cert) {
  return AddDecryptCert(cert);
}

bool ClsMime::UseCertVault(ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

Ref<ClsCert> ClsMime::FindIssuer(ClsCert& cert) {
  MethodFrame call{*this, "FindIssuer"};
  // Merged before the search, so that an issuer that came along with the caller's certificate can
  // be found.
  mergeSysCerts(cert, call.log());
  const Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();
  call.log().logData("subjectDN", certificate->subject().toDnString());
  const Ref<Certificate> issuer = getSystemCerts().sysCertsFindIssuer(*certificate, call.log());
  if (!issuer) return call.fail("The issuer was not found.");
  return call.finish(ClsCert::createFromCert(issuer, call.log(), &getSystemCerts()));
}

Ref<ClsCert> ClsMime::GetEncryptCert(int index) {
  MethodFrame call{*this, "GetEncryptCert"};
  call.log().logDataLong("index", index);
  const CertList& certs = m_results.m_decryptCerts;
  // The negative test comes before the cast, which would turn -1 into a huge index. An empty list
  // refuses index 0 as well.
  if (index < 0 || static_cast<size_t>(index) >= certs.size()) return call.fail("Index out of range");
  return call.finish(
      ClsCert::createFromCert(certs[static_cast<size_t>(index)], call.log(), &getSystemCerts()));
}

Ref<ClsCertChain> ClsMime::GetSignerCertChain(int index) {
  MethodFrame call{*this, "GetSignerCertChain"};
  call.log().logDataLong("index", index);
  if (index < 0 || static_cast<size_t>(index) >= m_results.m_signerCerts.size())
    return call.fail("No signer cert at the given index.");
  // Built from the signer up to the root, with the system certs supplying the issuers.
  return call.finish(ClsCertChain::constructCertChain(m_results.m_signerCerts[static_cast<size_t>(index)],
                                                      getSystemCerts(), ClsCertChain::Reach::Root,
                                                      call.log()));
}

// The signing time of signer `index`, kept as the digits of an ASN.1 UTCTime.
std::optional<QuorvanSysTime> ClsMime::signingTime(int index, LogBase& log) const {
  log.logDataLong("index", index);
  if (index < 0 || static_cast<size_t>(index) >= m_results.m_signingTimes.size())
    return log.fail("Index out of range.");
  const std::string& digits = m_results.m_signingTimes[static_cast<size_t>(index)];
  // An empty entry stands for a signer whose signature carries no time, which keeps the other
  // entries at their signers' indexes.
  if (digits.empty()) return log.fail("No timestamp included in digital signature.");
  log.logData("timestamp", digits);
  // Reads two digits as a number: in "240131120000Z", field(2) is '0' and '1', so month 1. It has
  // no bounds check of its own, and so is not called before the length test below.
  const auto field = [&](size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
  // Twelve digits are the YYMMDDhhmmss that the fields below read, the last being field(10), which
  // needs positions 10 and 11.
  if (digits.size() < 12) return log.fail("The signing time is malformed.");
  QuorvanSysTime time;
  const int year = field(0);
  // UTCTime has a two-digit year with its pivot at 50: 49 gives 2049 and 50 gives 1950.
  time.year = static_cast<decltype(time.year)>(year < 50 ? 2000 + year : 1900 + year);
  time.month = static_cast<decltype(time.month)>(field(2));
  time.day = static_cast<decltype(time.day)>(field(4));
  time.hour = static_cast<decltype(time.hour)>(field(6));
  time.minute = static_cast<decltype(time.minute)>(field(8));
  time.second = static_cast<decltype(time.second)>(field(10));
  return time;
}

std::optional<XString> ClsMime::GetSignatureSigningTimeStr(int index) {
  MethodFrame call{*this, "GetSignatureSigningTimeStr"};
  const auto time = signingTime(index, call.log());
  if (!time) return call.fail();
  return call.finish(std::optional<XString>{time->getRfc822String()});
}

bool ClsMime::HasSignatureSigningTime(int index) {
  MethodFrame call{*this, "HasSignatureSigningTime"};
  // Asks through the same parser as GetSignatureSigningTimeStr, so an index out of range or a time
  // that is too short counts as having none.
  const bool has = signingTime(index, call.log()).has_value();
  call.log().logDataBool("hasSignatureTimestamp", has);
  return has;
}

Ref<ClsCert> ClsMime::GetSignerCert(int index) {
  MethodFrame call{*this, "GetSignerCert"};
  if (index < 0 || static_cast<size_t>(index) >= m_results.m_signerCerts.size())
    return call.fail("Index out of range");
  return call.finish(
      ClsCert::createFromCert(m_results.m_signerCerts[static_cast<size_t>(index)], call.log()));
}

// Kept as given, once it names a scheme: a name that merely contained "pss" used to choose PSS.
Refusal ClsMime::put_SigningAlg(const XString& name) {
  // A refused name leaves the earlier setting as it was. The text itself is stored, and sign()
  // later looks for "pss" in it, in any case, to choose the padding.
  if (!rsaSchemeIsPss(name.view())) return {rsaSchemeRefusal()};
  m_signingAlg = name;
  return {};
}

}  // namespace quorvan
