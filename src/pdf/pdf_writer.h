#pragma once

#include <string>

#include "pdf/pdf_object.h"

namespace quorvan {

class LogBase;
class PdfSecurity;

// Where the writer put the /Contents and /ByteRange values of a signature dictionary, so that they can be
// filled in without searching the output.
struct PdfSignatureSlots {
  size_t contentsStart = 0, contentsEnd = 0;
  size_t rangeStart = 0, rangeEnd = 0;
};

// Serialises objects. Strings are encrypted for the object when the document is, except a signature's
// /Contents and the strings of the /Encrypt dictionary.
class PdfWriter {
public:
  PdfWriter(std::string& out, const PdfSecurity& security, uint32_t encryptNumber)
      : m_out{out}, m_security{security}, m_encryptNumber{encryptNumber} {}

  // "n g obj", the value, and for a stream its data, then "endobj". Data copied from the file are written as
  // stored; new data (`plainData`) are encrypted like strings. `slots`, when given, receives the places of a
  // signature dictionary's values. A cross-reference stream is written with `encrypt` false.
  [[nodiscard]] bool writeObject(uint32_t number, uint16_t generation, const PdfObject& value,
                                 std::string_view data, PdfSignatureSlots* slots, LogBase& log,
                                 bool encrypt = true, bool plainData = false);

private:
  bool writeValue(const PdfObject& value, bool encrypting, PdfSignatureSlots* slots, int depth, LogBase& log);
  void writeName(std::string_view name);

  std::string& m_out;
  const PdfSecurity& m_security;
  uint32_t m_encryptNumber;
  uint32_t m_number = 0;
  uint16_t m_generation = 0;
};

}  // namespace quorvan
