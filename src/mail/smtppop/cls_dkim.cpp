/*
 * Signs mail with DKIM or DomainKeys and verifies such signatures, leaving the signature work
 * itself to `QuorvanDkim`. The public methods are thin: they pass a `Kind` and their own name to a
 * shared routine, and the kind picks which settings and which private key that routine uses.
 * Settings and private keys stored beforehand feed `sign`, while public keys that were loaded or
 * prefetched wait in `m_publicKeys`, which `verify` hands to the checker. Key loading drops the
 * old key before it tries the new one, so a failed load never leaves the old key in use.
 */
#include "mail/smtppop/cls_dkim.h"

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "mime/header_signed_body.h"
#include "mime/mime_parser.h"
#include "pki/keys/cls_private_key.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

bool breaksLine(std::string_view text) {
  // The length 3 is spelled out because a view made from the literal alone would end before the
  // NUL and miss it.
  return containsAnyOf(text, std::string_view{"\r\n\0", 3});
}

std::string_view fieldNameOf(bool dkim) {
  return dkim ? "DKIM-Signature" : "DomainKey-Signature";
}

// A signing setting goes into the signature field as it stands, so a line break in it would add fields.
bool settingsAreOneLine(std::initializer_list<std::string_view> settings, LogBase& log) {
  // The first bad setting ends the check, and the message doesn't say which one it was.
  for (const std::string_view setting : settings) {
    if (breaksLine(setting)) return log.fail("A signing setting holds CR, LF or NUL; nothing was signed.");
  }
  return true;
}

}  // namespace

XString ClsDkim::read(const XString& field) {
  CritSecExitor lock{*this};
  // The returned copy is made before the lock is released, so a setter on another thread can't
  // change the field halfway through.
  return field;
}

void ClsDkim::write(XString& field, const XString& value) {
  CritSecExitor lock{*this};
  field = value;
}

Refusal ClsDkim::put_DkimAlg(const XString& value) {
  // A break is not trimmed off into a name: such a text names no algorithm.
  const std::string name = breaksLine(value.view()) ? std::string{} : toLowerAscii(trimmed(value.view()));
  // The refusal returns before the write, so the algorithm set earlier stays in force. Case and
  // outer blanks don't matter: " RSA-SHA1 " is looked up as "rsa-sha1".
  if (!QuorvanDkim::dkimHashNamed(name)) {
    return {
        "it is not an algorithm that DKIM signs with. The names are \"rsa-sha256\", \"rsa-sha1\", in any "
        "case."};
  }
  write(m_dkimAlg, XString{name});
  return {};
}

// A text with a CR, LF or NUL is kept as given rather than trimmed into a name, so that each signing fails.
void ClsDkim::put_DkimCanon(const XString& value) {
  CritSecExitor lock{*this};
  if (breaksLine(value.view())) {
    m_dkimCanon = value;
    return;
  }
  // Any other one-line text, a misspelling included, selects "relaxed" without an error; " Simple
  // " is stored as "simple".
  m_dkimCanon = equalsIgnoreCase(trimmed(value.view()), "simple") ? "simple" : "relaxed";
}

// Gathers the settings for the kind, refuses those with line breaks, brings the message to CR LF
// line ends and has `QuorvanDkim` add the signature field. The result is a new buffer, or nothing
// on failure; the caller's bytes are not changed here, so each public method decides what to do
// with its own message.
std::optional<DataBuffer> ClsDkim::sign(Kind kind, std::string_view method, ByteView message) {
  MethodFrame call{*this, method};
  const bool dkim = kind == Kind::Dkim;
  DkimSigning settings;
  settings.canonName = dkim ? m_dkimCanon.view() : m_domainKeyCanon.view();
  settings.relaxed = settings.canonName != "simple";
  // DomainKeys is tied to SHA-1 here, so `m_dkimAlg` has no effect on it. For DKIM, a stored name
  // that gives no hash falls back to SHA-256.
  settings.hash = dkim ? QuorvanDkim::dkimHashNamed(m_dkimAlg.view()).value_or(HashId::Sha256) : HashId::Sha1;
  settings.domain = dkim ? m_dkimDomain.view() : m_domainKeyDomain.view();
  settings.selector = dkim ? m_dkimSelector.view() : m_domainKeySelector.view();
  settings.headers = dkim ? m_dkimHeaders.view() : m_domainKeyHeaders.view();
  // A negative count becomes 0 before the cast: -5 gives 0, where a direct cast to `size_t` would
  // give a huge length. DomainKeys takes no body length from the settings and passes 0.
  settings.bodyLength = dkim ? static_cast<size_t>(std::max(0, m_dkimBodyLengthCount.load())) : 0;

  // This check covers what the setters let through, such as a canonicalization name kept with its
  // line break, and it runs before the message is touched.
  if (!settingsAreOneLine({settings.canonName, settings.domain, settings.selector, settings.headers},
                          call.log())) {
    return call.fail();
  }
  const _qvPublicKey& key = dkim ? m_dkimKey : m_domainKeyKey;
  // What is signed is what DATA carries: every line ending in CR LF, a bare CR or LF made one (RFC 6376,
  // section 5.3).
  std::string_view text = asText(message);
  // Declared outside the block below because `text` may point into it until the signing call at
  // the end; inside the block it would be destroyed too early.
  std::string completed;
  // A message whose lines all end in CR LF skips this block and is signed straight from the
  // caller's bytes, without a copy.
  if (hasBareCrOrLf(text)) {
    // Data and text in UTF-16 or UTF-32 outside a transfer encoding are bytes, not lines: their CR and LF
    // bytes made CR LF, they would no longer be what was given.
    if (holdsDataWithLoneLineEnds(text)) {
      return call.fail(
          "The message holds data or text in UTF-16 or UTF-32 outside a transfer encoding whose bytes hold a "
          "CR or LF alone, which signing with its lines in CR LF would change: nothing was signed.");
    }
    // The conversion needs its own copy, since `text` is only a view of the caller's bytes. For
    // example, "a\nb" becomes "a\r\nb", and the signed message returned is built from that form.
    completed.assign(text);
    toCRLF(completed);
    text = completed;
  }
  return call.finish(dkim ? QuorvanDkim::addDkimSig(text, settings, key, call.log())
                          : QuorvanDkim::addDomainKeySig(text, settings, key, call.log()));
}

bool ClsDkim::DkimSign(ClsBinData& message) {
  auto signedMessage = sign(Kind::Dkim, "DkimSign", message.data().view());
  // The object's data is replaced only after signing has succeeded, so a failed call leaves the
  // unsigned message as it was.
  if (signedMessage) message.data() = std::move(*signedMessage);
  return signedMessage.has_value();
}

bool ClsDkim::DomainKeySign(ClsBinData& message) {
  auto signedMessage = sign(Kind::DomainKey, "DomainKeySign", message.data().view());
  if (signedMessage) message.data() = std::move(*signedMessage);
  return signedMessage.has_value();
}

bool ClsDkim::AddDkimSignature(ByteView message, DataBuffer& out) {
  // Clearing first means that a failed call leaves `out` empty rather than holding an earlier
  // result. For the same reason `message` must not be a view of the bytes in `out`.
  out.clear();
  auto signedMessage = sign(Kind::Dkim, "AddDkimSignature", message);
  if (signedMessage) out = std::move(*signedMessage);
  return signedMessage.has_value();
}

bool ClsDkim::AddDomainKeySignature(ByteView message, DataBuffer& out) {
  out.clear();
  auto signedMessage = sign(Kind::DomainKey, "AddDomainKeySignature", message);
  if (signedMessage) out = std::move(*signedMessage);
  return signedMessage.has_value();
}

// Brings the message to the form that is verified, checks the index against the signatures found
// there, runs the checker for the kind and keeps its report. A missing signature, a bad index and
// an abort each fail before the checker runs.
bool ClsDkim::verify(Kind kind, std::string_view method, int index, ByteView bytes, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  const bool dkim = kind == Kind::Dkim;
  // Emptied first, so that a call that stops before the check doesn't leave the report of an
  // earlier message behind.
  m_verifyInfo = "";

  // The count and the check both use this one string, so an index accepted below refers to the
  // same text that the checker reads.
  const std::string message = QuorvanDkim::verifiedForm(asText(bytes));
  if (call.monitor()->abortCheck(log)) return call.fail("Aborted by application.");
  const size_t count = QuorvanDkim::countSignatures(message, fieldNameOf(dkim));
  if (count == 0) {
    return call.fail(dkim ? "No DKIM-Signature header fields are present."
                          : "No DomainKey-Signature header fields are present.");
  }
  // The index counts from 0: with two signatures, 0 and 1 pass, while 2 and -1 are refused and
  // logged together with the count.
  if (index < 0 || static_cast<size_t>(index) >= count) {
    log.logDataLong(dkim ? "NumDkimSignatures" : "NumDomainKeySignatures", static_cast<int64_t>(count));
    log.logDataLong("index", index);
    return call.fail("Index out of range.");
  }

  DkimReport report;
  // Both checkers take the same arguments, so one pointer serves for either kind. Their return
  // value is dropped because the verdict is read from the report.
  const auto check = dkim ? &QuorvanDkim::verifyDkimSignedMime : &QuorvanDkim::verifyDomainKeySignedMime;
  (void)check(static_cast<size_t>(index), message, report, m_publicKeys, log, call.monitor());
  // Stored before the verdict is returned, so the details can be read for a signature that failed
  // as well as for one that verified.
  m_verifyInfo = report.object();
  // The result is also the call's success: a signature that does not verify fails it, after "The answer is
  // no."
  return call.storedVerdict(report.verified());
}

bool ClsDkim::DkimVerify(int index, ClsBinData& message, ProgressEvent* events) {
  return verify(Kind::Dkim, "DkimVerify", index, message.data().view(), events);
}

bool ClsDkim::DomainKeyVerify(int index, ClsBinData& message, ProgressEvent* events) {
  return verify(Kind::DomainKey, "DomainKeyVerify", index, message.data().view(), events);
}

bool ClsDkim::VerifyDkimSignature(int index, ByteView message, ProgressEvent* events) {
  return verify(Kind::Dkim, "VerifyDkimSignature", index, message, events);
}

bool ClsDkim::VerifyDomainKeySignature(int index, ByteView message, ProgressEvent* events) {
  return verify(Kind::DomainKey, "VerifyDomainKeySignature", index, message, events);
}

int ClsDkim::count(Kind kind, std::string_view method, ByteView message) {
  LightFrame call{*this, method};
  // Fields are counted by name only. No key is passed in and no signature is checked, so a count
  // of 2 doesn't say that either would verify.
  return static_cast<int>(QuorvanDkim::countSignatures(asText(message), fieldNameOf(kind == Kind::Dkim)));
}

int ClsDkim::NumDkimSigs(ClsBinData& message) {
  return count(Kind::Dkim, "NumDkimSigs", message.data().view());
}

int ClsDkim::NumDomainKeySigs(ClsBinData& message) {
  return count(Kind::DomainKey, "NumDomainKeySigs", message.data().view());
}

int ClsDkim::NumDkimSignatures(ByteView message) {
  return count(Kind::Dkim, "NumDkimSignatures", message);
}

int ClsDkim::NumDomainKeySignatures(ByteView message) {
  return count(Kind::DomainKey, "NumDomainKeySignatures", message);
}

DkimKeyTable::key_type ClsDkim::keyNameOf(std::string_view selector, std::string_view domain) {
  // Loading and prefetching both build the table key here, so a second key for the same selector
  // and domain replaces the first instead of standing beside it.
  return dkimKeyName(selector, domain);
}

// The key held for the selector and domain goes first: a load that fails leaves the verifier to ask the
// name server, never to verify with the key it was to replace.
bool ClsDkim::addPublicKey(std::string_view selector, std::string_view domain, KeyContent content,
                           std::optional<ByteView> keyBytes, LogBase& log) {
  const auto name = keyNameOf(selector, domain);
  m_publicKeys.erase(name);
  // No bytes means that the caller could not read its file. The entry is already gone by now,
  // which is why this test stands after the erase.
  if (!keyBytes) return false;
  _qvPublicKey key;
  if (!key.loadAnyOptionalPw(KeyWanted::Public, content, *keyBytes, {}, log))
    return log.fail("Invalid public key");
  // Only the public part goes into the table, whatever else the loaded key may hold.
  m_publicKeys[name] = key.publicPart();
  return true;
}

bool ClsDkim::LoadPublicKey(const XString& selector, const XString& domain, const XString& keyText) {
  MethodFrame call{*this, "LoadPublicKey"};
  return call.finish(addPublicKey(selector, domain, KeyContent::Text, keyText.bytes(), call.log()));
}

bool ClsDkim::LoadPublicKeyFile(const XString& selector, const XString& domain, const XString& path) {
  MethodFrame call{*this, "LoadPublicKeyFile"};
  const auto bytes = FileSys::readEntireFile(path, call.log());
  // A failed read is passed on as `nullopt` instead of returning at once, so that `addPublicKey`
  // still removes the key held for this name.
  return call.finish(addPublicKey(selector, domain, KeyContent::Bytes,
                                  bytes ? std::optional<ByteView>{bytes->view()} : std::nullopt, call.log()));
}

bool ClsDkim::PrefetchPublicKey(const XString& selector, const XString& domain, ProgressEvent* events) {
  MethodFrame call{*this, "PrefetchPublicKey", events};
  LogBase& log = call.log();
  const auto keyName = keyNameOf(selector, domain);
  log.logData("selector", keyName.first);
  log.logData("domain", keyName.second);
  // Removed before the lookup, so a lookup that fails or is aborted, or a record without a usable
  // key, leaves no earlier key for this name.
  m_publicKeys.erase(keyName);

  // Builds the DNS name of the key record: selector "s1" and domain "example" give
  // "s1._domainkey.example".
  const std::string name = std::string{keyName.first}.append("._domainkey.").append(keyName.second);
  const auto record = MimeParser::dnsTxtLookup(name, call.monitor(), log);
  if (!record) {
    log.logError("Failed to DNS lookup public key.");
    // An abort by the application is reported as such, apart from a lookup that failed by itself.
    return call.fail(call.monitor()->isAborted(log) ? "Aborted by application." : "");
  }
  log.logData("dnsText", *record);
  auto key = QuorvanDkim::keyFromRecord(*record, log);
  if (!key) return call.fail();
  // Reached only with a key parsed from the record, so the table never holds an empty entry for a
  // failed prefetch.
  m_publicKeys[keyName] = std::move(*key);
  return call.finish(true);
}

// A refused load names no key that can be told apart from the rest, so none of them is kept.
void ClsDkim::dropPublicKeys() {
  const CritSecExitor lock{*this};
  m_publicKeys.clear();
}

// DKIM and DomainKeys sign with RSA only: any other key would be taken here and fail every signing.
bool ClsDkim::takePrivateKey(_qvPublicKey& target, const _qvPublicKey& key, LogBase& log) {
  // The key type is tested before the private part, so a public key of another type is reported
  // for its type. `target` is assigned only after both tests pass.
  if (!key.isRsa()) {
    log.logData("keyType", key.keyTypeName());
    return log.fail(std::string{"DKIM and DomainKeys sign with RSA keys only; this is an "}
                        .append(key.keyTypeName())
                        .append(" key."));
  }
  if (!key.isPrivateKey()) return log.fail("Not a private key.");
  target = key;
  return true;
}

bool ClsDkim::setPrivateKey(Kind kind, std::string_view method, const ClsPrivateKey& key) {
  MethodFrame call{*this, method};
  _qvPublicKey& target = kind == Kind::Dkim ? m_dkimKey : m_domainKeyKey;
  // The key held goes first: a set that fails leaves nothing to sign with, not the key it was to replace.
  target = _qvPublicKey{};
  // An empty key object is caught here to get its own message; otherwise `takePrivateKey` would
  // judge it by key type.
  if (key.key().isEmpty()) return call.fail("The PrivateKey object holds no key.");
  return call.finish(takePrivateKey(target, key.key(), call.log()));
}

void ClsDkim::dropDkimKey() {
  const CritSecExitor lock{*this};
  // DKIM and DomainKeys hold separate keys, so dropping this one leaves DomainKeys signing as it
  // was.
  m_dkimKey = _qvPublicKey{};
}

void ClsDkim::dropDomainKeyKey() {
  const CritSecExitor lock{*this};
  m_domainKeyKey = _qvPublicKey{};
}

bool ClsDkim::SetDkimPrivateKey(const ClsPrivateKey& key) {
  return setPrivateKey(Kind::Dkim, "SetDkimPrivateKey", key);
}

bool ClsDkim::SetDomainKeyPrivateKey(const ClsPrivateKey& key) {
  return setPrivateKey(Kind::DomainKey, "SetDomainKeyPrivateKey", key);
}

bool ClsDkim::loadPrivateKey(Kind kind, std::string_view method, KeyContent content, ByteView key,
                             std::string_view password) {
  MethodFrame call{*this, method};
  _qvPublicKey& target = kind == Kind::Dkim ? m_dkimKey : m_domainKeyKey;
  target = _qvPublicKey{};
  // The key is loaded into a local first. One that parses but is not RSA, or has no private part,
  // therefore never reaches the member that `sign` uses.
  _qvPublicKey loaded;
  return call.finish(loaded.loadAnyOptionalPw(KeyWanted::Private, content, key, password, call.log()) &&
                     takePrivateKey(target, loaded, call.log()));
}

bool ClsDkim::loadPrivateKeyFile(Kind kind, std::string_view method, std::string_view path,
                                 std::string_view password) {
  MethodFrame call{*this, method};
  call.log().logData(kind == Kind::Dkim ? "filePath" : "path", path);
  _qvPublicKey& target = kind == Kind::Dkim ? m_dkimKey : m_domainKeyKey;
  // Cleared before the file is read, so an unreadable path also leaves this kind without a signing
  // key.
  target = _qvPublicKey{};
  const auto bytes = FileSys::readEntireFile(path, call.log());
  _qvPublicKey loaded;
  // The order of the tests matters: `bytes` is dereferenced only once it is known to hold the
  // file, and `loaded` is examined only after it has loaded.
  return call.finish(
      bytes &&
      loaded.loadAnyOptionalPw(KeyWanted::Private, KeyContent::Bytes, bytes->view(), password, call.log()) &&
      takePrivateKey(target, loaded, call.log()));
}

bool ClsDkim::LoadDkimPk(const XString& keyText, const XString& password) {
  return loadPrivateKey(Kind::Dkim, "LoadDkimPk", KeyContent::Text, keyText.bytes(), password);
}

bool ClsDkim::LoadDkimPkBytes(ByteView key, const XString& password) {
  // `KeyContent::Bytes` marks the key as raw bytes, as for a key file, while the text overloads
  // pass `KeyContent::Text`; the password goes along in either case.
  return loadPrivateKey(Kind::Dkim, "LoadDkimPkBytes", KeyContent::Bytes, key, password);
}

bool ClsDkim::LoadDkimPkFile(const XString& path, const XString& password) {
  return loadPrivateKeyFile(Kind::Dkim, "LoadDkimPkFile", path, password);
}

bool ClsDkim::LoadDomainKeyPk(const XString& keyText, const XString& password) {
  return loadPrivateKey(Kind::DomainKey, "LoadDomainKeyPk", KeyContent::Text, keyText.bytes(), password);
}

bool ClsDkim::LoadDomainKeyPkBytes(ByteView key, const XString& password) {
  return loadPrivateKey(Kind::DomainKey, "LoadDomainKeyPkBytes", KeyContent::Bytes, key, password);
}

bool ClsDkim::LoadDomainKeyPkFile(const XString& path, const XString& password) {
  return loadPrivateKeyFile(Kind::DomainKey, "LoadDomainKeyPkFile", path, password);
}

}  // namespace quorvan
