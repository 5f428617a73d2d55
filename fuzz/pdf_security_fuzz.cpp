// The standard security handler: an /Encrypt dictionary, then strings decrypted with its key.

#include "core/log_base.h"
#include "pdf/pdf_security.h"
#include "pdf/pdf_syntax.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;
  PdfScanner scanner{input};
  const auto dict = scanner.parseObject(log);
  if (!dict || dict->kind != PdfKind::Dictionary) return 0;
  PdfSecurity security;
  if (!security.init(*dict, "0123456789abcdef", "", "", log)) return 0;
  std::string rest{asText(input.subspan(scanner.position()))};
  (void)security.decrypt(1, 0, rest, log);
  return 0;
}
