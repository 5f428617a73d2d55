#include "mime/header_signed_body.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/content_type.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "mime/signed_bytes.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"

namespace quorvan {

bool signsWholeBody(const MimeHeader& header) {
  return header.hasField("DKIM-Signature") || header.hasField("DomainKey-Signature");
}

namespace {
thread_local size_t t_entitiesWritten = 0;
thread_local size_t t_signedWritten = 0;
thread_local const HeaderSignatureOverScope* t_innermost = nullptr;
thread_local const MimeHeader* t_headerWritten = nullptr;

bool listsName(std::string_view list, std::string_view name) {
  for (std::string_view rest = list;;) {
    const size_t end = rest.find(':');
    if (equalsIgnoreCase(rest.substr(0, end), name)) return true;
    if (end == std::string_view::npos) return false;
    rest = rest.substr(end + 1);
  }
}
}  // namespace

bool signsField(const MimeHeader& header, const MimeField& field) {
  const std::span<const MimeField> fields = header.fields();
  // The field as it stands in the header: the one itself, or where a copy of the header is being written,
  // its twin (same name and value) of the same rank among the twins, so that a field written twice is
  // judged where each copy stands; one found nowhere counts as below every signature.
  const auto twin = [&](const MimeField& each) {
    return each.name() == field.name() && each.value() == field.value();
  };
  auto at = std::ranges::find_if(fields, [&](const MimeField& each) { return &each == &field; });
  if (at == fields.end()) {
    size_t rank = 0;
    if (t_headerWritten) {
      const std::span<const MimeField> written = t_headerWritten->fields();
      const auto self = std::ranges::find_if(written, [&](const MimeField& each) { return &each == &field; });
      if (self != written.end()) rank = static_cast<size_t>(std::count_if(written.begin(), self, twin));
    }
    for (at = fields.begin(); at != fields.end(); ++at) {
      if (twin(*at) && rank-- == 0) break;
    }
  }
  // Past the field, a DomainKey signature without h= stands below it and covers it not: such a signature
  // covers the fields that follow it (and its own line, as it came).
  bool passed = false;
  for (auto each = fields.begin(); each != fields.end(); ++each) {
    const bool dkim = equalsIgnoreCase(each->name(), "DKIM-Signature");
    if (dkim || equalsIgnoreCase(each->name(), "DomainKey-Signature")) {
      const std::optional<std::string> listed = signed_bytes::dkimTag(each->value(), "h");
      if (listed ? listsName(*listed, field.name()) : !dkim && !passed) return true;
    }
    if (each == at) passed = true;
  }
  return false;
}

const MimeField* firstSignedField(const MimeHeader& header,
                                  const std::function<bool(const MimeField&)>& chosen) {
  // The lists of the signatures that have one cover their names wherever the fields stand; a DomainKey
  // signature without h= covers the fields below it.
  std::vector<std::string> lists;
  for (const MimeField& each : header.fields()) {
    if (!equalsIgnoreCase(each.name(), "DKIM-Signature") &&
        !equalsIgnoreCase(each.name(), "DomainKey-Signature"))
      continue;
    if (std::optional<std::string> listed = signed_bytes::dkimTag(each.value(), "h"))
      lists.push_back(std::move(*listed));
  }
  bool belowListlessDomainKey = false;
  for (const MimeField& each : header.fields()) {
    if (chosen(each) && (belowListlessDomainKey || std::ranges::any_of(lists, [&](const std::string& list) {
                           return listsName(list, each.name());
                         })))
      return &each;
    if (equalsIgnoreCase(each.name(), "DomainKey-Signature") && !signed_bytes::dkimTag(each.value(), "h"))
      belowListlessDomainKey = true;
  }
  return nullptr;
}

bool signableControlField(const MimeField& field) {
  return beginsWithIgnoreCase(field.name(), "QVX-") && !beginsWithIgnoreCase(field.name(), "qvx-imap-") &&
         field.isAsReceived();
}

const MimeField* signedControlField(const MimeHeader& header) {
  return firstSignedField(header, signableControlField);
}

HeaderFieldsWrittenScope::HeaderFieldsWrittenScope(const MimeHeader& header) : m_outer{t_headerWritten} {
  t_headerWritten = &header;
}

HeaderFieldsWrittenScope::~HeaderFieldsWrittenScope() {
  t_headerWritten = m_outer;
}

HeaderSignatureOverScope::HeaderSignatureOverScope(const MimeHeader& header)
    : m_header{header}, m_signs{signsWholeBody(header)}, m_outer{t_innermost} {
  ++t_entitiesWritten;
  if (m_signs) ++t_signedWritten;
  t_innermost = this;
}

HeaderSignatureOverScope::~HeaderSignatureOverScope() {
  --t_entitiesWritten;
  if (m_signs) --t_signedWritten;
  t_innermost = m_outer;
}

bool HeaderSignatureOverScope::signsFieldWritten(const MimeField& field) {
  if (!t_innermost) return false;
  if (t_signedWritten > (t_innermost->m_signs ? 1U : 0U)) return true;
  return t_innermost->m_signs && signsField(t_innermost->m_header, field);
}

bool HeaderSignatureOverScope::standsOver() {
  return t_entitiesWritten == 0 || t_signedWritten > 0;
}

bool HeaderSignatureOverScope::signedAround() {
  return t_signedWritten > 0;
}

std::string headerSignedBodyFields(const MimeHeader& header) {
  std::string fields;
  for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
    const std::optional<std::string_view> value = header.getMimeFieldUtf8(name);
    fields += value ? "+" : "-";
    fields += value.value_or("");
    fields += '\0';
  }
  return fields;
}

bool holdsContentFields(const MimeHeader& header, std::span<const MimeField> fields) {
  size_t at = 0;
  for (const MimeField& field : header.fields()) {
    if (!beginsWithIgnoreCase(field.name(), "Content-")) continue;
    if (at == fields.size() || field.name() != fields[at].name() || field.value() != fields[at].value())
      return false;
    ++at;
  }
  return at == fields.size();
}

namespace {
// The signatures (`SignatureShownOtherwise`, as bits) whose bytes the text being written shows otherwise.
thread_local uint8_t signedBodyShownOtherwise = 0;
// A kept body written in the text result shows its 8-bit text under no label whole only as UTF-8.
thread_local bool signedBodyAsUtf8 = false;
thread_local int unlabelledTextCodePage = codepage::kUtf8;

// How a text result can show `body` under the header of `mime`.
KeptBodyReading readingOf(std::string_view mime, std::string_view body) {
  LogNull quiet;
  if (!mimeSignedBodyAsText(mime, body, codepage::kUtf8, quiet)) return KeptBodyReading::NotWhole;
  // US-ASCII reads no 8-bit byte: a body that reads whole under it too holds no 8-bit text under no label.
  return mimeSignedBodyAsText(mime, body, codepage::kUsAscii, quiet) ? KeptBodyReading::Whole
                                                                     : KeptBodyReading::WholeAsUtf8;
}

// Notes for the text result being written how it can show a body kept under `which` signature: true where
// it can at all.
bool noted(SignatureShownOtherwise which, KeptBodyReading reading) {
  if (reading == KeptBodyReading::NotWhole) signedBodyShownOtherwise |= static_cast<uint8_t>(which);
  if (reading == KeptBodyReading::WholeAsUtf8) signedBodyAsUtf8 = true;
  return reading != KeptBodyReading::NotWhole;
}

// How a text result can show `kept` under the content fields written over it: each part's text read in the
// charset that its label names, text under none as UTF-8.
KeptBodyReading readsAsText(const MimeHeader& header, const DataBuffer& kept,
                            const std::vector<MimeField>* contentFields) {
  LogNull quiet;
  MimeHeader over{header};
  if (contentFields) over.replaceContentFieldsWith(*contentFields);
  // Data and wide text whose bytes hold a CR or LF alone go in base64 in a text result; a CR alone, which
  // its lines of CR LF would make a line end, is not shown as it came either.
  if (bodyHoldsDataWithLoneLineEnds(over, kept.text()) || signed_bytes::holdsLoneCr(kept.text()))
    return KeptBodyReading::NotWhole;
  const std::optional<std::string> fields = over.getMimeHeader({}, 0, quiet);
  if (!fields) return KeptBodyReading::NotWhole;
  // The text result's lines of CR LF, which the signature in the header reads so, would change the signed
  // content of a multipart/signed inside that holds a CR alone or an LF alone among lines of CR LF: its own
  // signature covers those bytes as they came.
  const std::string entity = *fields + "\r\n\r\n" + std::string{kept.text()};
  if (signed_bytes::signedContentChangedByCrLfLines(asBytes(entity))) return KeptBodyReading::NotWhole;
  return readingOf(*fields + "\r\n\r\n", kept.text());
}

// Whether 7-bit bytes may be, or label, text in UTF-16 or UTF-32: such text of ASCII characters holds a NUL
// in each, and a charset that names it may stand over bytes that hold none.
bool mayBeWideText(std::string_view text) {
  return containsChar(text, '\0') || mayNameWideCharset(text);
}

// Whether a text result shows `text` whole without reading it: 7-bit bytes that are no wide text.
bool shownAsItIs(std::string_view text) {
  return is7bit(text) && !mayBeWideText(text);
}
}  // namespace

KeptBodyReading KeptBodyAsText::reads(const std::function<KeptBodyReading()>& find) const {
  const int8_t found = m_found.load(std::memory_order_relaxed);
  if (found != kUnknown) return static_cast<KeptBodyReading>(found);
  const KeptBodyReading reads = find();
  m_found.store(static_cast<int8_t>(reads), std::memory_order_relaxed);
  return reads;
}

bool signedContentReadsAsText(std::string_view content, bool linesMadeCrLf) {
  if (shownAsItIs(content) && !hasBareCrOrLf(content)) return true;
  // Data and wide text whose bytes hold a CR or LF alone go with CR LF line ends in a text result, as they do
  // under a signature in the header; where the text result ends every line in CR LF, so does a CR or LF
  // alone among lines of CR LF, which the signature covers as it came.
  if (linesMadeCrLf ? changedByCrLfLines(content, false) : holdsDataWithLoneLineEnds(content))
    return noted(SignatureShownOtherwise::MultipartSigned, KeptBodyReading::NotWhole);
  return noted(SignatureShownOtherwise::MultipartSigned,
               readingOf(content, content.substr(mimeBodyStart(content))));
}

bool headerSignedBodyStands(const MimeHeader& header, const DataBuffer& kept, bool fieldsStand,
                            bool textResult, const std::function<bool()>& treeStands,
                            const KeptBodyAsText& asText, const std::vector<MimeField>* contentFields) {
  if (kept.empty() || !fieldsStand || !signsWholeBody(header)) return false;
  const auto labelsShownAsTheyAre = [&] {
    if (!shownAsItIs(header.getMimeFieldUtf8("Content-Type").value_or(""))) return false;
    return !contentFields || std::ranges::all_of(*contentFields, [](const MimeField& field) {
      return shownAsItIs(field.value());
    });
  };
  // 7-bit bytes are read too where they hold a CR or LF alone, which data or wide text may hold.
  if (textResult && (!(shownAsItIs(kept.text()) && labelsShownAsTheyAre()) || hasBareCrOrLf(kept.text()))) {
    if (!treeStands()) return false;
    // The content fields stand as they came (`fieldsStand`): the answer for the body holds while it does.
    return noted(SignatureShownOtherwise::InHeader,
                 asText.reads([&] { return readsAsText(header, kept, contentFields); }));
  }
  return treeStands();
}

namespace {
thread_local bool t_carriedLinesAsTheyCame = false;
}  // namespace

CarriedLinesAsTheyCameScope::CarriedLinesAsTheyCameScope() : m_outer{t_carriedLinesAsTheyCame} {
  t_carriedLinesAsTheyCame = true;
}

CarriedLinesAsTheyCameScope::~CarriedLinesAsTheyCameScope() {
  t_carriedLinesAsTheyCame = m_outer;
}

bool CarriedLinesAsTheyCameScope::active() {
  return t_carriedLinesAsTheyCame;
}

SignedBodyTextScope::SignedBodyTextScope()
    : m_outer{signedBodyShownOtherwise},
      m_outerAsUtf8{signedBodyAsUtf8},
      m_outerCodePage{unlabelledTextCodePage} {
  signedBodyShownOtherwise = 0;
  signedBodyAsUtf8 = false;
  unlabelledTextCodePage = codepage::kUtf8;
}

SignedBodyTextScope::~SignedBodyTextScope() {
  signedBodyShownOtherwise |= m_outer;
  signedBodyAsUtf8 = signedBodyAsUtf8 || m_outerAsUtf8;
  unlabelledTextCodePage = m_outerCodePage;
}

void SignedBodyTextScope::readsUnlabelledTextIn(int codePage) {
  unlabelledTextCodePage = codePage;
}

void SignedBodyTextScope::showsSignedOtherwise(SignatureShownOtherwise which) {
  signedBodyShownOtherwise |= static_cast<uint8_t>(which);
}

bool SignedBodyTextScope::refused(LogBase& log) const {
  if (signedBodyShownOtherwise == 0) {
    if (!signedBodyAsUtf8 || unlabelledTextCodePage == codepage::kUtf8 ||
        unlabelledTextCodePage == codepage::kNone)
      return false;
    log.logError(
        "A body kept as it came under a signature holds 8-bit text under no charset, which this text result "
        "reads in the charset of the message, not as the UTF-8 that a reader of the text gives back, so the "
        "signature would not cover what it shows: the byte results give it as signed.");
    log.logData("charset", CharsetNaming::codePageToCharset(unlabelledTextCodePage));
    return true;
  }
  // What is wrong is said of each signature that the text would not show as signed.
  constexpr std::string_view kWhy =
      " holds 8-bit bytes that are not text in the charset that the text result reads them in, text in "
      "UTF-16 or UTF-32 or data that holds a CR or LF alone in no transfer encoding, which a text result "
      "puts in base64, or a CR alone, or an LF alone among lines that end in CR LF, which the lines of CR LF "
      "of a text result change, so the signature would not cover what it shows: the byte results give it as "
      "signed.";
  if (signedBodyShownOtherwise & static_cast<uint8_t>(SignatureShownOtherwise::InHeader))
    log.logError(std::string{"A body kept as it came under a signature in the header"} + std::string{kWhy});
  if (signedBodyShownOtherwise & static_cast<uint8_t>(SignatureShownOtherwise::MultipartSigned))
    log.logError(std::string{"The signed content of a multipart/signed"} + std::string{kWhy});
  return true;
}

bool linesEndInCrLf(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos;
}

std::string withCrlf(std::string_view text) {
  std::string lines{text};
  toCRLF(lines);
  return lines;
}

namespace {

bool holdsDataWithLoneLineEnds(MimeMessage2& entity, size_t depth) {
  bool found = false;
  walkEntities(entity, [&](MimeMessage2& part, size_t level, bool carries) {
    if (part.getNumParts() != 0) return true;
    const std::string_view encoding = part.getTransferEncoding();
    // Text is held in UTF-8 once read; the bytes that came are kept beside it.
    const std::string_view body =
        part.getReceivedBody().empty() ? part.getBodyDb().text() : part.getReceivedBody().text();
    if (carries) {
      const size_t inner = carriedMessageDepth(depth, level);
      if (nestedTooDeep(inner) || equalsIgnoreCase(encoding, "base64") ||
          equalsIgnoreCase(encoding, "quoted-printable"))
        return true;
      MimeMessage2 carried;
      LogNull quiet;
      found = carried.loadMimeDb(part.getBodyDb().view(), quiet) && holdsDataWithLoneLineEnds(carried, inner);
    } else {
      const std::string_view type = part.header().getMimeFieldUtf8("Content-Type").value_or("");
      found = hasBareCrOrLf(body) &&
              (holdsWideText(type, encoding, body) || holdsDataNotLines(type, encoding, body));
    }
    return !found;
  });
  return found;
}

}  // namespace

bool holdsDataWithLoneLineEnds(std::string_view entity) {
  if (!hasBareCrOrLf(entity)) return false;
  MimeMessage2 parsed;
  LogNull quiet;
  return parsed.loadMimeDb(asBytes(entity), quiet) && holdsDataWithLoneLineEnds(parsed, 0);
}

bool changedByCrLfLines(std::string_view entity, bool lfEndsLines) {
  if (!hasBareCrOrLf(entity)) return false;
  // Past that, a text that holds no CR alone holds an LF alone.
  return signed_bytes::holdsLoneCr(entity) || (!lfEndsLines && linesEndInCrLf(entity)) ||
         holdsDataWithLoneLineEnds(entity);
}

std::string signedEntityAsWritten(std::string_view entity, bool textResult) {
  if (!textResult && (linesEndInCrLf(entity) || holdsDataWithLoneLineEnds(entity)))
    return std::string{entity};
  return withCrlf(entity);
}

bool bodyHoldsDataWithLoneLineEnds(const MimeHeader& header, std::string_view body) {
  if (!hasBareCrOrLf(body)) return false;
  // Only the content fields say how the body is read.
  std::string entity;
  for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
    if (const std::optional<std::string_view> value = header.getMimeFieldUtf8(name))
      entity.append(name).append(": ").append(*value).append("\r\n");
  }
  entity.append("\r\n").append(body);
  return holdsDataWithLoneLineEnds(entity);
}

std::string_view signedBodyAsWritten(const MimeHeader& header, std::string_view body, bool textResult,
                                     std::string& made) {
  // A CR alone is no line end to a verifier: completed to CR LF it would change what was signed.
  if (!textResult && (linesEndInCrLf(body) || signed_bytes::holdsLoneCr(body) ||
                      bodyHoldsDataWithLoneLineEnds(header, body)))
    return body;
  made = withCrlf(body);
  return made;
}

}  // namespace quorvan
