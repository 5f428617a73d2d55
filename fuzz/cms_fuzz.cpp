// CMS messages with their attributes and tokens, time-stamp replies, and ITIDA documents.

#include "files/io/memory_source.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/itida.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/timestamp.h"
#include "pki/x509/system_certs.h"

using namespace quorvan;

// Gives the same bytes to the readers of CMS messages, time-stamp replies and ITIDA documents, one
// after the other. Only a message that loads goes on to decryption or to the signature checks,
// depending on which content it holds. The repository is made anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  const auto repository = makeRef<SystemCerts>();
  LogNull log;

  if (auto message = Pkcs7::loadPkcs7Der(input, oids::envelopedData, log)) {
    if (const auto* envelope = message->getEnvelopedData()) envelope->unEnvelopeEncrypted(*repository, log);
    if (const auto* signedData = message->getSignedData()) {
      // The detached check needs content from elsewhere, so it gets a fixed text.
      _qvMemoryDataSource content{asBytes("content")};
      (void)verifyDetachedSignature(*signedData, content, {}, *repository, log);
      (void)verifyOpaqueSignature(*signedData, {.validateTimestampTokens = true}, *repository, log);
      // This takes the raw input, not the message loaded above.
      _clsCades::getSignedAttributes(0, input, log);
    }
  }

  verifyTimestampReply(input, nullptr, *repository, log);
  canonicalizeItida(input, log);
  return 0;
}
