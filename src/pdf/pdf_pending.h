#pragma once

#include <map>
#include <string>

#include "pdf/pdf_object.h"

namespace quorvan {

class LogBase;

// The objects that an update writes: copies of changed ones under their own numbers, and new ones numbered
// from `next` on. Stream data are kept as they are to be stored, not yet encrypted.
struct PdfPendingObjects {
  std::map<uint32_t, PdfObject> objects;
  std::map<uint32_t, std::string> streamData;
  uint32_t next = 0;

  uint32_t add(PdfObject value) {
    const uint32_t number = next++;
    objects[number] = std::move(value);
    return number;
  }
  uint32_t addStream(PdfObject dict, std::string data) {
    dict.kind = PdfKind::Stream;
    const uint32_t number = add(std::move(dict));
    streamData[number] = std::move(data);
    return number;
  }
};

// Values for objects built in memory.
PdfObject pdfParseText(std::string_view text, LogBase& log);
PdfObject pdfReference(uint32_t number, uint16_t generation = 0);
PdfObject pdfString(std::string bytes);
PdfObject pdfNumber(int64_t number);
PdfObject pdfReal(std::string text);
void pdfSetEntry(PdfObject& dict, std::string_view key, PdfObject value);
// Text strings beyond ASCII are written as UTF-16BE with a byte-order mark.
std::string pdfTextBytes(std::string_view utf8);

}  // namespace quorvan
