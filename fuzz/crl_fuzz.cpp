// Certificate revocation lists, as signing fetches them.

#include "core/log_base.h"
#include "pki/x509/revocation_list.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  RevocationList crl;
  (void)crl.parse(ByteView{data, size}, log);
  return 0;
}
