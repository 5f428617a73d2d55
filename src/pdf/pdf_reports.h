#pragma once

#include <optional>
#include <string>

namespace quorvan {

class LogBase;
class PdfDocument;

// Text reports about a loaded document, for looking into files.

// Each cross-reference subsection, newest section first, with the kind of each object it lists; with
// `includeData` also each object as JSON and each stream's data in quoted-printable form.
std::string reportOuterUncompressedObjects(PdfDocument& pdf, bool includeData, LogBase& log);

// One line feed for each object whose /Type is `typeName`. False when a listed object cannot be read.
[[nodiscard]] bool reportDictType(PdfDocument& pdf, std::string_view typeName, std::string& out,
                                  LogBase& log);

// The objects in use that nothing reachable from the trailer refers to.
[[nodiscard]] bool reportUnusedObjects(PdfDocument& pdf, std::string& out, LogBase& log);

// The whole document as JSON: "pdfVersion", "objects" (each entry of each section), "crossRef" and
// "trailers".
std::string documentJson(PdfDocument& pdf, LogBase& log);

}  // namespace quorvan
