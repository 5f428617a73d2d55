/*
 * Reads RSA keys from CryptoAPI key blobs and from the PVK files that wrap them. `readPvkFile`
 * steps over its header, takes out the salt and the blob, and hands the blob to `readMsKeyBlob`,
 * by way of `decryptBlob` if the file is encrypted. The search through password forms ends at the
 * first plain text that carries the private key magic.
 */
#include "pki/keys/ms_key_blob.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/cipher/arc4.h"
#include "crypto/hash/hasher.h"
#include "pki/keys/password_forms.h"

namespace quorvan {
namespace {

constexpr uint32_t pvkMagic = 0xB0B5F11E;
constexpr std::string_view publicMagic = "RSA1";
constexpr std::string_view privateMagic = "RSA2";

// Type, version and algorithm, which a PVK file leaves in the clear.
constexpr size_t blobHeaderSize = 8;

constexpr size_t rc4KeySize = 16;
constexpr size_t exportGradeKeySize = 5;

// The blob stores numbers with the low byte first, so the bytes are turned round for `fromBytes`.
// The size rounds up: 1023 bits take 128 bytes.
QuorvanBignum readNumber(ByteReader& in, uint64_t bits) {
  DataBuffer bytes = DataBuffer::secure();
  bytes.append(in.bytes((bits + 7) / 8));
  std::ranges::reverse(bytes);
  return QuorvanBignum::fromBytes(bytes);
}

// Older files use only 40 bits of the digest and zeros for the rest of the key.
std::optional<DataBuffer> decryptBlob(ByteView blob, ByteView salt, ByteView password, size_t secretSize) {
  DataBuffer key = DataBuffer::secure();
  key.append(Hasher{HashId::Sha1}.update(salt).update(password).finish().view().first(secretSize));
  key.resize(rc4KeySize);

  DataBuffer plain = DataBuffer::secure();
  plain.append(blob);
  // The header was not encrypted. Running RC4 over it would garble it and put the key stream eight
  // bytes out of step with the body.
  const MutableBytes body = MutableBytes{plain}.subspan(blobHeaderSize);
  _qvCryptArc4{key}.process(body, body.data());

  if (!asText(body).starts_with(privateMagic)) return std::nullopt;
  return plain;
}

}  // namespace

std::optional<rsa_key> readMsKeyBlob(ByteView blob, LogBase& log) {
  ByteReader in = ByteReader::at(blob, blobHeaderSize);
  const std::string_view magic = in.text(privateMagic.size());
  if (magic != publicMagic && magic != privateMagic)
    return log.fail("This is not the key blob of an RSA key.");

  // Kept in 64 bits so that rounding up to bytes cannot wrap, even for a stated 0xFFFFFFFF.
  const uint64_t bits = in.u32le();
  rsa_key key{.isPrivate = magic == privateMagic};
  key.e = in.u32le();
  key.n = readNumber(in, bits);
  if (key.isPrivate) {
    // The order is that of the blob. For a 2048-bit key each of these takes 128 bytes, while n and
    // d take 256.
    for (QuorvanBignum* half : {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv})
      *half = readNumber(in, (bits + 1) / 2);
    key.d = readNumber(in, bits);
  }

  if (!in.ok() || key.n.isZero() || key.e.isZero())
    return log.fail("The RSA key blob is cut short or damaged.");
  return key;
}

bool isPvkFile(ByteView bytes) {
  return ByteReader{bytes}.u32le() == pvkMagic;
}

std::optional<rsa_key> readPvkFile(ByteView bytes, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "PvkToRsaDer"};
  constexpr size_t magicAndKeyTypeSize = 12;
  ByteReader in = ByteReader::at(bytes, magicAndKeyTypeSize);
  const bool isEncrypted = in.u32le() != 0;
  const uint32_t saltSize = in.u32le();
  const uint32_t blobSize = in.u32le();
  if (!in.ok()) return log.fail("Not enough bytes to be a PVK");

  const ByteView salt = in.bytes(saltSize);
  if (!in.ok()) return log.fail("Not enough bytes for PVK salt");

  const ByteView blob = in.bytes(blobSize);
  // `decryptBlob` splits the header off with `subspan`, which needs at least these eight bytes.
  if (blob.size() < blobHeaderSize) return log.fail("Not enough bytes for PVK key");
  if (!isEncrypted) return readMsKeyBlob(blob, log);

  for (const DataBuffer& form : eightBitPasswordForms(password)) {
    for (const size_t secretSize : {rc4KeySize, exportGradeKeySize}) {
      if (const auto plain = decryptBlob(blob, salt, form, secretSize)) return readMsKeyBlob(*plain, log);
    }
  }
  return log.fail("Password may be incorrect.");
}

}  // namespace quorvan
