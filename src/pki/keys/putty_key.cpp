/*
 * Reads and writes PuTTY's private key files of version 2. Reading splits the text into fields,
 * decrypts the private blob, checks the MAC and only then builds a key from the two blobs. Writing
 * goes the other way: it pads the blob, computes the MAC, encrypts and formats the lines. Both
 * sides share the derivation of the cipher key and the MAC, which covers the plain blob and
 * depends on the password, and so also tells a wrong password from the right one.
 */
#include "pki/keys/putty_key.h"

#include <algorithm>

#include "core/hex.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "crypto/cipher/crypt.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"
#include "files/time/date_parser.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/password_forms.h"
#include "pki/keys/ssh_message.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// Recognises a file of any version, while parseFile takes only version 2. A file of version 3 is
// thus seen as a PuTTY key and refused with a message about its header.
constexpr std::string_view anyVersionHeader = "PuTTY-User-Key-File";
constexpr std::string_view fileHeader = "PuTTY-User-Key-File-2";
constexpr size_t aesKeySize = 32;
constexpr size_t aesBlockSize = 16;
// The 20 bytes of a SHA-1 MAC in hex.
constexpr size_t macDigits = 40;

// The fields as they stand in the file.
struct PuttyFile {
  // The views own nothing, so the text behind them must outlive the struct.
  std::string_view keyType;
  std::string_view encryption;
  std::string_view comment;
  DataBuffer publicBlob;
  DataBuffer privateBlob = DataBuffer::secure();
  DataBuffer mac;

  // Any value but "none" counts as encrypted, and is then opened as AES-256 in CBC mode.
  bool isEncrypted() const { return !equalsIgnoreCase(encryption, "none"); }
};

// Takes the lines of a file in their fixed order. After the first complaint it gives nothing more.
class LineReader {
public:
  LineReader(std::string_view text, LogBase& log) : m_lines{splitLines(text)}, m_log{log} {}

  bool ok() const { return m_ok; }

  // What follows the colon and its blank.
  std::string_view header(std::string_view name, std::string_view complaint) {
    // Counted before the line is read, so that the number in the log is that of the part being
    // looked for.
    ++m_section;
    const std::optional<TextHalves> field = separateAt(nextLine(), ":");
    // `starts_with` counts as 0 or 1 here, so one blank at most is removed. "Comment:  a" gives "
    // a": the further blank is part of the comment and is covered by the MAC.
    if (field && equalsIgnoreCase(trimmed(field->before), name))
      return field->after.substr(field->after.starts_with(' '));

    fail(complaint);
    return {};
  }

  // A header with a count, and that many lines of Base64.
  void blob(std::string_view name, std::string_view complaint, DataBuffer& out) {
    // Secure because the private blob passes through it as text.
    DataBuffer base64 = DataBuffer::secure();
    int count = parseDecimalInt(header(name, complaint));
    // The lines count apart from their header: a file that ends within the public blob logs 5,
    // within the private one 7.
    ++m_section;
    // `m_ok` stops the loop where the text ends, however large the count is. A count of zero or
    // less reads no line.
    for (; count > 0 && m_ok; --count) base64.appendStr(nextLine());
    ContentCoding::decodeBase64(base64.text(), out);
  }

private:
  std::string_view nextLine() {
    // Logged before the caller's own complaint, which `fail` then drops, so a file that is too
    // short gives one message.
    if (m_next == m_lines.size()) fail("Invalid Putty Private Key (" + std::to_string(m_section) + ')');
    return m_ok ? m_lines[m_next++] : std::string_view{};
  }

  void fail(std::string_view complaint) {
    if (m_ok) m_log.logError(complaint);
    m_ok = false;
  }

  TextPieces m_lines;
  LogBase& m_log;
  size_t m_next = 0;
  int m_section = 0;  // Counts headers and blobs, to say where a file ends too early.
  bool m_ok = true;
};

std::optional<PuttyFile> parseFile(std::string_view text, LogBase& log) {
  LineReader lines{trimmedLeft(text), log};
  PuttyFile file;
  // The calls have to follow the order of the file, since each takes the next line. After a
  // failure the rest give empty values, so `ok` is asked just once, at the end.
  file.keyType = trimmed(lines.header(fileHeader, "Expecting PuTTY-User-Key-File-2"));
  file.encryption = trimmed(lines.header("Encryption", "Expecting Encryption on 2nd line"));
  // Not trimmed, unlike the other fields: the MAC needs the comment's exact bytes.
  file.comment = lines.header("Comment", "Expecting Comment on 3rd line");
  lines.blob("Public-Lines", "Expecting Public-Lines on 4th line", file.publicBlob);
  lines.blob("Private-Lines", "Expecting Private-Lines", file.privateBlob);
  file.mac = hexDecode(trimmed(lines.header("Private-MAC", "Expecting Private-MAC")).substr(0, macDigits));

  if (!lines.ok()) return std::nullopt;
  return file;
}

std::string formatFile(const PuttyFile& file) {
  std::string text;
  const auto header = [&](std::string_view name, std::string_view value) {
    text.append(name).append(": ").append(value).append("\r\n");
  };
  const auto blob = [&](std::string_view name, ByteView bytes) {
    const std::string lines = PemCoder::base64Lines(bytes);
    // The count stands before the lines, so they are made first and their line ends counted.
    header(name, std::to_string(std::ranges::count(lines, '\n')));
    text += lines;
  };

  header(fileHeader, file.keyType);
  header("Encryption", file.encryption);
  header("Comment", file.comment);
  blob("Public-Lines", file.publicBlob);
  blob("Private-Lines", file.privateBlob);
  header("Private-MAC", toHexLower(file.mac));
  return text;
}

// The AES key is SHA-1 over a four-byte counter and the password, for counters 0 and 1: 40 bytes,
// cut to 32. The cipher adds no padding of its own, because sealPrivateBlob has already filled the
// last block.
_qvSymSettings cipherSettings(ByteView password) {
  DataBuffer key = DataBuffer::secure();
  for (uint8_t counter = 0; key.size() < aesKeySize; ++counter) {
    const uint8_t prefix[] = {0, 0, 0, counter};
    key.append(Hasher{HashId::Sha1}.update(prefix).update(password).finish());
  }
  return {CipherMode::Cbc, key.view().first(aesKeySize), {}, Padding::None};
}

// Covers the three texts and two blobs, each behind its length, so that bytes cannot move from one
// field to the next unnoticed. The private blob is taken in plain form with its padding.
Digest computeMac(const PuttyFile& file, ByteView plainPrivateBlob, ByteView password) {
  DataBuffer covered = DataBuffer::secure();
  ByteWriter out{covered};
  for (const std::string_view text : {file.keyType, file.encryption, file.comment})
    SshMessage::packString(out, text);
  out.prefixed32(file.publicBlob).prefixed32(plainPrivateBlob);

  const Digest key = Hasher{HashId::Sha1}.update("putty-private-key-file-mac-key").update(password).finish();
  return Hmac::hmacSha1(key, covered);
}

std::optional<DataBuffer> openPrivateBlob(const PuttyFile& file, std::string_view password, LogBase& log) {
  // The MAC of an unencrypted file is made with an empty password, so one passed by the caller is
  // ignored and there is a single form to try.
  for (const DataBuffer& form : eightBitPasswordForms(file.isEncrypted() ? password : "")) {
    std::optional<DataBuffer> plain = file.privateBlob;
    if (file.isEncrypted())
      plain = _qvCrypt::decryptAll(CipherId::Aes, cipherSettings(form), file.privateBlob, log);
    if (!plain) return log.fail("Failed to decrypt private key blob.");
    // Without cipher padding to check, a wrong password gives meaningless bytes and no error. The
    // MAC is what tells, and a mismatch moves on to the next form.
    if (computeMac(file, *plain, form).matches(file.mac)) return plain;
  }

  log.logError("Calculated MAC does not match Private-MAC");
  // No password was involved, so the log stays with the MAC and does not blame one.
  if (!file.isEncrypted()) return std::nullopt;
  return log.fail(password.empty() ? "Need to specify a password for this encrypted private key file."
                                   : "Invalid password");
}

// The padding is the start of the blob's digest, so that the last block holds no known plain text.
bool sealPrivateBlob(PuttyFile& file, ByteView password, LogBase& log) {
  // 100 bytes need 12 more, and 96 need none, thanks to the outer modulo. The most is 15, which
  // the 20 bytes of a SHA-1 digest can supply.
  const size_t paddingSize = (aesBlockSize - file.privateBlob.size() % aesBlockSize) % aesBlockSize;
  if (file.isEncrypted()) file.privateBlob.append(sha1(file.privateBlob).view().first(paddingSize));
  // Has to come after the padding and before the encryption, as openPrivateBlob computes it over
  // the decrypted blob with the padding still on.
  file.mac.append(computeMac(file, file.privateBlob, password));
  if (!file.isEncrypted()) return true;

  _qvSymSettings settings = cipherSettings(password);
  std::optional<DataBuffer> encrypted = _qvCrypt::encryptAll(CipherId::Aes, settings, file.privateBlob, log);
  if (!encrypted) return log.fail("Failed to encrypt private key blob.");

  file.privateBlob = std::move(*encrypted);
  return true;
}

std::string defaultComment(const _qvPublicKey& key) {
  constexpr size_t dateDigits = 8;
  // Two kinds have names here that differ from the property: "dss" for "dsa" and "ecdsa" for
  // "ecc".
  const std::string_view kind = key.isDsa() ? "dss" : key.isEcc() ? "ecdsa" : key.keyTypeProperty();
  const std::string now = _qvDateParser::generateGeneralizedTime(QuorvanSysTime::getCurrentGmt());
  // GeneralizedTime starts with year, month and day in eight digits, so an EC key gets
  // "ecdsa-key-" and the date.
  return std::string{kind} + "-key-" + now.substr(0, dateDigits);
}

}  // namespace

bool isPuttyKey(std::string_view text) {
  return beginsWithIgnoreCase(trimmedLeft(text), anyVersionHeader);
}

std::optional<CommentedKey> readPuttyKey(std::string_view text, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "fromPuttyPrivateKey"};
  const std::optional<PuttyFile> file = parseFile(text, log);
  if (!file) return std::nullopt;
  log.logData("algName", file->keyType);

  const std::optional<DataBuffer> privateBlob = openPrivateBlob(*file, password, log);
  std::optional<_qvPublicKey> key =
      privateBlob ? puttyKeyBlobsToKey(file->publicBlob, *privateBlob, log) : std::nullopt;
  if (!key) return std::nullopt;

  // The announced type is compared only for RSA and DSA; with other names the key stands as the
  // blobs gave it.
  const KeyType announced = keyTypeOfSshName(toLowerAscii(file->keyType));
  if (announced == KeyType::Rsa && !key->isRsa()) return log.fail("Unexpected RSA key type.");
  if (announced == KeyType::Dsa && !key->isDsa()) return log.fail("Unexpected DSA key type.");

  // PuTTY on Windows writes the comment in the system's code page.
  const std::string_view comment = file->comment;
  // UTF-8 is tried first, since text in a code page with accented letters is seldom valid UTF-8.
  // This waits until the MAC has been checked over the bytes as they stood in the file.
  std::optional<std::string> utf8 = utf8TextOf(asBytes(comment));
  return CommentedKey{std::move(*key), utf8 ? std::move(*utf8) : ansiToUtf8(comment)};
}

std::optional<std::string> writePuttyKey(const _qvPublicKey& key, std::string_view comment,
                                         std::optional<std::string_view> password, LogBase& log) {
  if (!key.isPrivateKey()) return log.fail("Must be a private key.");
  // No password at all asks for an unencrypted file; an empty one is refused, so it cannot turn
  // encryption off by accident.
  if (password && password->empty()) return log.fail("A password is required for encryption.");

  std::optional<DataBuffer> publicBlob = keyToPublicKeyBlob(key, log);
  if (!publicBlob || !checkKeyComment(comment, log)) return std::nullopt;

  // This string and the next need names of their own, because `file` keeps only views of them
  // until it is formatted.
  const std::string keyType = sshKeyType(key);
  const std::string writtenComment = comment.empty() ? defaultComment(key) : std::string{comment};
  PuttyFile file{.keyType = keyType,
                 .encryption = password ? "aes256-cbc" : "none",
                 .comment = writtenComment,
                 .publicBlob = std::move(*publicBlob),
                 .privateBlob = keyToPuttyPrivateKeyBlob(key)};
  // Also fills in the MAC, so it must run before formatFile. The password goes in as UTF-8, the
  // form that openPrivateBlob tries first.
  if (!sealPrivateBlob(file, asBytes(password.value_or("")), log)) return std::nullopt;
  return formatFile(file);
}

}  // namespace quorvan
