#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// The kinds of PDF object; the numbers are those the object listings show.
enum class PdfKind : uint8_t {
  None = 0,
  Boolean = 1,
  Number = 2,
  String = 3,
  Name = 4,
  Array = 5,
  Dictionary = 6,
  Stream = 7,
  Null = 9,
  Reference = 10,
};

std::string_view pdfKindName(PdfKind kind);

struct PdfEntry;

// One parsed PDF value. Strings hold their decoded bytes, names their text with the leading '/', numbers
// the digits as written. `start` and `end` bound the value's token in the bytes it was parsed from, so that a
// signature's /Contents can be located in the file.
struct PdfObject {
  PdfKind kind = PdfKind::None;
  bool isHex = false;
  bool boolean = false;
  std::string text;
  uint32_t refNumber = 0;
  uint16_t refGeneration = 0;
  std::vector<PdfObject> items;
  std::vector<PdfEntry> entries;
  size_t start = 0;
  size_t end = 0;

  // A stream's data in the file, before decoding.
  size_t dataStart = 0;
  size_t dataLength = 0;

  bool isDict() const { return kind == PdfKind::Dictionary || kind == PdfKind::Stream; }
  bool isName(std::string_view name) const { return kind == PdfKind::Name && text == name; }
  // A signature or document time-stamp dictionary, whose /Contents is never encrypted.
  bool isSignatureDict() const;

  // The value of an entry, or null; exact key match.
  const PdfObject* get(std::string_view key) const;
  PdfObject* get(std::string_view key);
  bool remove(std::string_view key);

  // An integer that fits 64 bits, written without a fraction.
  std::optional<int64_t> integer() const;
};

// A key of a dictionary, with its leading '/', and its value.
struct PdfEntry {
  std::string key;
  PdfObject value;
};

}  // namespace quorvan
