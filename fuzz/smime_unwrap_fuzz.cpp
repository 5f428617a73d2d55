// Removing S/MIME layers from whatever a message holds must be safe, and a layer that cannot be read must
// never pass for one that verified.
#include <cstdlib>

#include "core/log_base.h"
#include "mime/mime_message.h"
#include "mime/smime_unwrap.h"
#include "mime/unwrap_info.h"
#include "pki/x509/system_certs.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  const Ref<SystemCerts> certs = makeRef<SystemCerts>();

  MimeMessage2 message;
  if (!message.loadMimeDb({data, size}, log)) return 0;
  const bool hadLayers = message.containsSignedParts(log) || message.containsEncryptedParts();
  UnwrapInfo info;
  info.m_stopAtMixed = false;
  unwrapSecurity(message, info, *certs, log);
  // Without a key nothing can be decrypted.
  if (info.m_numEnveloped > 0 && info.m_decrypted) std::abort();
  if (!hadLayers && info.m_layerSeen) std::abort();
  message.getMimeTextSb(false, log);

  MimeMessage2 outer;
  if (outer.loadMimeDb({data, size}, log)) {
    UnwrapInfo once;
    unwrapSignedNoRecursion(outer, once, *certs, log);
    decryptOuterLayer(outer, once, *certs, log);
  }
  return 0;
}
