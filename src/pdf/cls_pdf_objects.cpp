// The members of Pdf that look into the loaded document: objects, their kinds and stream data, and the
// document written anew.

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "files/fs/file_sys.h"
#include "pdf/cls_pdf.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_reports.h"
#include "pdf/pdf_signing.h"
#include "runtime/method_frame.h"

namespace quorvan {

std::shared_ptr<const PdfIndirect> ClsPdf::fetchObject(int number, int generation, LogBase& log) {
  const auto object = number > 0 ? m_pdf.fetch(static_cast<uint32_t>(number), log) : nullptr;
  if (object && object->generation == generation) return object;
  log.logError("Indirect object not found.");
  log.logDataLong("objNum", number);
  log.logDataLong("genNum", generation);
  return nullptr;
}

bool ClsPdf::GetObjectJson(int number, int generation, ClsJsonObject& json) {
  MethodFrame call{*this, "GetObjectJson"};
  LogBase& log = call.log();
  const auto object = fetchObject(number, generation, log);
  std::string text;
  if (!object || !pdfToJson(object->value, false, text, log)) return call.fail();
  // An array has no member of its own to hold it.
  if (text.starts_with('[')) text = "{ \"pdfArray\": " + text + "}";
  return call.finish(json.loadJson(text, log));
}

std::optional<XString> ClsPdf::GetObjectType(int number, int generation) {
  MethodFrame call{*this, "GetObjectType"};
  const auto object = fetchObject(number, generation, call.log());
  if (!object) return call.fail();
  return call.finish(std::optional<XString>{XString{pdfKindName(object->value.kind)}});
}

bool ClsPdf::GetStreamData(int number, int generation, ClsBinData& data) {
  MethodFrame call{*this, "GetStreamData"};
  LogBase& log = call.log();
  data.data().clear();
  const auto object = fetchObject(number, generation, log);
  if (!object) return call.fail();
  if (object->value.kind != PdfKind::Stream) {
    log.logData("objectType", pdfKindName(object->value.kind));
    return call.fail("Not a PDF stream object.");
  }
  const auto decoded = m_pdf.streamData(*object, log);
  if (!decoded) return call.fail("Failed to get decoded stream data.");
  data.data().appendStr(*decoded);
  return call.finish(true);
}

std::optional<XString> ClsPdf::GetPdfInfo(const XString& name) {
  MethodFrame call{*this, "GetPdfInfo"};
  LogBase& log = call.log();
  const std::string_view what = trimmed(name.getUtf8());
  std::string out;
  bool ok = true;
  if (equalsIgnoreCase(what, "CrossReferenceType"))
    out = m_pdf.newestIsStream() ? "stream" : "standard";
  else if (equalsIgnoreCase(what, "CrossReferenceSections"))
    out = reportOuterUncompressedObjects(m_pdf, false, log);
  else if (equalsIgnoreCase(what, "AllObjectsInfo"))
    out = reportOuterUncompressedObjects(m_pdf, true, log);
  else if (what.starts_with('/'))
    ok = reportDictType(m_pdf, what, out, log);
  else if (equalsIgnoreCase(what, "FindUnusedObjects"))
    ok = reportUnusedObjects(m_pdf, out, log);
  if (!ok) return call.fail();
  return call.finish(std::optional<XString>{XString{out}});
}

bool ClsPdf::ToJsonSb(ClsStringBuilder& builder) {
  MethodFrame call{*this, "ToJsonSb"};
  builder.text().clear();
  builder.append(documentJson(m_pdf, call.log()));
  return call.finish(true);
}

std::optional<DataBuffer> ClsPdf::optimized(LogBase& log) {
  if (!m_pdf.trailer().isDict()) return log.fail("No PDF is loaded.");
  return rewritePdfDocument(m_pdf, log.hasOption("WriteStandardXref"), log);
}

bool ClsPdf::WriteOptimized(const XString& path) {
  MethodFrame call{*this, "WriteOptimized"};
  const auto bytes = optimized(call.log());
  return call.finish(bytes && FileSys::writeEntireFile(path, bytes->view(), call.log()));
}

bool ClsPdf::WriteOptimizedBd(ClsBinData& data) {
  MethodFrame call{*this, "WriteOptimizedBd"};
  auto bytes = optimized(call.log());
  if (!bytes) return call.fail();
  data.data() = std::move(*bytes);
  return call.finish(true);
}

}  // namespace quorvan
