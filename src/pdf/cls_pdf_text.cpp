// The text of a page, through the CMaps of its fonts.

#include "basics/cls_string_array.h"
#include "core/log_base.h"
#include "pdf/cls_pdf.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_content_text.h"
#include "pdf/pdf_syntax.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// A key of the page dictionary or of the nearest page tree node above it that has one.
const PdfObject* inherited(PdfDocument& pdf, const PdfObject& page, std::string_view key,
                           std::vector<std::shared_ptr<const PdfIndirect>>& holders, LogBase& log) {
  const PdfObject* node = &page;
  for (int depth = 0; node && node->isDict() && depth < PdfScanner::maxDepth; ++depth) {
    if (const PdfObject* value = node->get(key)) {
      holders.emplace_back();
      return pdf.resolve(value, holders.back(), log);
    }
    const PdfObject* parent = node->get("/Parent");
    if (!parent || parent->kind != PdfKind::Reference) return nullptr;
    holders.push_back(pdf.fetch(parent->refNumber, log));
    node = holders.back() ? &holders.back()->value : nullptr;
  }
  return nullptr;
}

// A CMap from the font's /ToUnicode, else from its /Encoding; a simple font without one is read as
// Windows-1252, which is what its standard encoding gives for ASCII.
std::shared_ptr<_qvPdfCmap> cmapOfFont(PdfDocument& pdf, const PdfObject& font, LogBase& log) {
  auto cmap = std::make_shared<_qvPdfCmap>();
  if (const PdfObject* toUnicode = font.get("/ToUnicode");
      toUnicode && toUnicode->kind == PdfKind::Reference) {
    const auto stream = pdf.fetch(toUnicode->refNumber, log);
    const auto text = stream ? pdf.streamData(*stream, log) : std::nullopt;
    return text && cmap->loadPdfCmap(*text, log) ? cmap : nullptr;
  }
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* encoding = pdf.resolve(font.get("/Encoding"), holder, log);
  if (encoding && encoding->isDict()) encoding = encoding->get("/BaseEncoding");
  if (encoding && encoding->kind == PdfKind::Name) log.logData("Encoding", encoding->text);
  const std::string_view name = encoding && encoding->kind == PdfKind::Name
                                    ? std::string_view{encoding->text}
                                    : std::string_view{"/WinAnsiEncoding"};
  return cmap->setEncodingCodePage(name, log) ? cmap : nullptr;
}

}  // namespace

bool ClsPdf::ExtractPageTextSa(int pageNumber, ClsStringArray& paragraphs) {
  MethodFrame call{*this, "ExtractPageTextSa"};
  LogBase& log = call.log();
  if (pageNumber < 1) return call.fail("page index is negative.");
  const auto pages = m_pdf.pageNumbers(log);
  if (!pages || static_cast<size_t>(pageNumber) > pages->size())
    return call.fail("Page number too large.  The PDF document does not have that many pages.");
  const auto page = m_pdf.fetch((*pages)[static_cast<size_t>(pageNumber) - 1], log);
  if (!page || !page->value.isDict()) return call.fail("No page object found.");

  // The page's content streams, decoded and joined.
  std::string content;
  std::shared_ptr<const PdfIndirect> contentsHolder;
  const PdfObject* contents = m_pdf.resolve(page->value.get("/Contents"), contentsHolder, log);
  std::vector<PdfObject> parts;
  if (contents && contents->kind == PdfKind::Array)
    parts = contents->items;
  else if (const PdfObject* ref = page->value.get("/Contents"); ref && ref->kind == PdfKind::Reference)
    parts.push_back(*ref);
  for (const PdfObject& part : parts) {
    if (part.kind != PdfKind::Reference) continue;
    const auto stream = m_pdf.fetch(part.refNumber, log);
    const auto data =
        stream && stream->value.kind == PdfKind::Stream ? m_pdf.streamData(*stream, log) : std::nullopt;
    if (!data) return call.fail("A content stream of the page cannot be read.");
    if (!content.empty()) content += '\n';
    content += *data;
  }

  std::vector<std::shared_ptr<const PdfIndirect>> holders;
  const PdfObject* resources = inherited(m_pdf, page->value, "/Resources", holders, log);
  std::shared_ptr<const PdfIndirect> fontsHolder;
  const PdfObject* fonts =
      resources && resources->isDict() ? m_pdf.resolve(resources->get("/Font"), fontsHolder, log) : nullptr;
  std::vector<std::shared_ptr<_qvPdfCmap>> direct;
  const auto findCmap = [&](std::string_view name, LogBase& log) -> const _qvPdfCmap* {
    LogContextExitor context{log, "loadCMap"};
    const PdfObject* value = fonts && fonts->isDict() ? fonts->get(name) : nullptr;
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* font = m_pdf.resolve(value, holder, log);
    if (!font) return log.fail("Named font not found", "fontName", name);
    if (!font->isDict()) return log.fail("Named font not a dictionary", "fontName", name);
    // Fonts are told apart by their objects, so that two pages' /F1 may differ.
    if (value->kind == PdfKind::Reference) {
      auto& cached = m_cmaps[value->refNumber];
      if (!cached) cached = cmapOfFont(m_pdf, *font, log);
      return cached.get();
    }
    direct.push_back(cmapOfFont(m_pdf, *font, log));
    return direct.back().get();
  };
  PdfContentStream reader;
  const bool ok = reader.loadContentStream(asBytes(content), findCmap, log);
  for (const std::string& paragraph : reader.paragraphs()) paragraphs.appendRaw(paragraph);
  return call.finish(ok);
}

}  // namespace quorvan
