/*
 * Reads private keys in OpenSSH's own container and writes Ed25519 keys to it. Reading splits the
 * body into views with `parseKeyFile`, decrypts the private section if a cipher is named, and lets
 * `parseSection` check the result against the public blob stored in the clear. Writing runs the
 * other way: `buildSection` lays out and pads the private part, `encryptSection` encrypts it if
 * there is a password, and the container is assembled last. Both directions get key and IV from
 * `deriveSettings`, so they cannot disagree on how the derived bytes are divided.
 */
#include "pki/keys/openssh_key.h"

#include <algorithm>

#include "core/string_ops.h"
#include "crypto/cipher/aead.h"
#include "crypto/cipher/bcrypt.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/poly1305.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/ssh_key_blobs.h"
#include "pki/keys/ssh_message.h"

namespace quorvan {
namespace {

using namespace std::string_view_literals;
using SshMessage::packString;
using SshMessage::parseString;

// The `sv` suffix keeps the closing NUL, which is part of the format: 15 bytes, not 14. A view
// made from a plain literal would stop before it, and the first length field would then be read
// one byte too early.
constexpr std::string_view magic = "openssh-key-v1\0"sv;
constexpr std::string_view none = "none";
constexpr std::string_view bcrypt = "bcrypt";

constexpr size_t saltSize = 16;
constexpr uint32_t writtenRounds = 16;

// About a minute's work; ssh-keygen's default is 16 or 24.
constexpr uint32_t maxRounds = 8192;

// The sizes are in bytes. Their sum is what bcrypt is asked to derive, so an IV size of 0 means
// that nothing is derived for an IV.
struct SectionCipher {
  std::string_view name;
  CipherId id;
  CipherMode mode;
  size_t keySize;
  size_t ivSize;
};

constexpr SectionCipher ciphers[] = {
    {"aes256-ctr", CipherId::Aes, CipherMode::Ctr, 32, 16},
    {"aes192-ctr", CipherId::Aes, CipherMode::Ctr, 24, 16},
    {"aes128-ctr", CipherId::Aes, CipherMode::Ctr, 16, 16},
    {"aes256-cbc", CipherId::Aes, CipherMode::Cbc, 32, 16},
    {"aes192-cbc", CipherId::Aes, CipherMode::Cbc, 24, 16},
    {"aes128-cbc", CipherId::Aes, CipherMode::Cbc, 16, 16},
    {"aes256-gcm@openssh.com", CipherId::Aes, CipherMode::Gcm, 32, 12},
    {"aes128-gcm@openssh.com", CipherId::Aes, CipherMode::Gcm, 16, 12},
    {"chacha20-poly1305@openssh.com", CipherId::ChaCha, CipherMode::Aead, 64, 0},
    {"3des-cbc", CipherId::TripleDes, CipherMode::Cbc, 24, 8},
};

// The writer puts nothing after the section, so this has to be a cipher without an authentication
// tag.
constexpr const SectionCipher& writtenCipher = ciphers[0];

// The fields are views into the body given to `parseKeyFile`, which must outlive them.
struct KeyFile {
  std::string_view cipherName;
  std::string_view kdfName;
  ByteView kdfOptions;
  ByteView publicBlob;
  ByteView section;
  ByteView tag;  // Follows the section under the ciphers that have one.
};

std::optional<KeyFile> parseKeyFile(ByteView body, LogBase& log) {
  ByteReader in{body};
  if (!in.skipIf(asBytes(magic))) return log.fail("Key must begin with 'openssh-key-v1'");

  // Initializers in braces run from left to right, so these three reads follow the order of the
  // fields in the file.
  KeyFile file{.cipherName = parseString(in), .kdfName = parseString(in), .kdfOptions = in.prefixed32()};
  const uint32_t numKeys = in.u32();
  file.publicBlob = in.prefixed32();
  // The first public blob is already read, so counting starts at 1. The test of `in.ok()` ends the
  // loop at the end of the data, however large a count the file states.
  for (uint32_t i = 1; i < numKeys && in.ok(); ++i) in.prefixed32();
  if (!in.ok() || numKeys == 0) return log.fail("error parsing public key");

  file.section = in.prefixed32();
  // The tag has no length field of its own; it is whatever remains after the section.
  file.tag = in.rest();
  if (!in.ok()) return log.fail("error parsing encrypted private keys");
  return file;
}

// The section is padded by the format itself, so the cipher adds and removes nothing.
std::optional<_qvSymSettings> deriveSettings(const SectionCipher& cipher, ByteView kdfOptions,
                                             std::string_view password, LogBase& log) {
  ByteReader options{kdfOptions};
  const ByteView salt = options.prefixed32();
  const uint32_t rounds = options.u32();
  if (!options.ok()) return log.fail("error parsing bcrypt rounds");
  // The file itself states the count, so it is checked before any work is spent on it.
  if (rounds > maxRounds)
    return log.fail("The number of bcrypt rounds is too large.", "bcryptRounds", rounds);

  const auto derived =
      _qvBcrypt::bcryptPbkdf(asBytes(password), salt, rounds, cipher.keySize + cipher.ivSize, log);
  if (!derived) return log.fail("bcryptPbkdf failed.");

  // Key first, IV after it. For aes256-ctr 48 bytes are derived: 32 of key, then 16 of IV.
  const ByteView bytes = *derived;
  return _qvSymSettings{cipher.mode, bytes.first(cipher.keySize), bytes.last(cipher.ivSize), Padding::None};
}

// OpenSSH's own construction, for a packet with sequence number 0 and no length field. The second half of the
// key, which encrypts lengths, is not used.
std::optional<DataBuffer> openChaCha20Poly1305(ByteView key, ByteView sealed, ByteView tag) {
  constexpr uint8_t sequenceNumber[8] = {};
  _qvCryptChaCha stream{key.first(key.size() / 2)};

  // Block 0 of the key stream supplies only the Poly1305 key; the data starts at block 1. Starting
  // the data at 0 would decrypt it with the wrong part of the stream.
  DataBuffer macKey = DataBuffer::secure();
  macKey.resize(_qvPoly1305::keySize);
  stream.start(sequenceNumber, 0);
  stream.process(macKey, macKey.data());
  // The tag covers the encrypted bytes, so a wrong password or altered data is refused before
  // anything is decrypted.
  if (!constantTimeEqual(_qvPoly1305::poly1305Auth(macKey, sealed), tag)) return std::nullopt;

  DataBuffer plain = DataBuffer::secure();
  stream.start(sequenceNumber, 1);
  stream.process(sealed, plain.extend(sealed.size()).data());
  return plain;
}

std::optional<DataBuffer> decryptSection(const KeyFile& file, std::string_view password, LogBase& log) {
  const auto* cipher = std::ranges::find(ciphers, file.cipherName, &SectionCipher::name);
  if (cipher == std::end(ciphers)) return log.fail("Unrecognized openssh cipher name");
  if (file.kdfName != bcrypt) return log.fail("Unknown kdf name.");
  if (password.empty()) return log.fail("Need to specify a password for this encrypted private key file.");

  std::optional<_qvSymSettings> settings = deriveSettings(*cipher, file.kdfOptions, password, log);
  if (!settings) return std::nullopt;
  // Checked here for GCM and ChaCha20 alike. GCM then takes the tag from the settings, ChaCha20
  // directly from the file.
  if (settings->isAeadMode() && file.tag.size() != Aead::tagSize)
    return log.fail("The authentication tag is missing.");

  settings->tag.append(file.tag);
  std::optional<DataBuffer> plain = cipher->id == CipherId::ChaCha
                                        ? openChaCha20Poly1305(settings->key, file.section, file.tag)
                                        : _qvCrypt::decryptAll(cipher->id, *settings, file.section, log);
  if (!plain) return log.fail("Failed to decrypt private keys.");

  plain->setSecure();
  return plain;
}

// The two check integers are how a wrong password shows.
std::optional<_qvPublicKey> parseSection(ByteView section, ByteView publicBlob, LogBase& log) {
  ByteReader in{section};
  const uint32_t check = in.u32();
  const uint32_t repeated = in.u32();
  if (!in.ok()) return log.fail("checkints not present.");
  // With a wrong password both integers are noise and agree about once in 2^32 tries. The
  // comparison with the public blob below catches such a case too.
  if (check != repeated) return log.fail("checkint's are not equal.");

  std::optional<_qvPublicKey> key = openSShPrivKeyBlobToKey(in, log);
  const std::optional<_qvPublicKey> publicKey = readSshPublicKeyBlob(publicBlob, log);
  if (!key || !publicKey || !key->matchesPubKey(*publicKey, log))
    return log.fail("Failed to load private key blob...");
  return key;
}

// The private fields of an Ed25519 key start with those of its public blob.
DataBuffer buildSection(const _qvEd25519& key, ByteView publicBlob, std::string_view comment, uint32_t check,
                        size_t blockSize) {
  DataBuffer section = DataBuffer::secure();
  ByteWriter out{section};
  out.u32(check).u32(check).bytes(publicBlob);
  out.nested(sizeof(uint32_t), [&] { out.bytes(key.seed()).bytes(key.publicKey()); });
  packString(out, comment);
  // The padding bytes count 1, 2, 3 and so on. With an empty comment the section is 131 bytes
  // long: blocks of 8 add 1 to 5 and give 136, blocks of 16 add 1 to 13 and give 144. A section
  // that already fits gets none.
  for (uint8_t padding = 1; section.size() % blockSize != 0; ++padding) out.u8(padding);
  return section;
}

// Appends the options of a fresh derivation to `kdfOptions`.
std::optional<DataBuffer> encryptSection(ByteView section, std::string_view password, DataBuffer& kdfOptions,
                                         LogBase& log) {
  if (password.empty()) return log.fail("A password is required for encryption.");

  DataBuffer salt;
  if (!QuorvanRand::appendRandomBytes(saltSize, salt, log)) return std::nullopt;
  // The options are written first and then parsed back by `deriveSettings`, so the key comes from
  // exactly the bytes that go into the file.
  ByteWriter{kdfOptions}.prefixed32(salt).u32(writtenRounds);

  std::optional<_qvSymSettings> settings = deriveSettings(writtenCipher, kdfOptions, password, log);
  return settings ? _qvCrypt::encryptAll(writtenCipher.id, *settings, section, log) : std::nullopt;
}

}  // namespace

bool isOpenSshKeyV1(ByteView body) {
  return asText(body).starts_with(magic);
}

std::optional<_qvPublicKey> readOpenSshKeyV1(ByteView body, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "loadOpenSshKeyV1"};
  const std::optional<KeyFile> file = parseKeyFile(body, log);
  if (!file) return std::nullopt;

  constexpr size_t maxNameSize = 40;
  log.logDataXTrunc("cipherName", file->cipherName, maxNameSize);
  log.logDataXTrunc("kdfName", file->kdfName, maxNameSize);
  if (file->kdfName != none && file->kdfName != bcrypt) return log.fail("Unknown kdf name.");
  // A password given for an unencrypted key is ignored, not refused.
  if (file->cipherName == none) return parseSection(file->section, file->publicBlob, log);

  const std::optional<DataBuffer> section = decryptSection(*file, password, log);
  return section ? parseSection(*section, file->publicBlob, log) : std::nullopt;
}

std::optional<std::string> writeOpenSshKeyV1(const _qvEd25519& key, std::string_view comment,
                                             std::optional<std::string_view> password, LogBase& log) {
  const std::optional<DataBuffer> publicBlob = keyToPublicKeyBlob(_qvPublicKey{key.publicPart()}, log);
  const std::optional<uint32_t> check = QuorvanRand::randomUnsigned32();
  if (!check) return log.fail("Failed to generate random bytes");
  if (!publicBlob || !checkKeyComment(comment, log)) return std::nullopt;

  constexpr size_t plainBlockSize = 8;
  const size_t blockSize = password ? cipherBlockSize(writtenCipher.id) : plainBlockSize;
  std::optional<DataBuffer> section = buildSection(key, *publicBlob, comment, *check, blockSize);
  DataBuffer kdfOptions;
  // No password means a plain file, but an empty one is an error from `encryptSection`. This step
  // must precede the assembly below, because it also fills `kdfOptions`; for a plain file they
  // stay empty and are written as a zero length.
  if (password) section = encryptSection(*section, *password, kdfOptions, log);
  if (!section) return log.fail("failed to serialize to OpenSSH v1 key format.");

  DataBuffer body = DataBuffer::secure();
  ByteWriter out{body};
  out.text(magic);
  packString(out, password ? writtenCipher.name : none);
  packString(out, password ? bcrypt : none);
  out.prefixed32(kdfOptions).u32(1).prefixed32(*publicBlob).prefixed32(*section);

  // OpenSSH refuses this block with CR LF.
  std::string pem = PemCoder::derToPem("OPENSSH PRIVATE KEY", body);
  toLF(pem);
  return pem;
}

}  // namespace quorvan
