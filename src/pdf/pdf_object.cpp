/*
 * Looks up and removes dictionary entries by scanning them in stored order, and answers questions
 * about a parsed value, such as whether it is a signature dictionary or a whole number.
 */
#include "pdf/pdf_object.h"

#include <charconv>

namespace quorvan {

std::string_view pdfKindName(PdfKind kind) {
  switch (kind) {
    case PdfKind::None: return "nothing";
    case PdfKind::Boolean: return "boolean";
    case PdfKind::Number: return "numeric";
    case PdfKind::String: return "string";
    case PdfKind::Name: return "name";
    case PdfKind::Array: return "array";
    case PdfKind::Dictionary: return "dictionary";
    case PdfKind::Stream: return "stream";
    case PdfKind::Null: return "null";
    case PdfKind::Reference: return "reference";
  }
  return "error";
}

// The first of duplicate keys wins. The pointer leads into `entries`, so adding or removing
// entries can invalidate it.
const PdfObject* PdfObject::get(std::string_view key) const {
  for (const auto& [name, value] : entries)
    if (name == key) return &value;
  return nullptr;
}

PdfObject* PdfObject::get(std::string_view key) {
  for (auto& [name, value] : entries)
    if (name == key) return &value;
  return nullptr;
}

// Removes the first match only; with a duplicate key, get() then finds the next one.
bool PdfObject::remove(std::string_view key) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->key == key) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

bool PdfObject::isSignatureDict() const {
  const PdfObject* type = get("/Type");
  return isDict() && get("/ByteRange") && get("/Contents") &&
         (!type || type->isName("/Sig") || type->isName("/DocTimeStamp"));
}

std::optional<int64_t> PdfObject::integer() const {
  if (kind != PdfKind::Number || text.empty()) return std::nullopt;
  std::string_view digits = text;
  // from_chars accepts a minus sign but no plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leftover characters, as in "12.5", and values beyond 64 bits give no result.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace quorvan
