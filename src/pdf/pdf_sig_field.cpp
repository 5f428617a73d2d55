#include "pdf/pdf_sig_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "compress/deflate/deflate.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/xmp/jpeg.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_glyph_names.h"
#include "pdf/pdf_syntax.h"
#include "pki/x509/certificate.h"

namespace quorvan {

PdfObject pdfParseText(std::string_view text, LogBase& log) {
  PdfScanner scanner{asBytes(text)};
  auto value = scanner.parseObject(log);
  return value ? std::move(*value) : PdfObject{};
}

PdfObject pdfReference(uint32_t number, uint16_t generation) {
  PdfObject ref;
  ref.kind = PdfKind::Reference;
  ref.refNumber = number;
  ref.refGeneration = generation;
  return ref;
}

PdfObject pdfString(std::string bytes) {
  PdfObject value;
  value.kind = PdfKind::String;
  value.text = std::move(bytes);
  return value;
}

PdfObject pdfNumber(int64_t number) {
  return pdfReal(std::to_string(number));
}

PdfObject pdfReal(std::string text) {
  PdfObject value;
  value.kind = PdfKind::Number;
  value.text = std::move(text);
  return value;
}

void pdfSetEntry(PdfObject& dict, std::string_view key, PdfObject value) {
  if (PdfObject* existing = dict.get(key))
    *existing = std::move(value);
  else
    dict.entries.push_back({std::string{key}, std::move(value)});
}

std::string pdfTextBytes(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }))
    return std::string{utf8};
  std::string out = "\xFE\xFF";
  for (const char16_t unit : utf8ToUtf16(utf8)) {
    out += static_cast<char>(unit >> 8);
    out += static_cast<char>(unit & 0xFF);
  }
  return out;
}

namespace {

std::string optionText(ClsJsonObject& options, std::string_view path) {
  return std::string{trimmed(options.sbOfPathUtf8(path).value_or(""))};
}

bool optionOn(ClsJsonObject& options, std::string_view path) {
  return equalsIgnoreCase(optionText(options, path), "true");
}

// A decimal number, and nothing else.
std::optional<double> decimal(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string oneDecimal(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string twoDecimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The numbers of a four-number array, such as a /Rect.
std::optional<std::array<double, 4>> fourNumbers(PdfDocument& pdf, const PdfObject* value, LogBase& log) {
  std::shared_ptr<const PdfIndirect> holder;
  value = pdf.resolve(value, holder, log);
  if (!value || value->kind != PdfKind::Array || value->items.size() != 4) return std::nullopt;
  std::array<double, 4> numbers{};
  for (size_t i = 0; i < 4; ++i) {
    const auto number =
        value->items[i].kind == PdfKind::Number ? decimal(value->items[i].text) : std::nullopt;
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return numbers;
}

// The visible area of a page: its own /CropBox, else one that it inherits, else its /MediaBox; US Letter
// when it has none.
std::array<double, 4> pageBox(PdfDocument& pdf, const PdfObject& page, LogBase& log) {
  for (const char* key : {"/CropBox", "/MediaBox"}) {
    const PdfObject* node = &page;
    std::shared_ptr<const PdfIndirect> holder;
    for (int depth = 0; node && node->isDict() && depth < PdfScanner::maxDepth; ++depth) {
      if (const auto box = fourNumbers(pdf, node->get(key), log)) return *box;
      const PdfObject* parent = node->get("/Parent");
      if (!parent || parent->kind != PdfKind::Reference) break;
      holder = pdf.fetch(parent->refNumber, log);
      node = holder ? &holder->value : nullptr;
    }
  }
  return {0, 0, 612, 792};
}

// The /Sig annotations of a page that have a four-number /Rect: left, bottom, right and top.
std::vector<std::array<double, 4>> signatureRects(PdfDocument& pdf, const PdfObject& page, LogBase& log) {
  std::vector<std::array<double, 4>> rects;
  std::shared_ptr<const PdfIndirect> arrayHolder;
  const PdfObject* annots = pdf.resolve(page.get("/Annots"), arrayHolder, log);
  if (!annots || annots->kind != PdfKind::Array) return rects;
  for (const PdfObject& item : annots->items) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* annot = pdf.resolve(&item, holder, log);
    const PdfObject* type = annot && annot->isDict() ? annot->get("/FT") : nullptr;
    if (!type || !type->isName("/Sig")) continue;
    // Rectangles may name their corners in either order, and ours put the top edge first.
    if (const auto r = fourNumbers(pdf, annot->get("/Rect"), log))
      rects.push_back({std::min((*r)[0], (*r)[2]), std::min((*r)[1], (*r)[3]), std::max((*r)[0], (*r)[2]),
                       std::max((*r)[1], (*r)[3])});
  }
  return rects;
}

const PdfObject* existingSigAnnotation(PdfDocument& pdf, const PdfObject& page,
                                       std::shared_ptr<const PdfIndirect>& holder, LogBase& log) {
  std::shared_ptr<const PdfIndirect> arrayHolder;
  const PdfObject* annots = pdf.resolve(page.get("/Annots"), arrayHolder, log);
  if (!annots || annots->kind != PdfKind::Array) return nullptr;
  for (const PdfObject& item : annots->items) {
    const PdfObject* annot = pdf.resolve(&item, holder, log);
    const PdfObject* type = annot && annot->isDict() ? annot->get("/FT") : nullptr;
    if (type && type->isName("/Sig")) return annot;
  }
  return nullptr;
}

// The names of the form's fields, to keep a new one from taking a name already there.
std::vector<std::string> fieldNames(PdfDocument& pdf, const PdfObject* fields, LogBase& log) {
  std::vector<std::string> names;
  if (!fields || fields->kind != PdfKind::Array) return names;
  for (const PdfObject& item : fields->items) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* field = pdf.resolve(&item, holder, log);
    if (const PdfObject* name = field && field->isDict() ? field->get("/T") : nullptr;
        name && name->kind == PdfKind::String)
      names.push_back(name->text);
  }
  return names;
}

// The form resources that a signature's appearance needs: the encoding and font of its text, and the blank
// form XObject that an appearance may draw.
class FormResources {
public:
  FormResources(PdfDocument& pdf, PdfPendingObjects& pending, const _qvPdfN2& n2)
      : m_pdf{pdf}, m_pending{pending}, m_n2{n2} {}

  // The AcroForm of the catalog, added or updated to list `field` and announce signatures. `fontRef`
  // receives the font of the appearance text.
  bool addOrUpdateAcroformForSig(PdfObject& catalog, bool noBlankForm, uint32_t field, PdfObject& fontRef,
                                 LogBase& log);
  // For an existing empty field: the form's font when it has one that serves, else a new one.
  bool getAcroformFontRefForSig(const PdfObject& catalog, PdfObject& fontRef, LogBase& log);

private:
  uint32_t createEncoding(uint32_t codePage) {
    std::string text = "<</Differences[128";
    for (int byte = 128; byte < 256; ++byte) {
      text += '/';
      text += pdfGlyphName(codePage, static_cast<uint8_t>(byte));
    }
    text += "]/Type/Encoding>>";
    LogNull quiet;
    return m_pending.add(pdfParseText(text, quiet));
  }
  uint32_t createHelvetica(uint32_t encoding, LogBase& log) {
    PdfObject font = pdfParseText("<</BaseFont/Helvetica/Name/Helv/Subtype/Type1/Type/Font>>", log);
    pdfSetEntry(font, "/Encoding", pdfReference(encoding));
    return m_pending.add(std::move(font));
  }
  uint32_t createBlankForm(LogBase& log) {
    return m_pending.addStream(
        pdfParseText("<</BBox[0.0 0.0 100.0 100.0]/Resources<<>>/Subtype/Form/Type/XObject>>", log),
        "% DSBlank\n");
  }
  bool isFormXObject(const PdfObject* value, LogBase& log) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* object = m_pdf.resolve(value, holder, log);
    if (!object || object->kind != PdfKind::Stream || !object->get("/BBox")) return false;
    const PdfObject* subtype = object->get("/Subtype");
    const PdfObject* type = object->get("/Type");
    return subtype && subtype->isName("/Form") && type && type->isName("/XObject");
  }
  bool checkAddUpdateDocEncoding(PdfObject& dr, uint32_t& encoding, bool& changed, LogBase& log);
  std::optional<PdfObject> subDictionary(const PdfObject* value, LogBase& log) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* dict = m_pdf.resolve(value, holder, log);
    if (!dict || !dict->isDict()) return std::nullopt;
    PdfObject copy = *dict;
    copy.kind = PdfKind::Dictionary;
    return copy;
  }

  PdfDocument& m_pdf;
  PdfPendingObjects& m_pending;
  const _qvPdfN2& m_n2;
};

bool FormResources::checkAddUpdateDocEncoding(PdfObject& dr, uint32_t& encoding, bool& changed,
                                              LogBase& log) {
  LogContextExitor context{log, "checkAddUpdateDocEncoding"};
  if (const PdfObject* present = dr.get("/Encoding")) {
    auto encodings = subDictionary(present, log);
    if (!encodings) return log.fail("The form's /Encoding is no dictionary.");
    if (const PdfObject* doc = encodings->get("/PDFDocEncoding")) {
      if (doc->kind != PdfKind::Reference) return log.fail("pdfParseError", "code", 63781);
      encoding = doc->refNumber;
      return true;
    }
    encoding = createEncoding(m_n2.codePage);
    pdfSetEntry(*encodings, "/PDFDocEncoding", pdfReference(encoding));
    pdfSetEntry(dr, "/Encoding", std::move(*encodings));
  } else {
    encoding = createEncoding(m_n2.codePage);
    PdfObject encodings = pdfParseText("<<>>", log);
    pdfSetEntry(encodings, "/PDFDocEncoding", pdfReference(encoding));
    pdfSetEntry(dr, "/Encoding", std::move(encodings));
  }
  changed = true;
  return true;
}

bool FormResources::addOrUpdateAcroformForSig(PdfObject& catalog, bool noBlankForm, uint32_t field,
                                              PdfObject& fontRef, LogBase& log) {
  LogContextExitor context{log, "addOrUpdateAcroformForSig"};
  const bool needsCodePage = m_n2.nonAscii && m_n2.codePage != 0;
  const PdfObject* held = catalog.get("/AcroForm");
  PdfObject form;
  uint32_t formNumber = 0;
  if (held && held->kind == PdfKind::Reference) {
    const auto object = m_pdf.fetch(held->refNumber, log);
    if (!object || !object->value.isDict()) return log.fail("pdfParseError", "code", 63771);
    form = object->value;
    form.kind = PdfKind::Dictionary;
    formNumber = held->refNumber;
  } else if (held && held->isDict()) {
    form = *held;
  }

  if (form.isDict()) {
    if (!form.get("/DA")) pdfSetEntry(form, "/DA", pdfString("/Helv 0 Tf 0 g"));
    auto dr = form.get("/DR") ? subDictionary(form.get("/DR"), log) : pdfParseText("<<>>", log);
    if (!dr) return log.fail("pdfParseError", "code", 63780);
    bool changed = false;
    const PdfObject* fonts = dr->get("/Font");
    if (fonts && !needsCodePage) {
      auto fontDict = subDictionary(fonts, log);
      if (!fontDict) return log.fail("pdfParseError", "code", 63780);
      for (const char* name : {"/MyriadPro-Regular", "/Helv"}) {
        const PdfObject* font = fontDict->get(name);
        if (font && font->kind == PdfKind::Reference) {
          fontRef = *font;
          break;
        }
      }
      if (fontRef.kind != PdfKind::Reference) {
        uint32_t encoding = 0;
        if (!checkAddUpdateDocEncoding(*dr, encoding, changed, log))
          return log.fail("pdfParseError", "code", 63810);
        fontRef = pdfReference(createHelvetica(encoding, log));
        pdfSetEntry(*fontDict, "/Helv", fontRef);
        pdfSetEntry(*dr, "/Font", std::move(*fontDict));
        changed = true;
      }
    } else {
      uint32_t encoding = 0;
      if (needsCodePage)
        encoding = createEncoding(m_n2.codePage);
      else if (!checkAddUpdateDocEncoding(*dr, encoding, changed, log))
        return log.fail("pdfParseError", "code", 63810);
      fontRef = pdfReference(createHelvetica(encoding, log));
      // The form's own fonts stay: the new one goes in under a name that none of them has.
      auto fontDict = fonts ? subDictionary(fonts, log) : pdfParseText("<<>>", log);
      if (!fontDict) fontDict = pdfParseText("<<>>", log);
      std::string name = "/Helv";
      for (int n = 1; fontDict->get(name); ++n) name = "/Helv" + std::to_string(n);
      pdfSetEntry(*fontDict, name, fontRef);
      pdfSetEntry(*dr, "/Font", std::move(*fontDict));
      changed = true;
    }
    if (!noBlankForm) {
      const PdfObject* xobjects = dr->get("/XObject");
      if (!xobjects) {
        PdfObject list = pdfParseText("<<>>", log);
        pdfSetEntry(list, "/DSz", pdfReference(createBlankForm(log)));
        pdfSetEntry(*dr, "/XObject", std::move(list));
        changed = true;
      } else {
        auto list = subDictionary(xobjects, log);
        if (!list) return log.fail("pdfParseError", "code", 63814);
        const PdfObject* blank = list->get("/DSz");
        if (!blank || blank->kind != PdfKind::Reference || !isFormXObject(blank, log)) {
          pdfSetEntry(*list, "/DSz", pdfReference(createBlankForm(log)));
          pdfSetEntry(*dr, "/XObject", std::move(*list));
          changed = true;
        }
      }
      if (changed) {
        log.logInfo("Adding or updating /AcroForm/DR...");
        pdfSetEntry(form, "/DR", std::move(*dr));
      }
    }
  } else {
    const uint32_t encoding = createEncoding(m_n2.codePage);
    fontRef = pdfReference(createHelvetica(encoding, log));
    form = pdfParseText("<<>>", log);
    pdfSetEntry(form, "/DA", pdfString("/Helv 0 Tf 0 g"));
    const uint32_t zapf =
        m_pending.add(pdfParseText("<</BaseFont/ZapfDingbats/Name/ZaDb/Subtype/Type1/Type/Font>>", log));
    PdfObject dr = pdfParseText("<<>>", log);
    PdfObject encodings = pdfParseText("<<>>", log);
    pdfSetEntry(encodings, "/PDFDocEncoding", pdfReference(encoding));
    pdfSetEntry(dr, "/Encoding", std::move(encodings));
    PdfObject fonts = pdfParseText("<<>>", log);
    pdfSetEntry(fonts, "/Helv", fontRef);
    pdfSetEntry(fonts, "/ZaDb", pdfReference(zapf));
    pdfSetEntry(dr, "/Font", std::move(fonts));
    if (!noBlankForm) {
      PdfObject list = pdfParseText("<<>>", log);
      pdfSetEntry(list, "/DSz", pdfReference(createBlankForm(log)));
      pdfSetEntry(dr, "/XObject", std::move(list));
    }
    pdfSetEntry(form, "/DR", std::move(dr));
  }
  pdfSetEntry(form, "/SigFlags", pdfNumber(3));

  // /Fields becomes a direct array of the fields listed so far and the new one.
  PdfObject fields;
  fields.kind = PdfKind::Array;
  if (const PdfObject* present = form.get("/Fields")) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* list = m_pdf.resolve(present, holder, log);
    if (list && list->kind == PdfKind::Array)
      fields.items = list->items;
    else if (present->kind != PdfKind::Reference)
      return log.fail("pdfParseError", "code", 68273);
  }
  if (std::none_of(fields.items.begin(), fields.items.end(), [field](const PdfObject& item) {
        return item.kind == PdfKind::Reference && item.refNumber == field;
      }))
    fields.items.push_back(pdfReference(field));
  pdfSetEntry(form, "/Fields", std::move(fields));

  if (!formNumber) {
    formNumber = m_pending.next++;
    pdfSetEntry(catalog, "/AcroForm", pdfReference(formNumber));
  }
  m_pending.objects[formNumber] = std::move(form);
  return fontRef.kind == PdfKind::Reference || log.fail("pdfParseError", "code", 63348);
}

bool FormResources::getAcroformFontRefForSig(const PdfObject& catalog, PdfObject& fontRef, LogBase& log) {
  LogContextExitor context{log, "getAcroformFontRefForSig"};
  if (m_n2.nonAscii && m_n2.codePage != 0) {
    fontRef = pdfReference(createHelvetica(createEncoding(m_n2.codePage), log));
    return true;
  }
  auto form = subDictionary(catalog.get("/AcroForm"), log);
  if (!form) return false;
  // A form without default fonts gets a font of its own for the appearance, as one without a usable one.
  auto dr = subDictionary(form->get("/DR"), log);
  auto fonts = dr ? subDictionary(dr->get("/Font"), log) : std::nullopt;
  for (const char* name : {"/MyriadPro-Regular", "/Helv", "/ArialMT", "/CourierStd"}) {
    const PdfObject* font = fonts ? fonts->get(name) : nullptr;
    if (font && font->kind == PdfKind::Reference) {
      fontRef = *font;
      return true;
    }
  }
  fontRef = pdfReference(createHelvetica(createEncoding(1252), log));
  return true;
}

std::string deflated(std::string_view text) {
  return std::string{deflateBytes(asBytes(text), Framing::Zlib).text()};
}

}  // namespace

std::optional<PdfObject> createJpgImageResource(ByteView jpeg, std::string& data, uint32_t& width,
                                                uint32_t& height, LogBase& log) {
  LogContextExitor context{log, "createJpgImageResource"};
  width = height = 0;
  if (jpeg.empty()) return log.fail("JPEG is empty.");
  LogNull quiet;
  const auto stripped = _qvJpeg::writeJpegWithoutMetaData(jpeg, quiet);
  const ByteView bytes = stripped ? stripped->view() : jpeg;
  const auto info = _qvJpeg::getJpegInfo(bytes, log);
  if (!info || info->width == 0 || info->height == 0) return log.fail("Unable to parse JPEG.");
  width = info->width;
  height = info->height;
  PdfObject image = pdfParseText("<</Filter/DCTDecode/Type/XObject/Subtype/Image>>", log);
  pdfSetEntry(image, "/Height", pdfNumber(height));
  pdfSetEntry(image, "/Width", pdfNumber(width));
  pdfSetEntry(image, "/BitsPerComponent", pdfNumber(info->bitsPerSample));
  const char* space = info->numComponents == 1   ? "/DeviceGray"
                      : info->numComponents == 4 ? "/DeviceCMYK"
                                                 : "/DeviceRGB";
  pdfSetEntry(image, "/ColorSpace", pdfParseText(space, log));
  image.kind = PdfKind::Stream;
  data.assign(asText(bytes));
  return image;
}

bool addVisualSignature(PdfDocument& pdf, PdfPendingObjects& pending, const PdfFieldRequest& request,
                        PdfObject& catalog, uint32_t pageNumber, size_t existingSignatures, uint32_t fill,
                        uint32_t sigNumber, LogBase& log) {
  LogContextExitor context{log, "addVisualSignature"};
  ClsJsonObject& options = request.options;
  const bool invisible = optionOn(options, "invisibleSignature");

  const auto page = pdf.fetch(pageNumber, log);
  if (!page || !page->value.isDict()) return log.fail("Failed to get PDF page.");

  // The field, which is its own widget.
  PdfObject field;
  uint32_t fieldNumber = 0;
  if (fill) {
    const auto empty = pdf.fetch(fill, log);
    if (!empty || !empty->value.isDict()) return log.fail("Failed to find unsigned signature field.");
    field = empty->value;
    field.kind = PdfKind::Dictionary;
    field.remove("/TU");
    fieldNumber = fill;
  } else {
    field = pdfParseText("<<>>", log);
    fieldNumber = pending.next++;
  }

  // A new field is listed among the page's annotations.
  std::optional<PdfObject> pageCopy;
  if (!fill) {
    pageCopy = page->value;
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* annots = pdf.resolve(pageCopy->get("/Annots"), holder, log);
    PdfObject list;
    list.kind = PdfKind::Array;
    if (annots && annots->kind == PdfKind::Array)
      list.items = annots->items;
    else if (pageCopy->get("/Annots"))
      return log.fail("The page's /Annots cannot be read.");
    list.items.push_back(pdfReference(fieldNumber));
    pdfSetEntry(*pageCopy, "/Annots", pdfReference(pending.add(std::move(list))));
  }

  // Its name: "sigTextLabel", else the next free "Signature" number.
  std::string label = optionText(options, "sigTextLabel");
  if (label.empty()) {
    std::shared_ptr<const PdfIndirect> formHolder, listHolder;
    const PdfObject* form = pdf.resolve(catalog.get("/AcroForm"), formHolder, log);
    const PdfObject* list =
        form && form->isDict() ? pdf.resolve(form->get("/Fields"), listHolder, log) : nullptr;
    const std::vector<std::string> taken = fieldNames(pdf, list, log);
    size_t n = existingSignatures + 2;
    while (std::find(taken.begin(), taken.end(), "Signature" + std::to_string(n)) != taken.end()) ++n;
    label = "Signature" + std::to_string(n);
  }
  int flags = optionOn(options, "annotReadOnly") ? 196 : 132;
  if (optionOn(options, "annotLockedContents")) flags += 512;
  const auto add = [&](std::string_view key, PdfObject value) {
    if (!field.get(key)) pdfSetEntry(field, key, std::move(value));
  };
  add("/P", pdfReference(pageNumber, page->generation));
  add("/F", pdfNumber(flags));
  pdfSetEntry(field, "/FT", pdfParseText("/Sig", log));
  if (optionOn(options, "lockAfterSigning")) {
    pdfSetEntry(field, "/Ff", pdfNumber(1));
    pdfSetEntry(field, "/Lock", pdfParseText("<< /Action /All /P 1 /Type /SigFieldLock >>", log));
  } else if (optionOn(options, "lockSigAfterSigning")) {
    pdfSetEntry(field, "/Ff", pdfNumber(1));
    PdfObject lock = pdfParseText("<< /Action /Include /Fields [] /Type /SigFieldLock >>", log);
    lock.get("/Fields")->items.push_back(pdfString(pdfTextBytes(label)));
    pdfSetEntry(field, "/Lock", std::move(lock));
  }
  add("/Subtype", pdfParseText("/Widget", log));
  add("/T", pdfString(pdfTextBytes(label)));
  pdfSetEntry(field, "/Type", pdfParseText("/Annot", log));
  pdfSetEntry(field, "/V", pdfReference(sigNumber));
  add("/MK", pdfParseText("<<>>", log));

  _qvPdfN2 n2;
  PdfObject fontRef;
  if (invisible) {
    pdfSetEntry(field, "/Rect", pdfParseText("[0 0 0 0]", log));
    FormResources resources{pdf, pending, n2};
    if (!resources.addOrUpdateAcroformForSig(catalog, true, fieldNumber, fontRef, log)) return false;
  } else {
    std::string da;
    if (!fill) {
      std::shared_ptr<const PdfIndirect> holder;
      const PdfObject* existing = existingSigAnnotation(pdf, page->value, holder, log);
      const PdfObject* value = existing ? existing->get("/DA") : nullptr;
      if (value && value->kind == PdfKind::String) {
        da = value->text;
        if (log.isVerbose()) log.logData("useExisting_DA", da);
      } else {
        da = "/Helvetica 0 Tf 0 Tz 0 g";
        if (log.isVerbose()) log.logInfo("Using /Helvetica for /DA.");
      }
      pdfSetEntry(field, "/DA", pdfString(da));
    } else if (const PdfObject* value = field.get("/DA"); value && value->kind == PdfKind::String) {
      da = value->text;
    }

    // Where it goes.
    const double mx = decimal(optionText(options, "appearance.margin_x")).value_or(10.0);
    const double my = decimal(optionText(options, "appearance.margin_y")).value_or(20.0);
    std::string xs = optionText(options, "appearance.x"), ys = optionText(options, "appearance.y");
    if (xs.empty()) xs = "left";
    if (ys.empty()) ys = "top";
    const auto rects =
        existingSignatures ? signatureRects(pdf, page->value, log) : std::vector<std::array<double, 4>>{};
    if (ys == "under" || ys == "after") {
      const auto lowest = std::min_element(rects.begin(), rects.end(),
                                           [](const auto& a, const auto& b) { return a[1] < b[1]; });
      if (lowest != rects.end()) {
        xs = oneDecimal((*lowest)[0]);
        ys = oneDecimal((*lowest)[1]);
      } else {
        ys = "top";
      }
    }
    if (xs == "after") {
      const auto rightmost = std::max_element(rects.begin(), rects.end(),
                                              [](const auto& a, const auto& b) { return a[2] < b[2]; });
      if (rightmost != rects.end()) {
        xs = oneDecimal((*rightmost)[2]);
        ys = oneDecimal((*rightmost)[3]);
      } else {
        xs = "left";
      }
    }
    std::string ws = optionText(options, "appearance.width"), hs = optionText(options, "appearance.height");
    std::optional<std::array<double, 4>> fillRect;
    if (fill) fillRect = fourNumbers(pdf, field.get("/Rect"), log);
    if (fillRect) {
      ws = twoDecimals(std::fabs((*fillRect)[2] - (*fillRect)[0]));
      hs = twoDecimals(std::fabs((*fillRect)[3] - (*fillRect)[1]));
    }

    // What it shows.
    const std::string scaleText = optionText(options, "appearance.fontScale");
    const std::optional<double> fontScale = decimal(scaleText.empty() ? "12.0" : scaleText);
    const std::string image = optionText(options, "appearance.image");
    const std::string placement = optionText(options, "appearance.imagePlacement");
    const double opacity = decimal(optionText(options, "appearance.imageOpacity")).value_or(100.0);
    const int lineCount = options.sizeOfArray("appearance.text");
    if (lineCount == 0) {
      n2.textLines = {"cert_cn", "current_dt_local"};
    } else {
      for (int i = 0; i < std::min(lineCount, 1000); ++i)
        n2.textLines.push_back(
            options.sbOfPathUtf8("appearance.text[" + std::to_string(i) + "]").value_or(""));
    }
    n2.doTextSubstitutions(request.time, request.signer, log);

    const std::array<double, 4> box = pageBox(pdf, page->value, log);
    const double right = box[2], top = box[3];
    std::optional<double> x = xs == "left" ? std::optional<double>{mx} : decimal(xs);
    std::optional<double> y = ys == "top" ? std::optional<double>{top - my} : decimal(ys);
    if (const auto w = decimal(ws)) {
      n2.autoWidth = false;
      n2.width = std::max(*w, 20.0);
    }
    if (const auto h = decimal(hs)) {
      n2.autoHeight = false;
      n2.height = std::max(*h, 14.0);
    }
    if (n2.autoHeight)
      n2.fontSize = fontScale.value_or(12.0);
    else if (fontScale)
      n2.fontSize = *fontScale;

    std::optional<PdfObject> imageObject;
    std::string imageData;
    if (!image.empty()) {
      n2.hasImage = true;
      n2.imagePlacement = equalsIgnoreCase(placement, "right")    ? 2
                          : equalsIgnoreCase(placement, "center") ? 3
                                                                  : 1;
      n2.imageOpacity = static_cast<uint32_t>(std::min(std::trunc(std::fabs(opacity)), 100.0));
      if (const PdfBuiltInImage* builtIn = findBuiltInImage(image)) {
        n2.imageName = image;
        n2.imageBoxWidth = builtIn->boxWidth;
        n2.imageBoxHeight = builtIn->boxHeight;
        n2.imagePixelWidth = builtIn->pixelWidth;
        n2.imagePixelHeight = builtIn->pixelHeight;
      } else {
        if (request.jpeg.empty())
          return log.fail("The appearance asks for an image, but no JPEG was set with SetSignatureJpeg.");
        imageObject =
            createJpgImageResource(request.jpeg, imageData, n2.imagePixelWidth, n2.imagePixelHeight, log);
        if (!imageObject) return log.fail("pdfParseError", "code", 63798);
      }
    }
    if (n2.autoHeight && !n2.autoWidth) {
      n2.autoHeight = false;
      n2.height = top;
    } else if (n2.autoWidth && !n2.autoHeight) {
      n2.autoWidth = false;
      n2.width = right - x.value_or(0.0);
    }

    FormResources resources{pdf, pending, n2};
    if (fill ? !resources.getAcroformFontRefForSig(catalog, fontRef, log)
             : !resources.addOrUpdateAcroformForSig(catalog, false, fieldNumber, fontRef, log))
      return log.fail("No font for the signature's appearance.");
    if (fill) {
      // The filled field is listed in the form already; the form still has to announce signatures.
      std::shared_ptr<const PdfIndirect> holder;
      if (const PdfObject* form = catalog.get("/AcroForm"); form && form->kind == PdfKind::Reference) {
        const auto object = pdf.fetch(form->refNumber, log);
        if (object && object->value.isDict()) {
          PdfObject copy = object->value;
          copy.kind = PdfKind::Dictionary;
          pdfSetEntry(copy, "/SigFlags", pdfNumber(3));
          pending.objects[form->refNumber] = std::move(copy);
        }
      } else if (PdfObject* direct = catalog.get("/AcroForm"); direct && direct->isDict()) {
        pdfSetEntry(*direct, "/SigFlags", pdfNumber(3));
      }
    }
    if (log.isVerbose()) log.logDataLong("fontRef", fontRef.refNumber);
    if (da.find("Myriad") != std::string::npos) n2.fontMetrics = 1;
    if (!n2.doN2Calcs(log)) return false;
    const double width = n2.width, height = n2.height;
    if (xs == "right") x = std::max(2.0, right - mx - width);
    if (xs == "middle") x = std::max(2.0, (right - width) * 0.5);
    if (ys == "bottom") y = height + my;
    if (!x || !y) return log.fail("The position of the signature is neither a number nor a known keyword.");

    std::string rect;
    if (fillRect) {
      double y1 = std::min((*fillRect)[1], (*fillRect)[3]), y2 = std::max((*fillRect)[1], (*fillRect)[3]);
      const double x1 = std::min((*fillRect)[0], (*fillRect)[2]);
      if (y2 - y1 > height) y1 += (y2 - y1) - height;
      rect = "[" + twoDecimals(x1) + " " + twoDecimals(y1) + " " + twoDecimals(x1 + width + 1.0) + " " +
             twoDecimals(y1 + height - 1.0) + "]";
    } else {
      rect = "[" + oneDecimal(*x) + " " + oneDecimal(*y) + " " + twoDecimals(*x + width + 1.0) + " " +
             twoDecimals(*y - height - 1.0) + "]";
    }
    pdfSetEntry(field, "/Rect", pdfParseText(rect, log));

    // The layers, the frame that stacks them, and the top form that the widget shows.
    const std::string inner = "[0 0 " + pdfTwoDecimals(width - 2) + " " + pdfTwoDecimals(height - 2) + "]";
    const std::string outer = "[0 0 " + pdfTwoDecimals(width + 1) + " " + pdfTwoDecimals(height + 1) + "]";
    std::string n0Resources = "<<";
    if (imageObject)
      n0Resources += "/XObject<</Im0 " +
                     std::to_string(pending.addStream(std::move(*imageObject), std::move(imageData))) +
                     " 0 R>>";
    if (n2.hasImage && n2.imageOpacity < 100) {
      const std::string alpha = pdfTwoDecimals(n2.imageOpacity / 100.0);
      n0Resources += "/ExtGState<</GS0<</CA " + alpha + " /Type/ExtGState /ca " + alpha + ">>>>";
    }
    n0Resources += ">>";
    std::string n0Ops, n2Ops;
    if (!n2.generateN0Ops(n0Ops, true, log) || !n2.generateN2Ops(n2Ops, false, log)) return false;
    const auto form = [&](const std::string& bbox, const std::string& resources) {
      return pdfParseText("<</Type/XObject/Subtype/Form/BBox" + bbox + "/Resources" + resources + ">>", log);
    };
    PdfObject background = form(inner, n0Resources);
    pdfSetEntry(background, "/Filter", pdfParseText("/FlateDecode", log));
    const uint32_t n0 = pending.addStream(std::move(background), deflated(n0Ops));
    PdfObject text = form(inner, "<</Font<</T1_0 " + std::to_string(fontRef.refNumber) + " " +
                                     std::to_string(fontRef.refGeneration) + " R>>/ProcSet[/PDF/Text]>>");
    pdfSetEntry(text, "/Filter", pdfParseText("/FlateDecode", log));
    const uint32_t n2Number = pending.addStream(std::move(text), deflated(n2Ops));
    const uint32_t frame =
        pending.addStream(form(outer, "<</XObject<</n0 " + std::to_string(n0) + " 0 R/n2 " +
                                          std::to_string(n2Number) + " 0 R>>>>"),
                          "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q\n");
    const uint32_t topForm =
        pending.addStream(form(outer, "<</XObject<</FRM " + std::to_string(frame) + " 0 R>>>>"), "/FRM Do");
    PdfObject appearance = pdfParseText("<<>>", log);
    pdfSetEntry(appearance, "/N", pdfReference(topForm));
    pdfSetEntry(field, "/AP", std::move(appearance));
  }

  if (pageCopy) pending.objects[pageNumber] = std::move(*pageCopy);
  pending.objects[fieldNumber] = std::move(field);
  return true;
}

}  // namespace quorvan
