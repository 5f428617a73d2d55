/*
 * Reads, writes and generates SSH keys, keeping one key with its comment and password. The `From`
 * methods choose a reader by looking at the content, sometimes after trying the text as a file
 * path, and hand the result to `adopt`, which replaces key and comment together. The password has
 * to be set before an encrypted key is loaded or written, because it is fetched at that moment.
 * The generators replace the key alone and leave the comment as it was.
 */
#include "pki/keys/cls_ssh_key.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "files/fs/file_sys.h"
#include "pki/keys/key_files.h"
#include "pki/keys/openssh_key.h"
#include "pki/keys/pem_encryption.h"
#include "pki/keys/putty_key.h"
#include "pki/keys/ssh_public_key.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Longest text, in UTF-8 bytes, that `FromOpenSshPublicKey` will try as a file path.
constexpr size_t maxPublicKeyPathLength = 199;
constexpr int dsaGroupSize = 20;

// Rounds up: 1024 bits give 128 bytes and 1025 give 129. Dividing before adding means that even
// the largest int does not overflow here.
int wholeBytes(int bits) {
  return bits / 8 + (bits % 8 > 0);
}

// Looks at every PEM block, since a private key may follow a public one; the first private label
// settles it. Text without any block, or with only blocks of other kinds, gives false, so the
// caller goes on to try it as a private key.
bool hasOnlyPublicKeys(std::string_view text) {
  LogNull silent;
  bool hasPublicKey = false;
  PemCoder pem{text};
  while (const std::optional<PemBlock> block = pem.next(silent)) {
    if (_qvPublicKey::isPrivateKeyLabel(block->label)) return false;
    hasPublicKey |= containsSubstring(block->label, "PUBLIC KEY");
  }
  return hasPublicKey;
}

std::optional<CommentedKey> readPrivateKey(std::string_view text, std::string_view password, LogBase& log) {
  if (isPuttyKey(text)) return readPuttyKey(text, password, log);
  // Tested before the PEM load so that a public key gets this message and not the hint about the
  // password below.
  if (hasOnlyPublicKeys(text)) return log.fail("This is actually a public key and not a private key.");

  CommentedKey read;
  if (read.key.loadPem(KeyWanted::Private, text, password, log)) return read;
  // The hint depends only on whether a password was given, whatever made the load fail.
  return log.fail(password.empty()
                      ? "Did you forget to set the Password property on this SshKey object prior to "
                        "loading this private key?"
                      : "Check the password, it may be incorrect.");
}

// Any format, with the comment of those that have one. A leading byte-order mark is passed over, as a key
// file's is.
std::optional<CommentedKey> readAnyKey(KeyContent content, std::string_view text, std::string_view password,
                                       LogBase& log) {
  // Formats with a recognizable start or label are tried first, because their readers also return
  // the comment. What none of them claims goes to the general loader, the only step that uses
  // `content`; a key from there has whatever comment `CommentedKey` starts with.
  text = withoutUtf8Bom(text);
  if (isPuttyKey(text)) return readPuttyKey(text, password, log);
  if (isOpenSshPublicKey(text)) return readOpenSshPublicKey(text, log);

  LogNull silent;
  // Only the first block is examined; if it is not an RFC 4716 one, the whole text goes on to the
  // general loader.
  const std::optional<PemBlock> block = PemCoder{text}.next(silent);
  if (block && isRfc4716Block(*block)) return readRfc4716PublicKey(*block, log);

  CommentedKey read;
  if (!read.key.loadAnyOptionalPw(KeyWanted::Public, content, asBytes(text), password, log))
    return std::nullopt;
  return read;
}

// The forms in which this class writes a private key.
bool holdsPrivateKey(std::string_view text) {
  // The PEM test leaves out the start of the line, so "BEGIN RSA PRIVATE KEY-----" and "BEGIN
  // ENCRYPTED PRIVATE KEY-----" both match. `SaveText` picks its file writer by this answer.
  return isPuttyKey(text) || containsSubstring(text, "PRIVATE KEY-----") ||
         containsSubstring(text, "KeyValue>");
}

}  // namespace

XString ClsSshKey::get_Comment() const {
  CritSecExitor lock{*this};
  return m_comment;
}

void ClsSshKey::put_Comment(const XString& comment) {
  CritSecExitor lock{*this};
  m_comment = comment;
}

XString ClsSshKey::get_Password() const {
  CritSecExitor lock{*this};
  LogNull silent;
  return m_password.getSecStringX(silent).value_or(XString{});
}

void ClsSshKey::put_Password(const XString& password) {
  CritSecExitor lock{*this};
  LogNull silent;
  // If the new password cannot be stored, the old one is wiped, so that a later load or export
  // does not use a password the caller meant to replace.
  if (!m_password.setSecString(password, silent)) m_password.secureClear();
}

bool ClsSshKey::get_IsPrivateKey() const {
  CritSecExitor lock{*this};
  return m_key.isPrivateKey();
}

XString ClsSshKey::get_KeyType() const {
  // `keyType` takes the lock for the read. Only an absent key and an ECC key are named here; the
  // other types use the base class's name.
  switch (keyType()) {
    case KeyType::None: return "none";
    case KeyType::Ecc: return "ecdsa";
    default: return keyTypeProperty();
  }
}

bool ClsSshKey::FromOpenSshPrivateKey(const XString& text) {
  MethodFrame call{*this, "FromOpenSshPrivateKey"};
  LogBase& log = call.log();
  // Text that is neither a PuTTY file nor holds a PEM block cannot be a private key in a form read
  // here, so it is tried as a path.
  if (isPuttyKey(text) || PemCoder::containsBlock(text)) {
    return call.finish(adopt(readPrivateKey(text, get_Password(), log)));
  }

  log.logInfo("Did not find the word BEGIN in the private key content.");
  log.logInfo("Perhaps a file path was passed.  Trying to load a file...");
  const std::optional<DataBuffer> file = readKeyFileIfPath(text);
  if (!file) log.logError("Failed to load file.");
  return call.finish(adopt(file ? readPrivateKey(file->text(), get_Password(), log) : std::nullopt));
}

bool ClsSshKey::FromOpenSshPublicKey(const XString& text) {
  MethodFrame call{*this, "FromOpenSshPublicKey"};
  // An OpenSSH public key line can be short enough to pass for a path, so it is ruled out by its
  // form. If no file can be read, the text itself is still parsed as a key below.
  const bool mayBePath = text.getSizeUtf8() <= maxPublicKeyPathLength && !isOpenSshPublicKey(text);
  const std::optional<DataBuffer> file = mayBePath ? readKeyFileIfPath(text) : std::nullopt;
  if (file) call.log().logInfo("This must be a filename and not the actual key content.");
  if (file)
    return call.finish(adopt(readAnyKey(KeyContent::Bytes, file->text(), get_Password(), call.log())));
  return call.finish(adopt(readAnyKey(KeyContent::Text, text, get_Password(), call.log())));
}

bool ClsSshKey::FromPuttyPrivateKey(const XString& text) {
  MethodFrame call{*this, "FromPuttyPrivateKey"};
  // As the key's file is read, a leading byte-order mark is passed over.
  const std::string_view key = withoutUtf8Bom(text.view());
  // A PEM key is accepted here too. Both readers need the same parameters and result type, or the
  // conditional does not compile.
  const auto read = PemCoder::containsBlock(key) ? readPrivateKey : readPuttyKey;
  return call.finish(adopt(read(key, get_Password(), call.log())));
}

bool ClsSshKey::FromRfc4716PublicKey(const XString& text) {
  MethodFrame call{*this, "FromRfc4716PublicKey"};
  return call.finish(adopt(readAnyKey(KeyContent::Text, text, get_Password(), call.log())));
}

bool ClsSshKey::FromXml(const XString& text) {
  MethodFrame call{*this, "FromXml"};
  return call.finish(adopt(readAnyKey(KeyContent::Text, text, get_Password(), call.log())));
}

std::optional<XString> ClsSshKey::ToOpenSshPrivateKey(bool encrypt) {
  MethodFrame call{*this, "ToOpenSshPrivateKey"};
  if (!m_key.isPrivateKey()) return call.fail("This is a public key.  A private key is required.");
  return call.finish(secureText(writeOpenSshPrivateKey(encrypt, call.log())));
}

std::optional<XString> ClsSshKey::ToOpenSshPublicKey() {
  MethodFrame call{*this, "ToOpenSshPublicKey"};
  return call.finish(writeOpenSshPublicKey(m_key, m_comment, call.log()));
}

std::optional<XString> ClsSshKey::ToPuttyPrivateKey(bool encrypt) {
  MethodFrame call{*this, "ToPuttyPrivateKey"};
  // Must stay a named local: `protection` below is only a view into it. An absent `protection`
  // means no encryption, which differs from an empty password.
  const XString password = get_Password();
  const auto protection = encrypt ? std::optional{password.view()} : std::nullopt;
  return call.finish(secureText(writePuttyKey(m_key, m_comment, protection, call.log())));
}

std::optional<XString> ClsSshKey::ToRfc4716PublicKey() {
  MethodFrame call{*this, "ToRfc4716PublicKey"};
  return call.finish(writeRfc4716PublicKey(m_key, m_comment, call.log()));
}

std::optional<XString> ClsSshKey::ToXml() {
  MethodFrame call{*this, "ToXml"};
  return call.finish(secureText(m_key.toXmlAuto(call.log())));
}

std::optional<XString> ClsSshKey::GenFingerprint() {
  MethodFrame call{*this, "GenFingerprint"};
  return call.finish(m_key.getFingerprint(call.log()));
}

bool ClsSshKey::GenerateRsaKey(int numBits, int exponent) {
  MethodFrame call{*this, "GenerateRsaKey"};
  call.log().logDataLong("numBits", numBits);
  call.log().logDataLong("e", exponent);

  // Rounds up to whole bytes, so 1025 becomes 8 * 129 = 1032. A size above the maximum is passed
  // on as it is, because rounding the largest int, 2147483647, would give 2147483648 and overflow.
  // `exponent` is logged but not used.
  const int roundedBits = numBits > Rsa2::kMaxKeyBits ? numBits : 8 * wholeBytes(numBits);
  return call.finish(m_key.assign(Rsa2::generateKey(roundedBits, Rsa2::kDefaultExponent, call.log())));
}

bool ClsSshKey::GenerateDsaKey(int numBits) {
  MethodFrame call{*this, "GenerateDsaKey"};
  // The modulus size is passed in bytes: 2048 bits become 256.
  return call.finish(m_key.assign(_qvDsa::generateKey(dsaGroupSize, wholeBytes(numBits), call.log())));
}

bool ClsSshKey::GenerateEcdsaKey(const XString& curveName) {
  MethodFrame call{*this, "GenerateEcdsaKey"};
  call.log().logData("curveName", curveName);
  if (!m_key.assign(_qvEccKey::generateNewKey_ecc(curveName, call.log()))) {
    return call.fail("Failed to generate new ECDSA key.");
  }
  return call.finish(true);
}

bool ClsSshKey::GenerateEd25519Key() {
  MethodFrame call{*this, "GenerateEd25519Key"};
  return call.finish(m_key.assign(_qvEd25519::generate(call.log())));
}

std::optional<XString> ClsSshKey::LoadText(const XString& path) {
  MethodFrame call{*this, "LoadText"};
  const std::optional<DataBuffer> bytes = readKeyFile(path, call.log());
  if (!bytes) return call.fail();

  // Made secure before it is filled, because the file may hold a private key.
  std::optional<XString> text = XString::secure();
  text->setFromCharset(*bytes, "utf-8");
  return call.finish(std::move(text));
}

bool ClsSshKey::SaveText(const XString& text, const XString& path) {
  MethodFrame call{*this, "SaveText"};
  const auto write = holdsPrivateKey(text) ? writePrivateKeyFile : FileSys::writeEntireFile;
  return call.finish(write(path, text.bytes(), call.log()));
}

KeyType ClsSshKey::keyType() const {
  CritSecExitor lock{*this};
  return m_key.getKeyType();
}

void ClsSshKey::unload() {
  (void)adopt(std::nullopt);
}

bool ClsSshKey::adopt(std::optional<CommentedKey> read) {
  // The comment has to be copied first, since the next line moves `read` away. An empty `read`
  // clears the comment and passes no key to `assign`, which is how a failed load and `unload` drop
  // the earlier key.
  m_comment = read ? XString{read->comment} : XString{};
  return m_key.assign(keyOf(std::move(read)));
}

std::optional<std::string> ClsSshKey::writeOpenSshPrivateKey(bool encrypt, LogBase& log) const {
  const XString password = get_Password();
  // An Ed25519 key goes into OpenSSH's own container, which carries the comment. The other types
  // are written as traditional PEM, and the comment is not passed on for them.
  if (const auto* ed25519 = m_key.getEd25519Key()) {
    return writeOpenSshKeyV1(*ed25519, m_comment, encrypt ? std::optional{password.view()} : std::nullopt,
                             log);
  }

  if (!encrypt) return m_key.toPrivateKeyPem(PrivateKeyForm::Traditional, log);
  // AES-128 is used unless the log's options include the triple DES one.
  return m_key.toTraditionalEncryptedPem(password, log.hasOption(pemTripleDes) ? pemTripleDes : pemAes128,
                                         log);
}

}  // namespace quorvan
