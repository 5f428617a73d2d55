// PDF object syntax, and the JSON that an object renders as.

#include "core/log_base.h"
#include "docmodel/json/json_parser.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_syntax.h"

#include <cstdlib>

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;

  PdfScanner scanner{input};
  for (int i = 0; i < 64 && !scanner.atEnd(); ++i) {
    const size_t before = scanner.position();
    const auto value = scanner.parseObject(log);
    if (!value) break;
    // Whatever parsed renders as JSON that parses: an array as an array, anything else as an object.
    std::string json;
    if (pdfToJson(*value, false, json, log)) {
      const auto parsed =
          value->kind == PdfKind::Array ? parseJsonArray(json, log) : parseJsonObject(json, log);
      if (!parsed) std::abort();
    }
    if (scanner.position() <= before) std::abort();
  }

  PdfScanner indirect{input};
  uint32_t number = 0;
  uint16_t generation = 0;
  if (indirect.parseIndirectHeader(number, generation, log)) (void)indirect.streamDataStart();
  return 0;
}
