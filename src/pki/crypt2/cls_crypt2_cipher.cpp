// What every encryption and decryption in memory or from a stream comes to.
#include "crypto/cipher/pkcs5.h"
#include "pki/crypt2/cls_crypt2.h"

namespace quorvan {
namespace {

// `openssl enc` writes these eight bytes and eight of salt before the ciphertext.
constexpr std::string_view openSslMagic = "Salted__";
constexpr size_t openSslHeaderSize = 16;

// The most that a piece of a message can come to beyond its own size: what earlier pieces left, and a
// block of padding or a tag.
constexpr size_t maxGrowth = 32;

}  // namespace

// Whole-message ciphers leave before `m_message` is touched, so the chunk flags have no effect on
// them.
ClsCrypt2::Bytes ClsCrypt2::transform(CipherDirection direction, const Bytes& in, LogBase& log,
                                      bool asResult) {
  if (!in || !checkAlgorithmName(log)) return std::nullopt;
  if (log.isVerbose()) logCryptDetails(in->size(), log);
  if (needsWholeMessage()) return transformWhole(direction, *in, log);

  LogContextExitor context{log,
                           direction == CipherDirection::Encrypt ? "encryptBytesNew" : "decryptBytesNew"};
  // Without a message in progress a new one begins even if `FirstChunk` is off, so the dereference
  // below always has a value.
  if (m_firstChunk || !m_message) m_message = Message{direction};
  if (m_message->direction != direction)
    return log.fail("A chunked operation in the other direction is not finished.");

  // Goes through `ClsBase` because a class with several bases may hold that one at a different
  // address, and a void pointer can't be adjusted afterwards.
  const void* const object = static_cast<const ClsBase*>(this);
  // For an input of 100 bytes this asks for room for 132, enough for leftovers of earlier pieces
  // and the padding or tag.
  DataBuffer room = asResult ? DataBuffer::forResult(object, in->size() + maxGrowth) : DataBuffer{};
  Bytes out = transformPiece(*m_message, *in, m_lastChunk, log, std::move(room));
  // A failed piece ends the message too; otherwise the next call would continue a cipher in an
  // unknown state.
  if (m_lastChunk || !out) m_message.reset();
  return out;
}

ClsCrypt2::Bytes ClsCrypt2::transformWhole(CipherDirection direction, ByteView in, LogBase& log) {
  if (m_cipher != CipherId::Pki) return transformWithPassword(direction, in, log);
  return direction == CipherDirection::Encrypt ? encryptPki(in, log) : decryptPkcs7(in, log);
}

ClsCrypt2::Bytes ClsCrypt2::transformPiece(Message& message, ByteView in, bool isLast, LogBase& log,
                                           DataBuffer out) {
  const bool decrypts = message.direction == CipherDirection::Decrypt;
  // Only decrypted output is plaintext, so only that is marked secure, and it has to be marked
  // before any bytes are written.
  out.setSecure(decrypts);

  if (!message.context) {
    const bool hasData = !in.empty() || !message.head.empty();
    // With no data so far there is nothing to decrypt, and no need to start encrypting before the
    // last piece. Encrypting an empty message goes on, since padding can make a block of it, and
    // AEAD modes go on because even an empty message has a tag.
    if (!hasData && !m_settings.isAeadMode() && (decrypts || !isLast)) return out;

    if (decrypts && m_keyPassword && m_cipher != CipherId::None) {
      // Pieces of 10 and 20 bytes show the count: the first gives all 10 and returns no output,
      // the second gives 6 to complete the 16, and its other 14 go on to the cipher.
      const size_t taken = std::min(in.size(), openSslHeaderSize - message.head.size());
      message.head.append(in.first(taken));
      in = in.subspan(taken);
      if (message.head.size() < openSslHeaderSize && !isLast) return out;
    }
    // The head goes in before the remaining input to keep the byte order. It is empty by now if it
    // was an OpenSSL header.
    if (!startCipher(message, log) || !message.context->processChunk(message.head, out, log))
      return std::nullopt;
  }

  _qvCryptContext& context = *message.context;
  // The tag goes to the final call alone, as it covers the whole message.
  if (!(isLast ? context.processFinalChunk(in, m_settings.tag, out, log)
               : context.processChunk(in, out, log)))
    return std::nullopt;
  return out;
}

bool ClsCrypt2::startCipher(Message& message, LogBase& log) {
  // Comes before the settings are copied or used, so both branches below work with the adjusted
  // values.
  if (!prepareCipher(log)) return false;

  if (message.head.text().starts_with(openSslMagic)) {
    _qvSymSettings derived = m_settings;
    if (!checkOpenSslEnc(message.head, derived, log))
      return log.fail("Unable to decrypt OpenSSL enc encrypted data.");
    // The header is not ciphertext; left in place, it would be decrypted as the first 16 bytes.
    message.head.clear();
    message.context = _qvCryptContext::start(m_cipher, message.direction, derived, log);
  } else {
    message.context = _qvCryptContext::start(m_cipher, message.direction, m_settings, log);
  }
  return message.context.has_value();
}

// Afterwards `KeyLength` and `IV` show what AES and GCM have made of them.
bool ClsCrypt2::prepareCipher(LogBase& log) {
  if (m_cipher == CipherId::None) return true;
  if (m_settings.key.empty())
    return log.fail("No secret key has been set.  Need a secret key for symmetric encryption algorithms");

  if (m_cipher == CipherId::Aes) m_settings.setKeyLength(m_settings.keyLength, m_cipher);
  if (m_settings.mode == CipherMode::Gcm && m_settings.iv.empty()) setIv({});
  return true;
}

bool ClsCrypt2::checkOpenSslEnc(ByteView head, _qvSymSettings& settings, LogBase& log) const {
  LogContextExitor context{log, "checkOpenSslEnc"};
  if (log.isVerbose()) log.logInfo("Detected openssl Salted__ header.");
  if (head.size() < openSslHeaderSize) return log.fail("Not enough bytes for the salt.");

  // There is a password here: `transformPiece` completes a head to 16 bytes only while one is set
  // and starts the cipher in the same call, and shorter heads were refused above.
  const Bytes password = m_keyPassword->getSecData(log);
  if (!password) return false;

  const std::optional<HashId> hash = m_hash.id(log);
  if (!hash) return false;
  // With a 32-byte key and AES's 16-byte block, 48 bytes are derived: the first 32 become the key
  // and the last 16 the IV.
  const size_t keySize = settings.key.size();
  const Bytes derived = Pkcs5::openSslDeriveKeyIv(*hash, *password, head.subspan(openSslMagic.size()),
                                                  keySize + cipherBlockSize(m_cipher), log);
  if (!derived) return false;

  if (log.isVerbose()) log.logInfo("Generated openssl key/iv from password and salt.");
  settings.key = DataBuffer{derived->view().first(keySize)};
  settings.iv = DataBuffer{derived->view().subspan(keySize)};
  return true;
}

// Runs ahead of everything else in `transform`, so no data is processed there under the refused
// cipher.
bool ClsCrypt2::checkAlgorithmName(LogBase& log) const {
  if (m_cipher != CipherId::RetiredBlowfish) return true;
  log.logError(R"(Update your application's source code to use "blowfish2" instead of "blowfish")");
  return log.fail(R"(Data from the earlier "blowfish" is read with "blowfish_old" (see docs/crypt2.md).)");
}

void ClsCrypt2::logCryptDetails(size_t dataSize, LogBase& log) const {
  LogContextExitor context{log, "cryptDetails"};
  log.logData("algorithm", m_cipherName);
  log.logDataLong("keyLength", m_settings.keyLength);
  log.logDataLong("paddingScheme", static_cast<int>(m_settings.padding));
  log.logData("cipherMode", cipherModeName(m_settings.mode));
  log.logData("encodingMode", m_encoding.getEncodingModeStr());
  log.logData("charset", m_charset);
  // The key enters the log only as its length, while the IV, which needs no secrecy, is written
  // out in full.
  log.logDataLong("secretKeyLen", std::ssize(m_settings.key));
  log.logDataHex("iv", shownIv());
  log.logDataLong("dataNumBytes", static_cast<int64_t>(dataSize));
}

}  // namespace quorvan
