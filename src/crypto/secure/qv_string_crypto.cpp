// The members of the native string that need a digest or random bytes.
#include "basics/native/qv_string.h"
#include "core/data_buffer.h"
#include "crypto/random/quorvan_rand.h"
#include "crypto/secure/obfuscation.h"

namespace quorvan {

bool QvString::appendRandom(size_t count, QvText encoding) {
  DataBuffer bytes = DataBuffer::secure();
  return QuorvanRand::appendRandomBytesNoLog(count, bytes) && bytes.encodeToSb(read(encoding), utf8());
}

void QvString::obfuscate() {
  m_text = quorvan::obfuscate(m_text);
}

void QvString::unobfuscate() {
  m_text = quorvan::unobfuscate(m_text);
}

}  // namespace quorvan
