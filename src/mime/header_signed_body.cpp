#include "mime/header_signed_body.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/content_type.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "text/convert/code_page.h"

namespace quorvan {

bool signsWholeBody(const MimeHeader& header) {
  return header.hasField("DKIM-Signature") || header.hasField("DomainKey-Signature");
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
thread_local bool signedBodyShownOtherwise = false;

// Whether a text result can show `kept`, under the content fields written over it, whole: each part's text
// read in the charset that its label names, text under none in `fallback`.
bool readsAsText(const MimeHeader& header, const DataBuffer& kept, int fallback,
                 const std::vector<MimeField>* contentFields) {
  LogNull quiet;
  MimeHeader over{header};
  if (contentFields) over.replaceContentFieldsWith(*contentFields);
  // Data and wide text whose bytes hold a CR or LF alone go in base64 in a text result.
  if (bodyHoldsDataWithLoneLineEnds(over, kept.text())) return false;
  const std::optional<std::string> fields = over.getMimeHeader({}, 0, quiet);
  if (!fields) return false;
  return mimeSignedBodyAsText(*fields + "\r\n\r\n", kept.text(), fallback, quiet).has_value();
}
}  // namespace

bool KeptBodyAsText::reads(const std::function<bool()>& find) const {
  const int8_t found = m_found.load(std::memory_order_relaxed);
  if (found != kUnknown) return found != 0;
  const bool reads = find();
  m_found.store(reads ? 1 : 0, std::memory_order_relaxed);
  return reads;
}

bool headerSignedBodyStands(const MimeHeader& header, const DataBuffer& kept, bool fieldsStand,
                            bool textResult, const std::function<bool()>& treeStands, int textFallback,
                            const KeptBodyAsText& asText, const std::vector<MimeField>* contentFields) {
  if (kept.empty() || !fieldsStand || !signsWholeBody(header)) return false;
  // A NUL in 7-bit bytes is data, which a text result puts in base64, and so is data that holds a CR or LF
  // alone.
  if (textResult && (!is7bit(kept.text()) || containsChar(kept.text(), '\0') || hasBareCrOrLf(kept.text()))) {
    if (!treeStands()) return false;
    // The content fields stand as they came (`fieldsStand`): the answer for the body holds while it does.
    if (asText.reads([&] { return readsAsText(header, kept, textFallback, contentFields); })) return true;
    signedBodyShownOtherwise = true;
    return false;
  }
  return treeStands();
}

SignedBodyTextScope::SignedBodyTextScope() : m_outer{signedBodyShownOtherwise} {
  signedBodyShownOtherwise = false;
}

SignedBodyTextScope::~SignedBodyTextScope() {
  signedBodyShownOtherwise = signedBodyShownOtherwise || m_outer;
}

void SignedBodyTextScope::showsSignedOtherwise() {
  signedBodyShownOtherwise = true;
}

bool SignedBodyTextScope::refused(LogBase& log) const {
  if (!signedBodyShownOtherwise) return false;
  log.logError(
      "A body kept as it came under a signature in the header holds 8-bit bytes that are not text in the "
      "charset that the text result reads them in, or data in 8-bit bytes or holding a NUL or text in UTF-16 "
      "or UTF-32 in no "
      "transfer encoding, which a text result puts in base64, so the signature would not cover what it "
      "shows: the byte results give it as signed.");
  return true;
}

bool linesEndInCrLf(std::string_view text) {
  const size_t lineEnd = text.find('\n');
  return lineEnd != std::string_view::npos && lineEnd > 0 && text[lineEnd - 1] == '\r';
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

std::string signedBodyAsWritten(const MimeHeader& header, std::string_view body, bool textResult) {
  if (!textResult && (linesEndInCrLf(body) || bodyHoldsDataWithLoneLineEnds(header, body)))
    return std::string{body};
  return withCrlf(body);
}

}  // namespace quorvan
