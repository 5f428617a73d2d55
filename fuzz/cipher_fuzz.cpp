// Ciphertext, tags, wrapped keys and bcrypt texts. Decrypting in two pieces must equal decrypting in one.

#include <cstdlib>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/cipher/bcrypt.h"
#include "crypto/cipher/crypt_context.h"

using namespace quorvan;

// Decrypts the same ciphertext in one call and as two chunks through a context, and aborts if the
// two ways disagree. The input supplies the algorithm and settings first, then a first chunk with
// its length before it, and the rest is the second chunk. Bcrypt and the key unwrapping get the
// bytes too, but nothing is compared there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;

  // Only the lowest cost is quick enough.
  const std::string_view text = asText({data, size});
  if (text.starts_with("$2$04") || text.starts_with("$2a$04")) _qvBcrypt::hashPassword("password", text, log);

  ByteReader in{ByteView{data, size}};
  const CipherId id{in.u8() % 14};
  _qvSymSettings settings;
  settings.mode = std::array{CipherMode::Cbc, CipherMode::Ecb, CipherMode::Cfb, CipherMode::Ctr,
                             CipherMode::Ofb, CipherMode::Gcm, CipherMode::Aead}[in.u8() % 7];
  settings.padding = Padding{in.u8() % 6};
  // The length is read apart from the key, so it need not match the key's size and can be
  // negative: 0xFFFF becomes -1.
  settings.keyLength = static_cast<int16_t>(in.u16());
  settings.key.append(in.prefixed8());
  settings.iv.append(in.prefixed8());
  settings.tag.append(in.prefixed8());
  settings.appendsAeadTag = true;
  const ByteView first = in.prefixed8();
  const ByteView second = in.rest();

  DataBuffer whole{first};
  whole.append(second);
  _qvCrypt::aesKeyUnwrap(settings.key, whole, log);
  const auto expected = _qvCrypt::decryptAll(id, settings, whole, log);

  DataBuffer out;
  auto context = _qvCryptContext::start(id, CipherDirection::Decrypt, settings, log);
  const bool ok = context && context->processChunk(first, out, log) &&
                  context->processFinalChunk(second, settings.tag, out, log);
  // The output is compared only when both ways succeed, since a run that fails at its final chunk
  // may already have written the plaintext of the first.
  if (ok != expected.has_value() || (ok && out != *expected)) std::abort();
  return 0;
}
