// Signatures over the bytes of carried messages: what a signature covers, what a writing or a transport
// would change in it, and carried messages written again with their signed bytes kept as they came.

#include <algorithm>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "mime/signed_bytes.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

using namespace codepage;
using namespace signed_bytes;

bool carriesMessage(const MimeMessage2& part, const MimeMessage2* parent) {
  if (part.getNumParts() != 0) return false;
  const std::string& type = part.getContentType();
  if (isMessageMediaType(type)) return true;
  return type.empty() && parent && equalsIgnoreCase(parent->getContentType(), "multipart/digest");
}

void walkEntities(MimeMessage2& message,
                  const std::function<bool(MimeMessage2& part, size_t level, bool carries)>& visit) {
  const std::function<bool(MimeMessage2&, const MimeMessage2*, size_t)> walk =
      [&](MimeMessage2& part, const MimeMessage2* parent, size_t level) {
        if (!visit(part, level, carriesMessage(part, parent))) return false;
        for (size_t i = 0; i < part.getNumParts(); ++i) {
          if (!walk(*part.getPart(i), &part, level + 1)) return false;
        }
        return true;
      };
  (void)walk(message, nullptr, 0);
}

namespace signed_bytes {

bool hasNul(const DataBuffer& body) {
  return std::ranges::find(body, uint8_t{0}) != body.end();
}

bool isDataInTextResult(std::string_view type, std::string_view encoding) {
  return !readsAsText(type) && !isMessageMediaType(type) && !isMultipartMediaType(lowercaseMediaType(type)) &&
         !equalsIgnoreCase(encoding, "base64") && !equalsIgnoreCase(encoding, "quoted-printable");
}

bool carriesAnyByte(std::string_view transferEncoding) {
  return equalsIgnoreCase(transferEncoding, "base64") ||
         equalsIgnoreCase(transferEncoding, "quoted-printable");
}

}  // namespace signed_bytes

namespace {

// Whether a DKIM or DomainKey signature in the message's header covers the whole of it.
bool signedInHeader(const MimeMessage2& message, LogBase& log) {
  return message.getHeaderFieldUtf8("DKIM-Signature", log).has_value() ||
         message.getHeaderFieldUtf8("DomainKey-Signature", log).has_value();
}

// Whether a carried message holds a signature over its bytes, which a rewriting would break: a DKIM or
// DomainKey signature in its header, or a signed part.
bool carriesSignature(const MimeMessage2& message, LogBase& log) {
  return signedInHeader(message, log) || message.containsSignedParts(log);
}

}  // namespace

// The value of tag `name` in a DKIM-Signature field, its folding whitespace taken out (RFC 6376,
// section 3.2).
std::optional<std::string> signed_bytes::dkimTag(std::string_view value, std::string_view name) {
  constexpr std::string_view kSpace = " \t\r\n";
  for (std::string_view rest = value; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view tag = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // The tag's name and its '=', whitespace skipped; only then is its value gathered.
    size_t at = 0;
    bool named = true;
    for (const char wanted : std::string{name} + '=') {
      at = tag.find_first_not_of(kSpace, at);
      if (at == std::string_view::npos || tag[at] != wanted) {
        named = false;
        break;
      }
      ++at;
    }
    if (!named) continue;
    std::string found;
    found.reserve(tag.size() - at);
    while (at < tag.size()) {
      const size_t space = std::min(tag.find_first_of(kSpace, at), tag.size());
      found.append(tag.substr(at, space - at));
      at = space + 1;
    }
    return found;
  }
  return std::nullopt;
}

bool signed_bytes::countsNoBody(std::string_view value) {
  const std::optional<std::string> length = dkimTag(value, "l");
  return length && !length->empty() && length->find_first_not_of('0') == std::string::npos;
}

namespace {

// Whether a DKIM-Signature field's h= tag lists the Content-Transfer-Encoding field, which a transfer
// encoding written again changes, present or not. A field whose list cannot be read is taken to list it.
bool signsTransferEncoding(std::string_view value) {
  const std::optional<std::string> fields = dkimTag(value, "h");
  if (!fields) return true;
  for (std::string_view rest = *fields;;) {
    const size_t end = rest.find(':');
    if (equalsIgnoreCase(rest.substr(0, end), "content-transfer-encoding")) return true;
    if (end == std::string_view::npos) return false;
    rest = rest.substr(end + 1);
  }
}

// Whether a signature in the message's own header covers its body. Signatures are not verified here, so a
// field that is present counts, but a DKIM-Signature that plainly counts no byte of the body (l=0) does not,
// unless the message is a single part whose Content-Transfer-Encoding field it signs: a writing of that body
// in another transfer encoding changes the field. Only the parts of a multipart body go free under it.
bool bodySignedInHeader(const MimeMessage2& message, LogBase& log) {
  if (message.getHeaderFieldUtf8("DomainKey-Signature", log).has_value()) return true;
  for (size_t i = 0; i < message.getNumHeaderFields(); ++i) {
    if (!equalsIgnoreCase(message.getHeaderFieldName(i).value_or(""), "DKIM-Signature")) continue;
    const std::string value = message.getHeaderFieldValue(i, false, log).value_or("");
    if (!countsNoBody(value) || (message.getNumParts() == 0 && signsTransferEncoding(value))) return true;
  }
  return false;
}

// The entities of `part` whose bytes a signature covers, `covered` saying whether one around it does: all
// of them under a signature in the header of a carried message, the signed content of a multipart/signed
// (the whole of one whose signed part was not found) and the body of opaque signed data. `contents`, where
// given, takes the signed content of each multipart/signed that no signature around it covers (the
// multipart/signed itself where its signed part was not found), which a text result must show as it came.
void collectSigned(const MimeMessage2& part, bool covered, std::unordered_set<const MimeMessage2*>& out,
                   LogBase& log, std::vector<const MimeMessage2*>* contents = nullptr) {
  if (covered || part.isSignedData(log) || (part.isMultipartSigned() && part.getNumParts() == 0))
    out.insert(&part);
  const bool signedPartFound = part.getNumParts() != 0 && !part.getPart(0)->getSignedContentDb().empty();
  if (contents && !covered && part.isMultipartSigned())
    contents->push_back(signedPartFound ? part.getPart(0) : &part);
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    const bool under = covered || (part.isMultipartSigned() && (i == 0 || !signedPartFound));
    collectSigned(*part.getPart(i), under, out, log, contents);
  }
}

// The signature in a carried message, `text` as it came, whose signed bytes a text result cannot show as
// they came (`carriedMessageShownAsSigned`), if any. One in the message's header covers the whole of it; a
// multipart/signed covers its signed content (`contents`, of `collectSigned`), which goes as it came while
// the rest is written as any unsigned part is. Opaque signed-data holds its signed bytes inside its body,
// which any transfer encoding gives back.
SignatureShownOtherwise signatureShownOtherwise(const MimeMessage2& parsed, std::string_view text,
                                                std::span<const MimeMessage2* const> contents, LogBase& log) {
  if (signedInHeader(parsed, log))
    return carriedMessageShownAsSigned(text, true) ? SignatureShownOtherwise::None
                                                   : SignatureShownOtherwise::InHeader;
  for (const MimeMessage2* content : contents) {
    const DataBuffer& bytes = content->getSignedContentDb();
    if (!carriedMessageShownAsSigned(bytes.empty() ? text : bytes.text(), false))
      return SignatureShownOtherwise::MultipartSigned;
  }
  return SignatureShownOtherwise::None;
}

constexpr std::string_view kBytesNotLinesUnfit =
    "data or text in UTF-16 or UTF-32 outside a transfer encoding";

}  // namespace

namespace signed_bytes {

bool signsItsBody(const MimeMessage2& message, LogBase& log) {
  // Most entities name no signature field. The names are read straight from the fields: lookups by name
  // would count toward an index of the header, which every entity that the loader reads would then keep.
  const bool named = std::ranges::any_of(message.header().fields(), [](const MimeField& field) {
    return equalsIgnoreCase(field.name(), "DKIM-Signature") ||
           equalsIgnoreCase(field.name(), "DomainKey-Signature");
  });
  return named && bodySignedInHeader(message, log);
}

}  // namespace signed_bytes

namespace signed_bytes {

std::optional<std::string> rewriteBinaryParts(ByteView message, std::optional<size_t> depth, bool* tooDeep,
                                              bool covered) {
  // Only a part that came binary, or text whose label the charset table reads as UTF-16 or UTF-32, is
  // written again, and in a text result data in any transfer encoding of lines too. The parts are read to
  // tell: a label may name such a charset in many spellings (utf16, UTF_32BE, an RFC 2231 value), which no
  // search of the bytes for words would all find.
  if (depth && nestedTooDeep(*depth)) {
    if (tooDeep) *tooDeep = true;
    return std::nullopt;
  }
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) {
    if (tooDeep) *tooDeep = true;
    return std::nullopt;
  }
  // A carried message read again here lies under a signature in the header of an entity around it in the
  // tree being written just as the one it was read from does: its bytes and header fields go as they came.
  covered = covered || (depth && HeaderSignatureOverScope::signedAround());
  if (covered) parsed.markUnderSignature();
  // Data holding a NUL goes base64, but not where a signature covers it: signed bytes go as they came, to
  // every writer. The header of the entity that is written is its writer's, whose signature in it does not
  // stand over the new one.
  std::unordered_set<const MimeMessage2*> signedParts;
  std::vector<const MimeMessage2*> signedContents;
  collectSigned(parsed, covered || (depth && bodySignedInHeader(parsed, quiet)), signedParts, quiet,
                &signedContents);
  // A text result shows what a signature in a carried message covers as it came, where a reader of the text
  // gives back the bytes that were signed (`signatureShownOtherwise`); where none would, the text result is
  // refused. The byte writers keep such bytes too. A message signed in its own header goes whole, but for
  // data outside a body that the signature covers that holds a NUL, or an 8-bit byte, which still goes
  // base64 as in any unsigned part; beside the signed content of a multipart/signed the parts are written as
  // any unsigned part is.
  const bool headerSigned = depth && signedInHeader(parsed, quiet);
  const bool textResult = depth && TextResultScope::active() && (headerSigned || !signedContents.empty());
  bool dataBeside = false;
  if (textResult && headerSigned && !bodySignedInHeader(parsed, quiet)) {
    walkEntities(parsed, [&](MimeMessage2& part, size_t, bool carries) {
      const std::string type = part.getContentType();
      const std::string& encoding = part.getTransferEncoding();
      const std::string_view body = part.getBodyDb().text();
      dataBeside = part.getNumParts() == 0 && !carries && !signedParts.contains(&part) &&
                   ((holdsDataNotLines(type, encoding, body) && !beginsWithIgnoreCase(type, "message/") &&
                     hasNul(part.getBodyDb())) ||
                    (isDataInTextResult(type, encoding) && !is7bit(body)));
      return !dataBeside;
    });
  }
  // Under a signature that counts none of the body, such data goes base64, so the message is judged as it is
  // shown, not as it came.
  const auto noteShown = [&](std::string_view shownText) {
    SignatureShownOtherwise shown = signatureShownOtherwise(parsed, shownText, signedContents, quiet);
    // Lines of CR LF, which the signature in the header reads so, would change the signed content of a
    // multipart/signed inside that holds a CR alone or an LF alone among them; a text result that gives the
    // message's lines as they came changes none.
    if (shown == SignatureShownOtherwise::None && headerSigned && !CarriedLinesAsTheyCameScope::active() &&
        signedContentChangedByCrLfLines(asBytes(shownText), *depth))
      shown = SignatureShownOtherwise::InHeader;
    if (shown != SignatureShownOtherwise::None) SignedBodyTextScope::showsSignedOtherwise(shown);
  };
  if (textResult && !(headerSigned && dataBeside)) {
    noteShown(asText(message));
    if (headerSigned) return std::nullopt;
  }
  bool changed = false;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    if (part.getNumParts() != 0) return true;
    const std::string type = part.getContentType();
    const bool signedHere = signedParts.contains(&part);
    if (textResult && signedHere) return true;
    if (carries) {
      const size_t inner = depth ? carriedMessageDepth(*depth, level) : 0;
      if (auto rewritten = rewriteBinaryParts(part.getBodyDb().view(), inner, tooDeep, signedHere)) {
        part.setBodyBytes(asBytes(*rewritten));
        changed = true;
      }
    } else if ((holdsDataNotLines(type, part.getTransferEncoding(), part.getBodyDb().text()) &&
                !beginsWithIgnoreCase(type, "message/") &&
                (hasBareCrOrLf(part.getBodyDb().text()) || (!signedHere && hasNul(part.getBodyDb())))) ||
               (TextResultScope::active() && isDataInTextResult(type, part.getTransferEncoding()) &&
                !is7bit(part.getBodyDb().text()))) {
      part.setTransferEncoding("base64", quiet);
      changed = true;
    } else if ((beginsWithIgnoreCase(type, "text/") && codepage::isWide(part.getCodePage()) &&
                !equalsIgnoreCase(part.getTransferEncoding(), "base64") &&
                !equalsIgnoreCase(part.getTransferEncoding(), "quoted-printable")) ||
               holdsWideText(part.header().getMimeFieldUtf8("Content-Type").value_or(""),
                             part.getTransferEncoding(), part.getBodyDb().text()) ||
               (readsAsText(type) && !carriesAnyByte(part.getTransferEncoding()) &&
                hasNul(part.getBodyDb()))) {
      // Text in UTF-16 or UTF-32 goes quoted-printable, its bytes as they are, as at the top level: its
      // line ends are characters, not lines of bytes, and its NULs go over no transport. So does other text
      // that holds a NUL, as the top level writes it, text/plain for want of a type among it.
      part.setTransferEncoding("quoted-printable", quiet);
      changed = true;
    }
    return true;
  });
  if (!changed) {
    if (textResult && headerSigned) noteShown(asText(message));
    return std::nullopt;
  }
  // A text result that would change bytes which a signature around the message covers is refused, as one
  // that cannot show a body kept under it is; the byte results keep them.
  if (covered && TextResultScope::active())
    SignedBodyTextScope::showsSignedOtherwise(SignatureShownOtherwise::InHeader);
  std::optional<std::string> rewritten = parsed.getMimeTextSb(false, quiet);
  if (textResult && headerSigned && rewritten) noteShown(*rewritten);
  return rewritten;
}

bool holdsLoneCr(std::string_view text) {
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  }
  return false;
}

std::optional<std::string_view> unfitIn(std::string_view text, const Unfit& unfit, bool lfEndsLines,
                                        std::optional<bool> bytesNotLines) {
  if (unfit.nul && containsChar(text, '\0')) return "a NUL";
  if (bytesNotLines ? *bytesNotLines && hasBareCrOrLf(text) : holdsDataWithLoneLineEnds(text))
    return kBytesNotLinesUnfit;
  if (lfEndsLines ? holdsLoneCr(text) : hasBareCrOrLf(text))
    return lfEndsLines ? "a CR alone" : "a CR or LF alone";
  if (unfit.length && holdsOverlongLine(asBytes(text))) return "a line longer than 998 bytes";
  if (unfit.eightBit && !is7bit(text)) return "a byte above 0x7F";
  return std::nullopt;
}

std::optional<std::string_view> carriesSignatureAtAnyDepth(ByteView message, size_t depth, const Unfit& unfit,
                                                           bool headerOnly) {
  const std::string_view text = asText(message);
  // Data and wide text hold a CR or LF alone wherever they are unfit, which this finds without reading parts.
  const std::optional<std::string_view> why = unfitIn(text, unfit, false, false);
  if (!why || nestedTooDeep(depth)) return std::nullopt;
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) return std::nullopt;
  if (bodySignedInHeader(parsed, quiet)) {
    if (std::optional<std::string_view> under = unfitIn(text, unfit, true)) return under;
  }
  std::optional<std::string_view> found;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    // The first part of a multipart/signed holds its signed bytes; one whose signed part was not found is
    // judged whole.
    if (headerOnly) {
      if (carries && part.getNumParts() == 0 && !carriesAnyByte(part.getTransferEncoding()))
        found = carriesSignatureAtAnyDepth(part.getBodyDb().view(), carriedMessageDepth(depth, level), unfit,
                                           true);
    } else if (!part.getSignedContentDb().empty())
      found = unfitIn(part.getSignedContentDb().text(), unfit);
    else if (part.isMultipartSigned() &&
             (part.getNumParts() == 0 || part.getPart(0)->getSignedContentDb().empty()))
      found = why;
    else if (part.isSignedData(quiet)) {
      // The signed bytes of opaque signed-data are inside its body: in base64 or quoted-printable, text that
      // any line end carries, they hold nothing to judge; a body as it came is judged alone.
      if (!carriesAnyByte(part.getTransferEncoding()))
        found = unfitIn(part.getBodyDb().text(), unfit, false, false);
    } else if (carries && part.getNumParts() == 0 && !carriesAnyByte(part.getTransferEncoding()))
      found = carriesSignatureAtAnyDepth(part.getBodyDb().view(), carriedMessageDepth(depth, level), unfit);
    return !found;
  });
  return found;
}

}  // namespace signed_bytes

std::optional<std::string_view> signedBytesUnfitForLines(ByteView message, LineLimit limit, size_t depth) {
  const bool limited = limit == LineLimit::Smtp;
  // A CR alone, whatever the line ends, or an LF alone among lines that end in CR LF, which a transport of
  // lines gives back otherwise (lines that all end in LF every verifier reads as lines of CR LF, but a CR
  // alone among them becomes a line end too); a line longer than SMTP DATA carries.
  const auto unfitHere = [&](std::string_view bytes, bool lfEndsLines) -> std::optional<std::string_view> {
    // Data or text in UTF-16 or UTF-32 that holds such a byte changes under the CR LF line ends of DATA,
    // whatever line ends the rest has.
    if (holdsDataWithLoneLineEnds(bytes)) return kBytesNotLinesUnfit;
    if (holdsLoneCr(bytes) || (!lfEndsLines && linesEndInCrLf(bytes) && hasBareCrOrLf(bytes)))
      return lfEndsLines ? "a CR alone" : "a CR or LF alone";
    if (limited && holdsOverlongLine(asBytes(bytes))) return "a line longer than 998 bytes";
    return std::nullopt;
  };
  if ((!hasBareCrOrLf(asText(message)) && !(limited && holdsOverlongLine(message))) || nestedTooDeep(depth))
    return std::nullopt;
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) return std::nullopt;
  // A DKIM or DomainKey signature covers the whole of a message, at the top as in an attached one.
  if (signedInHeader(parsed, quiet)) {
    if (const std::optional<std::string_view> why = unfitHere(asText(message), true)) return why;
  }
  std::optional<std::string_view> found;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    found = unfitHere(part.getSignedContentDb().text(), false);
    if (!found && carries && part.getNumParts() == 0)
      found = signedBytesUnfitForLines(part.getBodyDb().view(), limit, carriedMessageDepth(depth, level));
    return !found;
  });
  return found;
}

namespace signed_bytes {

std::optional<std::string> rewriteUnlabelledText(ByteView message, size_t depth, bool* tooDeep) {
  if (is7bit(asText(message))) return std::nullopt;
  if (nestedTooDeep(depth)) {
    *tooDeep = true;
    return std::nullopt;
  }
  MimeMessage2 parsed;
  LogNull quiet;
  // Bytes that cannot be read as a message are kept as they came.
  if (!parsed.loadMimeDb(message, quiet, tooDeep)) return std::nullopt;
  if (carriesSignature(parsed, quiet)) return std::nullopt;
  bool changed = false;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    if (part.getNumParts() != 0) return true;
    if (carries) {
      if (equalsIgnoreCase(part.getTransferEncoding(), "base64") ||
          equalsIgnoreCase(part.getTransferEncoding(), "quoted-printable"))
        return true;
      if (auto rewritten =
              rewriteUnlabelledText(part.getBodyDb().view(), carriedMessageDepth(depth, level), tooDeep)) {
        part.setBodyBytes(asBytes(*rewritten));
        changed = true;
      }
      return !*tooDeep;
    }
    const std::string& encoding = part.getTransferEncoding();
    if (!part.header().getMimeFieldUtf8("Content-Type").value_or("").empty() ||
        equalsIgnoreCase(part.getDisposition(), "attachment") || equalsIgnoreCase(encoding, "base64") ||
        equalsIgnoreCase(encoding, "quoted-printable"))
      return true;
    const DataBuffer bytes = part.getBodyBytesAsWritten();
    if (is7bit(bytes.text()) || hasNul(bytes)) return true;
    // The text and its label as the top level gives them; the bytes go back where the label reads them.
    _qvCharset charset;
    charset.setByCodePage(Email2::labelOfUnlabelledBytes(bytes.view()));
    if (!part.setContentType("text/plain", false, quiet)) return true;
    part.setCharsetFrom(charset, quiet);
    part.keepFormatAsReceived(quiet);
    part.setBodyReadFrom(bytes.view(), Email2::textOfUnlabelledBytes(bytes.view()),
                         conformsTo(kUtf8, bytes.view()) ? kUtf8 : kLatin1);
    // Under 8bit or binary the bytes are lines of text, as under the same label at the top: they keep it.
    if (!equalsIgnoreCase(encoding, "8bit") && !equalsIgnoreCase(encoding, "binary"))
      part.setTransferEncoding("quoted-printable", quiet);
    changed = true;
    return true;
  });
  if (*tooDeep || !changed) return std::nullopt;
  // The rest of the message goes as it came, its header fields too, in a text result as well.
  const TextResultScope asCame{false};
  return parsed.getMimeTextSb(false, quiet);
}

}  // namespace signed_bytes

std::optional<std::string> binaryPartsAsBase64(ByteView message, size_t depth, bool* tooDeep) {
  return rewriteBinaryParts(message, depth, tooDeep);
}

SignatureShownOtherwise carriedSignatureShownOtherwise(ByteView message, size_t depth) {
  const std::string_view text = asText(message);
  if ((is7bit(text) && !containsChar(text, '\0')) || nestedTooDeep(depth))
    return SignatureShownOtherwise::None;
  // A message that names no signature field and no signed type holds none: most are not read again.
  if (!containsSubstringNoCase(text, "signature") && !containsSubstringNoCase(text, "signed"))
    return SignatureShownOtherwise::None;
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) return SignatureShownOtherwise::None;
  std::unordered_set<const MimeMessage2*> signedParts;
  std::vector<const MimeMessage2*> signedContents;
  collectSigned(parsed, false, signedParts, quiet, &signedContents);
  if (signedInHeader(parsed, quiet) || !signedContents.empty())
    return signatureShownOtherwise(parsed, text, signedContents, quiet);
  SignatureShownOtherwise shown = SignatureShownOtherwise::None;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    if (carries && part.getNumParts() == 0 && !carriesAnyByte(part.getTransferEncoding()))
      shown = carriedSignatureShownOtherwise(part.getBodyDb().view(), carriedMessageDepth(depth, level));
    return shown == SignatureShownOtherwise::None;
  });
  return shown;
}

namespace signed_bytes {

bool signedContentChangedByCrLfLines(ByteView message, size_t depth) {
  const std::string_view text = asText(message);
  if (!hasBareCrOrLf(text) || nestedTooDeep(depth) || !containsSubstringNoCase(text, "signed")) return false;
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) return false;
  std::unordered_set<const MimeMessage2*> signedParts;
  std::vector<const MimeMessage2*> contents;
  collectSigned(parsed, false, signedParts, quiet, &contents);
  // A signed content is read by its verifiers with no line end but CR LF: it goes unchanged only where it
  // holds no CR alone and no LF alone among lines of CR LF.
  if (std::ranges::any_of(contents, [](const MimeMessage2* content) {
        const DataBuffer& bytes = content->getSignedContentDb();
        return !bytes.empty() && changedByCrLfLines(bytes.text(), false);
      }))
    return true;
  bool changed = false;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    if (carries && !carriesAnyByte(part.getTransferEncoding()))
      changed = signedContentChangedByCrLfLines(part.getBodyDb().view(), carriedMessageDepth(depth, level));
    return !changed;
  });
  return changed;
}

}  // namespace signed_bytes

bool carriedBoundariesFitXml(ByteView message, LogBase& log, size_t depth) {
  const std::string_view text = asText(message);
  if (nestedTooDeep(depth) || !containsSubstringNoCase(text, "boundary")) return true;
  MimeMessage2 parsed;
  LogNull quiet;
  if (!parsed.loadMimeDb(message, quiet)) return true;
  bool fits = true;
  walkEntities(parsed, [&](MimeMessage2& part, size_t level, bool carries) {
    if (namesBoundaryTwice(parametersOf(part.header().getMimeFieldUtf8("Content-Type").value_or("")))) {
      log.logData("parameter", "boundary");
      fits = log.fail("A parameter is named twice in the field, which the XML form cannot carry.", "field",
                      "Content-Type");
    } else if (carries && part.getNumParts() == 0) {
      fits = carriedBoundariesFitXml(part.getBodyDb().view(), log, carriedMessageDepth(depth, level));
    }
    return fits;
  });
  return fits;
}

std::optional<std::string> binaryPartsOfEntityAsBase64(ByteView entity, bool* tooDeep) {
  return rewriteBinaryParts(entity, std::nullopt, tooDeep);
}

}  // namespace quorvan
