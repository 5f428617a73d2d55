#include "pdf/pdf_reports.h"

#include <unordered_set>

#include "core/log_base.h"
#include "docmodel/json/cls_json_object.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_json.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

using Type = PdfXrefEntry::Type;

// The object that an entry lists, when the document holds it under that generation.
std::shared_ptr<const PdfIndirect> fetchEntry(PdfDocument& pdf, uint32_t number, const PdfXrefEntry& entry,
                                              LogBase& log) {
  const auto object = pdf.fetch(number, log);
  const uint32_t generation = entry.type == Type::InFile ? entry.generation : 0;
  return object && object->generation == generation ? object : nullptr;
}

std::string jsonOf(const PdfObject& value, bool inContainer, LogBase& log) {
  std::string json;
  if (!pdfToJson(value, inContainer, json, log)) return {};
  if (json.starts_with('[') && !inContainer) json = "{ \"pdfArray\": " + json + "}";
  return json;
}

}  // namespace

std::string reportOuterUncompressedObjects(PdfDocument& pdf, bool includeData, LogBase& log) {
  LogContextExitor context{log, "reportOuterUncompressedObjects"};
  std::string out;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) {
    out += "---- subsection ----\n" + std::to_string(subsection.entries.size()) +
           " objects, first object number = " + std::to_string(subsection.first) + "\n";
    uint32_t number = subsection.first;
    for (const PdfXrefEntry& entry : subsection.entries) {
      out += std::to_string(number);
      const std::string second = std::to_string(entry.offset), third = std::to_string(entry.generation);
      switch (entry.type) {
        case Type::Free: out += ", (f), next free objNum = " + second + ", genNum = " + third; break;
        case Type::InFile: out += ", (n), offset = " + second + ", genNum = " + third; break;
        case Type::Compressed: out += ", (c), objStm= " + second + ", index = " + third; break;
      }
      if (entry.type != Type::Free) {
        const auto object = fetchEntry(pdf, number, entry, log);
        if (!object) {
          out += ", NOT FOUND";
        } else {
          out += ", type=" + std::string{pdfKindName(object->value.kind)} +
                 ", szEstimate=" + (object->inFile ? "1" : "0");
          if (const std::string json = includeData ? jsonOf(object->value, false, log) : std::string{};
              !json.empty()) {
            const auto pretty = makeRef<ClsJsonObject>();
            pretty->put_EmitCompact(false);
            if (pretty->loadJson(json, log)) out += "\n" + pretty->emit(log).value_or(json);
            if (object->value.kind == PdfKind::Stream) {
              const auto data = pdf.streamData(*object, log);
              out += "\nstream data:\n" + ContentCoding::encodeQuotedPrintable(asBytes(data.value_or(""))) +
                     "\n";
            }
          }
        }
      }
      out += "\n";
      ++number;
    }
  }
  return out;
}

bool reportDictType(PdfDocument& pdf, std::string_view typeName, std::string& out, LogBase& log) {
  LogContextExitor context{log, "reportDictType"};
  log.logData("dictType", typeName);
  bool ok = true;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) {
    uint32_t number = subsection.first;
    for (const PdfXrefEntry& entry : subsection.entries) {
      const uint32_t current = number++;
      if (entry.type == Type::Free) continue;
      const auto object = fetchEntry(pdf, current, entry, log);
      if (!object) {
        out += ", NOT FOUND";
        ok = false;
        continue;
      }
      const PdfObject* type = object->value.isDict() ? object->value.get("/Type") : nullptr;
      if (type && type->isName(typeName)) out += "\n";
    }
  }
  return ok;
}

bool reportUnusedObjects(PdfDocument& pdf, std::string& out, LogBase& log) {
  LogContextExitor context{log, "reportUnusedObjects"};
  if (!pdf.trailer().isDict()) return log.fail("No trailer.");
  // Every object that a chain of references from the trailer reaches.
  std::unordered_set<uint32_t> reached;
  std::vector<const PdfObject*> pending{&pdf.trailer()};
  std::vector<std::shared_ptr<const PdfIndirect>> holders;
  while (!pending.empty()) {
    const PdfObject* value = pending.back();
    pending.pop_back();
    switch (value->kind) {
      case PdfKind::Reference:
        if (reached.insert(value->refNumber).second) {
          if (auto object = pdf.fetch(value->refNumber, log)) {
            holders.push_back(object);
            pending.push_back(&holders.back()->value);
          }
        }
        break;
      case PdfKind::Dictionary:
      case PdfKind::Stream:
        for (const PdfEntry& entry : value->entries) pending.push_back(&entry.value);
        break;
      case PdfKind::Array:
        for (const PdfObject& item : value->items) pending.push_back(&item);
        break;
      default: break;
    }
  }
  size_t total = 0;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) total += subsection.entries.size();
  log.logDataLong("numXrefObjects", static_cast<int64_t>(total));
  bool ok = true;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) {
    uint32_t number = subsection.first;
    for (const PdfXrefEntry& entry : subsection.entries) {
      const uint32_t current = number++;
      if (entry.type == Type::Free || reached.count(current)) continue;
      out +=
          std::to_string(current) + "." + std::to_string(entry.type == Type::InFile ? entry.generation : 0);
      const auto object = fetchEntry(pdf, current, entry, log);
      if (!object) {
        out += ", NOT FOUND";
        ok = false;
        continue;
      }
      out += ", type=" + std::string{pdfKindName(object->value.kind)} +
             ", szEstimate=" + (object->inFile ? "1" : "0") + "\n\n";
    }
  }
  return ok;
}

std::string documentJson(PdfDocument& pdf, LogBase& log) {
  LogContextExitor context{log, "toJson"};
  const std::string_view file = asText(pdf.fileBytes().first(std::min<size_t>(pdf.fileBytes().size(), 32)));
  std::string version;
  if (file.starts_with("%PDF-")) {
    for (const char c : file.substr(5)) {
      if ((c < '0' || c > '9') && c != '.') break;
      version += c;
    }
  }
  std::string out = "{\r\n\"pdfVersion\": \"" + version + "\",\r\n\"objects\": {\r\n";
  bool first = true;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) {
    uint32_t number = subsection.first;
    for (const PdfXrefEntry& entry : subsection.entries) {
      const uint32_t current = number++;
      if (entry.type == Type::Free) continue;
      const uint32_t generation = entry.type == Type::InFile ? entry.generation : 0;
      const auto object = fetchEntry(pdf, current, entry, log);
      std::string json = object ? jsonOf(object->value, true, log) : std::string{};
      if (json.empty()) json = "\"NOT FOUND\"";
      out += std::string{first ? "" : ",\r\n"} + "  \"" + std::to_string(current) + " " +
             std::to_string(generation) + "\": " + json;
      first = false;
    }
  }
  out += "\r\n},\r\n\"crossRef\": [";
  bool firstSection = true;
  for (const PdfXrefSubsection& subsection : pdf.subsections()) {
    out += std::string{firstSection ? "" : ","} + "\r\n  [";
    firstSection = false;
    uint32_t number = subsection.first;
    bool firstEntry = true;
    for (const PdfXrefEntry& entry : subsection.entries) {
      const char* kind = entry.type == Type::Free ? "f" : entry.type == Type::InFile ? "n" : "c";
      out += std::string{firstEntry ? "" : ","} + "\r\n    [ " + std::to_string(number++) + ", " +
             std::to_string(entry.generation) + ", \"" + kind + "\" ]";
      firstEntry = false;
    }
    out += "\r\n  ]";
  }
  out += "\r\n],\r\n\"trailers\": [";
  bool firstTrailer = true;
  for (const PdfObject& trailer : pdf.trailers()) {
    const std::string json = jsonOf(trailer, true, log);
    out += std::string{firstTrailer ? "" : ","} + "\r\n  " + (json.empty() ? "null" : json);
    firstTrailer = false;
  }
  out += "\r\n]\r\n}\r\n";
  return out;
}

}  // namespace quorvan
