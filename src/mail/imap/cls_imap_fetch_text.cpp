// Fetched messages and headers as MIME text, read in the charsets that their labels name.
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_summary.h"
#include "mime/content_type.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "mime/mime_parser.h"
#include "mime/mime_text.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

using imap_internal::kInvalidSequence;
using imap_internal::logAskedFor;
using imap_internal::matches;
using imap_internal::messageNamed;

namespace {

// What an entity's own fields say of its text: the charset that its label names, whether its body says it is
// 8-bit or comes in a transfer encoding of ASCII, where in the text read that body stands, and, for a
// multipart whose parts the bytes do not hold (a header alone), the code page in which the MIME loader reads
// its header's raw bytes.
struct TextLabel {
  std::string charset;
  std::string encoding;
  bool eightBit = false;
  bool encoded = false;
  size_t bodyAt = 0;
  size_t bodySize = 0;
  int headerCodePage = 0;
  // A multipart header whose bytes hold none of its parts.
  bool partsMissing = false;
};

// A multipart's parts in order, each from the line after its delimiter to the line end before the next one,
// which belongs to that delimiter. A delimiter line is "--" and the boundary, "--" after it on the last one,
// then only blanks before its line end (RFC 2046, section 5.1.1): a body line that only begins so is text.
std::vector<std::string_view> partsOf(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + std::string{boundary};
  size_t start = body.npos;
  for (size_t at = 0; at < body.size();) {
    const size_t lf = body.find('\n', at);
    const size_t next = lf == body.npos ? body.size() : lf + 1;
    std::string_view after = body.substr(at, next - at);
    if (after.starts_with(delimiter)) {
      after.remove_prefix(delimiter.size());
      const bool closes = after.starts_with("--");
      if (closes) after.remove_prefix(2);
      if (trimmed(after, " \t\r\n").empty()) {
        if (start != body.npos) {
          size_t end = at;
          if (end > start && body[end - 1] == '\n') --end;
          if (end > start && body[end - 1] == '\r') --end;
          parts.push_back(body.substr(start, end - start));
        }
        if (closes || lf == body.npos) return parts;
        start = next;
      }
    }
    at = next;
  }
  if (start != body.npos) parts.push_back(body.substr(start));
  return parts;
}

// The label of an entity, read by the MIME header parser as the loaders read it: names and parameters in
// either case, folded or not, wherever they stand in the header. A multipart takes the label of its first
// part that names a charset, where the bytes hold its parts: a charset parameter on the multipart itself
// labels none of its parts, which carry their own (RFC 2046, section 5.1). It stands only for parts that
// name none, as the loader reads them in the message's charset, and never where it names UTF-16 or UTF-32,
// in which no delimiter line can be read. A header alone leaves its parts' labels to the structure.
TextLabel textLabel(std::string_view mime, int depth = 0) {
  constexpr int kMaxDepth = 8;
  const std::string_view headerText = MimeParser::headerOf(mime);
  MimeHeader header;
  LogNull quiet;
  header.loadMimeHeaderText(headerText, {}, quiet);
  TextLabel label;
  label.charset = trimmed(header.getSubFieldUtf8("Content-Type", "charset").value_or(""));
  label.encoding = transferEncodingWord(header.getMimeFieldUtf8("Content-Transfer-Encoding").value_or(""));
  label.eightBit = equalsIgnoreCase(label.encoding, "8bit");
  label.encoded =
      equalsIgnoreCase(label.encoding, "base64") || equalsIgnoreCase(label.encoding, "quoted-printable");
  // The body starts after the empty line that ends the header.
  const std::string_view rest = mime.substr(headerText.size());
  label.bodyAt =
      headerText.size() + (rest.starts_with("\r\n") ? 2 : rest.starts_with('\n') || rest.starts_with('\r'));
  label.bodySize = mime.size() - label.bodyAt;
  const std::string_view type = trimmed(header.getMimeFieldUtf8("Content-Type").value_or(""));
  // A multipart by the loaders' one test: a bare "multipart", or "multipart/" with no subtype, is one leaf.
  if (depth >= kMaxDepth || !isMultipartMediaType(lowercaseMediaType(type))) return label;
  const std::optional<std::string> boundary = header.getSubFieldUtf8("Content-Type", "boundary");
  if (!boundary || trimmed(*boundary).empty()) return label;
  const std::vector<std::string_view> parts = partsOf(mime.substr(headerText.size()), trimmed(*boundary));
  // A multipart that its boundary does not divide is read as text, under its own label.
  if (parts.empty() && !trimmed(rest, "\r\n").empty()) return label;
  std::string own = std::move(label.charset);
  label.charset.clear();
  if (parts.empty()) {
    label.headerCodePage = header.getHeaderCodePage();
    label.partsMissing = true;
  }
  for (const std::string_view part : parts) {
    TextLabel inner = textLabel(part, depth + 1);
    if (inner.charset.empty()) continue;
    inner.bodyAt += static_cast<size_t>(part.data() - mime.data());
    return inner;
  }
  if (!parts.empty() && !own.empty() && !codepage::isWide(_qvCharset{own}.getCodePage()))
    label.charset = std::move(own);
  return label;
}

// The header block of fetched MIME, read by the label that the message takes (`textLabel`): in the charset of
// a body that the label says is 8-bit; otherwise as it is where it is UTF-8, else in the label's charset. A
// multipart's header without a label of its own reads as the MIME loader reads it, and an unlabelled one as
// UTF-8. Under a UTF-16 or UTF-32 label, whose bytes are no superset of ASCII, it is 8-bit text: UTF-8 where
// it is, else windows-1252.
std::optional<std::string> fetchedHeaderText(std::string_view header, const TextLabel& label, int labelled,
                                             LogBase& log) {
  if (codepage::isWide(labelled)) {
    if (isUtf8Text(header)) return std::string{header};
    return wholeBytesToText(asBytes(header), codepage::kAnsi, log);
  }
  if ((label.charset.empty() || !label.eightBit) && isUtf8Text(header)) return std::string{header};
  int codePage = codepage::kUtf8;
  if (!label.charset.empty()) {
    codePage = labelled;
  } else if (label.headerCodePage != codepage::kNone) {
    // As the loader reads a header line that is not UTF-8: in the code page it found, or in windows-1252.
    const int found = label.headerCodePage;
    const bool usable = found != codepage::kUtf8 && !codepage::isWide(found) && isConvertible(found);
    codePage = usable ? found : codepage::kAnsi;
  }
  return wholeBytesToText(asBytes(header), codePage, log);
}

// Fetched MIME, a message or a header, as text whole or nothing. The header reads by the message's label
// (`fetchedHeaderText`); the body as the MIME text results read it, each part in the charset that its own
// label names, an attached message's parts in theirs, and what names none (delimiter lines, the text between
// parts, a part without a label) in the charset of the message's label, or as UTF-8 where there is none.
std::optional<std::string> fetchedMimeText(std::string mime, const TextLabel& label, LogBase& log) {
  if (!label.charset.empty()) log.logData("sbCharset", label.charset);
  const int labelled = label.charset.empty() ? codepage::kNone : _qvCharset{label.charset}.getCodePage();
  const size_t bodyAt = mimeBodyStart(mime);
  const std::string_view whole = mime;
  std::optional<std::string> text = fetchedHeaderText(whole.substr(0, bodyAt), label, labelled, log);
  if (!text) return std::nullopt;
  const int fallback = labelled == codepage::kNone ? codepage::kUtf8 : labelled;
  std::optional<std::string> body = mimeBodyAsText(whole, whole.substr(bodyAt), fallback, log);
  if (!body) return std::nullopt;
  *text += *body;
  return text;
}

std::optional<std::string> fetchedMimeText(std::string mime, LogBase& log) {
  const TextLabel label = textLabel(mime);
  return fetchedMimeText(std::move(mime), label, log);
}

// The log line of a fetched message, or its header, that is not all text in the charset that it is read in.
std::string notText(uint32_t id, bool bUid, std::string_view what = "") {
  return messageNamed(id, bUid) + std::string{what} + " is not all text in the charset that it is read in.";
}

}  // namespace

namespace imap_internal {

bool appendFetchedMime(ClsStringArray& strings, std::string mime, uint32_t id, bool bUid, LogBase& log) {
  std::optional<std::string> text = fetchedMimeText(std::move(mime), log);
  if (!text) {
    log.logError(notText(id, bUid) + " It has no string.");
    return false;
  }
  strings.appendRaw(std::move(*text));
  return true;
}

}  // namespace imap_internal

std::optional<XString> ClsImap::FetchSingleAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleAsMime", events};
  std::string mime;
  if (!fetchMime(call, id, bUid, mime)) return call.fail();
  std::optional<std::string> text = fetchedMimeText(std::move(mime), call.log());
  if (!text) return call.fail(notText(id, bUid));
  return call.finish(std::optional<XString>{XString{std::move(*text)}});
}

bool ClsImap::FetchSingleAsMimeSb(uint32_t id, bool bUid, ClsStringBuilder& sb, ProgressEvent* events) {
  std::optional<XString> mime = FetchSingleAsMime(id, bUid, events);
  if (!mime) return false;
  sb.text() = std::move(*mime);
  return true;
}

bool ClsImap::partLabel(uint32_t id, bool bUid, std::optional<StructureLabel>& out, SocketParams& sp,
                        LogBase& log) {
  constexpr uint32_t kMaxLabelDepth = 8;
  constexpr size_t kHeadersAtOnce = 32;
  out.reset();
  std::vector<StructureLabel> labels;
  bool found = false;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (found || !matches(fetched, id, bUid)) return true;
    SummaryItems items = summaryItems(fetched);
    if (!items.structure) return true;
    found = true;
    // The structure is read as every summary reads it, so that one of the wrong shape closes the connection.
    ImapMsgSummary summary;
    bool tooDeep = false;
    if (!parseBodyStructure(*items.structure, summary, log, &tooDeep) && !tooDeep) return false;
    labels = charsetLabels(*items.structure, log, kMaxLabelDepth);
    return true;
  };
  if (!fetchResponses(std::to_string(id), bUid, "(UID BODYSTRUCTURE)", each, sp, log)) return false;
  // A us-ascii label counts where the part's own header names it, as the bytes of the whole message are
  // read: its MIME header tells, which comes for a few parts at a time.
  for (size_t from = 0; from < labels.size();) {
    if (!equalsIgnoreCase(labels[from].charset, "us-ascii")) {
      out = std::move(labels[from]);
      return true;
    }
    size_t to = from;
    std::string items = "(UID";
    for (;
         to < labels.size() && to - from < kHeadersAtOnce && equalsIgnoreCase(labels[to].charset, "us-ascii");
         ++to) {
      items += " BODY.PEEK[" + labels[to].section + ".MIME]";
    }
    items += ")";
    std::vector<std::optional<std::string>> headers(to - from);
    const auto header = [&](const FetchItems& fetched, size_t) {
      if (!matches(fetched, id, bUid)) return true;
      for (size_t i = from; i < to; ++i) {
        std::optional<ImapValue> value = fetched.find("BODY[" + labels[i].section + ".MIME]");
        if (!value) continue;
        if (value->isList() || value->kind == ImapValue::Kind::Atom) return false;
        if (!headers[i - from] && !value->isNil()) headers[i - from] = std::move(value->text);
      }
      return true;
    };
    if (!fetchResponses(std::to_string(id), bUid, items, header, sp, log)) return false;
    for (size_t i = from; i < to; ++i) {
      if (!headers[i - from])
        return log.fail("The server sent no MIME header of part " + labels[i].section + ".");
      const TextLabel named = textLabel(*headers[i - from]);
      if (named.charset.empty()) continue;
      out = StructureLabel{named.charset, named.encoding, labels[i].section};
      return true;
    }
    from = to;
  }
  return true;
}

std::optional<XString> ClsImap::FetchSingleHeaderAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeaderAsMime", events};
  logAskedFor(call.log(), id, bUid);
  if (!checkSelected(call.log())) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  std::string header;
  if (!fetchBody(id, bUid, "HEADER", header, sp, call.log())) return call.fail();
  // The header is read as FetchSingleAsMime reads the whole message. A multipart's label stands on a part,
  // which the header does not hold: the structure and the parts' own headers name it, where the header's
  // bytes are not all ASCII (which reads the same under every label that the header can be read in).
  TextLabel label = textLabel(header);
  if (label.charset.empty() && label.partsMissing && !is7bit(header)) {
    std::optional<StructureLabel> onPart;
    if (!partLabel(id, bUid, onPart, sp, call.log())) return call.fail();
    if (onPart) {
      label.charset = std::move(onPart->charset);
      label.eightBit = equalsIgnoreCase(onPart->encoding, "8bit");
      label.encoded = equalsIgnoreCase(onPart->encoding, "base64") ||
                      equalsIgnoreCase(onPart->encoding, "quoted-printable");
      label.headerCodePage = codepage::kNone;
      label.partsMissing = false;
    }
  }
  std::optional<std::string> text = fetchedMimeText(std::move(header), label, call.log());
  if (!text) return call.fail(notText(id, bUid, "'s header"));
  return call.finish(std::optional<XString>{XString{std::move(*text)}});
}

}  // namespace quorvan
