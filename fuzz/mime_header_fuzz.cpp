// Whatever a header holds, it must be written as one field for each of its own.
#include <cstdlib>

#include "core/log_base.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_header.h"
#include "mime/mime_parser.h"
#include "text/convert/charset.h"

using namespace quorvan;

namespace {

// The relaxed body form one byte at a time, as RFC 6376 words it, against which the faster form is checked.
std::string relaxedBodyByBytes(std::string_view body) {
  std::string out;
  std::string heldBack;
  while (!body.empty()) {
    const size_t lineFeed = body.find('\n');
    std::string_view line = body.substr(0, lineFeed == body.npos ? body.size() : lineFeed + 1);
    body.remove_prefix(line.size());
    const bool crLf = line.ends_with("\r\n");
    const std::string_view lineEnd = crLf || !line.ends_with('\n') ? "\r\n" : "\n";
    if (line.ends_with(lineEnd)) line.remove_suffix(lineEnd.size());
    std::string text;
    bool blankIsDue = false;
    for (const char c : line) {
      if (c == ' ' || c == '\t') {
        blankIsDue = true;
        continue;
      }
      if (blankIsDue) text += ' ';
      blankIsDue = false;
      text += c;
    }
    if (text.empty()) {
      heldBack += lineEnd;
      continue;
    }
    out.append(heldBack).append(text).append(lineEnd);
    heldBack.clear();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  LogNull log;

  MimeHeader header{{.m_emailMode = true}};
  header.loadMimeHeaderText(text, {}, log);
  for (const auto name : {"To", "From", "Subject", "Content-Type"}) header.appendMimeField(name, text, log);
  // A header that holds a made field with a broken line is refused whole; one that is written has a line for
  // each of its fields.
  const std::optional<std::string> written = header.getMimeHeader({}, 0, log);
  if (written && MimeParser::splitHeaderLines(*written).size() != header.getNumFields()) std::abort();
  // A lookup finds the field that reading the fields in order finds, also once the lookups of a header of
  // many fields go through its index of names.
  for (int round = 0; round < 24; ++round) {
    for (const MimeField& field : header.fields()) {
      const MimeField* first = nullptr;
      for (const MimeField& other : header.fields()) {
        if (other.isNamed(field.name())) {
          first = &other;
          break;
        }
      }
      if (header.findMimeField(field.name()) != first) std::abort();
      if (round > 0) break;
    }
  }

  _qvCharset charset;
  _qvContentType{}.parse(text, charset, log);
  (void)isMessageMediaType(lowercaseMediaType(text));
  (void)mayHoldMessageType(text);
  // A caller's boundary that the check takes is one that every reader takes.
  if (const auto named = boundaryNamedIn(text)) {
    if (!whyCallersBoundaryRefused(*named, true) && whyUnreadableBoundary(named->value)) std::abort();
    (void)whyCallersBoundaryRefused(*named, false);
  }
  _qvEmailAddress::loadSingleEmailAddr(text, log);
  for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(text, log)) {
    if (address.m_address.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  MimeParser::getTagValue(text, "d");
  MimeParser::canonRelaxedHeader(text);
  if (MimeParser::canonRelaxedBody(text) != relaxedBodyByBytes(text)) std::abort();
  return 0;
}
