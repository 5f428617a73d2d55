#include "text/strings/received_text.h"

#include <algorithm>

#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/whole_characters.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

bool isBigEndian(int codePage) {
  return codePage == codepage::kUtf16Be || codePage == codepage::kUtf32Be;
}

}  // namespace

bool ReceivedTextOrder::leavesOrderOpen(int codePage, std::string_view name) {
  return codepage::isWide(codePage) && !CharsetNaming::namesByteOrder(name, codePage);
}

int ReceivedTextOrder::codePageOf(ByteView bytes, int codePage, std::string_view name,
                                  size_t* markSize) const {
  if (markSize) *markSize = 0;
  if (!leavesOrderOpen(codePage, name)) return codePage;

  const int other = codepage::withOtherByteOrder(codePage);
  if (m_bigEndian) return *m_bigEndian == isBigEndian(codePage) ? codePage : other;
  for (const int marked : {codePage, other}) {
    if (!asText(bytes).starts_with(codepage::byteOrderMark(marked))) continue;
    if (markSize) *markSize = codepage::byteOrderMark(marked).size();
    return marked;
  }
  return codePage;
}

size_t ReceivedTextOrder::wholeSize(ByteView bytes, int codePage, std::string_view name) const {
  return sizeOfWholeCharacters(bytes, codePageOf(bytes, codePage, name));
}

// In UTF-16 and UTF-32 what looks like the match may start inside a character, and the real one may then
// begin within that character: the search goes on from the byte after the false one.
size_t ReceivedTextOrder::find(ByteView bytes, ByteView match, int codePage, std::string_view name,
                               size_t from, Case rule) const {
  const std::string_view text = asText(bytes);
  const size_t unit = codepage::unitSize(codePage);
  if (unit == 1) return indexOf(text, asText(match), from, rule);

  size_t markSize = 0;
  const int received = codePageOf(bytes, codePage, name, &markSize);
  std::string ordered{asText(match)};
  if (received != codePage) {
    for (size_t at = 0; at + unit <= ordered.size(); at += unit)
      std::reverse(&ordered[at], &ordered[at] + unit);
  }
  from = std::max(from, markSize);
  if (rule == Case::Sensitive) {
    for (;;) {
      const size_t at = indexOf(text, ordered, from);
      if (at == std::string_view::npos || at % unit == 0) return at;
      from = at + 1;
    }
  }

  const bool bigEndian = isBigEndian(received);
  const auto folded = [&](std::string_view units, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < unit; ++i) {
      const auto byte = static_cast<uint8_t>(units[bigEndian ? at + i : at + unit - 1 - i]);
      value = value << 8 | byte;
    }
    return value < 0x80 ? static_cast<uint32_t>(toLowerAscii(static_cast<char>(value))) : value;
  };
  const auto matchesAt = [&](size_t at) {
    for (size_t i = 0; i + unit <= ordered.size(); i += unit)
      if (folded(text, at + i) != folded(ordered, i)) return false;
    return true;
  };
  for (size_t at = (from + unit - 1) / unit * unit; at + ordered.size() <= text.size(); at += unit)
    if (matchesAt(at)) return at;
  return std::string_view::npos;
}

bool ReceivedTextOrder::appendText(ByteView bytes, int codePage, std::string_view name, XString& out,
                                   bool keep) {
  if (!leavesOrderOpen(codePage, name)) return appendWholeNamedText(bytes, name, codePage, out);

  size_t markSize = 0;
  const int received = codePageOf(bytes, codePage, name, &markSize);
  if (!appendWholeUnmarkedText(bytes.subspan(markSize), received, out)) return false;
  if (keep && !bytes.empty()) this->keep(received);
  return true;
}

void ReceivedTextOrder::keep(int received) {
  if (!m_bigEndian && codepage::isWide(received)) m_bigEndian = isBigEndian(received);
}

}  // namespace quorvan
