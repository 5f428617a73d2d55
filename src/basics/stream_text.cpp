#include "basics/stream_text.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/utf8.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/whole_characters.h"
#include "text/strings/received_text.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

void StreamText::setCharset(std::string_view name) {
  const std::lock_guard lock{m_mutex};
  const int codePage = _qvCharset{name}.getCodePage();
  if (codePage != m_codePage.load(std::memory_order_relaxed)) {
    resetConverter();
    m_order.reset();
  }

  m_charset = name;
  m_codePage.store(codePage, std::memory_order_relaxed);
}

XString StreamText::charset() const {
  const std::lock_guard lock{m_mutex};
  return m_charset;
}

int StreamText::codePage() const {
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  return codePage == codepage::kNone ? codepage::kUtf8 : codePage;
}

bool StreamText::isUtf8() const {
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  return codePage == codepage::kUtf8 || codePage == codepage::kNone;
}

std::optional<XString> StreamText::decode(DataBuffer& bytes, bool isLast, LogBase& log) {
  const std::lock_guard lock{m_mutex};
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  const auto notText = [&]() -> std::optional<XString> {
    log.logError("The bytes are not all text in the charset.");
    log.logData("Charset", m_charset.empty() ? std::string_view{"utf-8"} : std::string_view{m_charset});
    return std::nullopt;
  };
  if (codePage == codepage::kUtf8 || codePage == codepage::kNone) {
    const size_t size = isLast ? bytes.size() : sizeOfWholeCharacters(bytes.view(), codepage::kUtf8);
    std::optional<std::string> text = utf8TextOf(bytes.view().first(size));
    if (!text) return notText();
    bytes.removeHead(size);
    return XString{std::move(*text)};
  }

  // A binary-to-text encoding's name makes the bytes come as that encoding's text.
  if (const std::optional<Encoding> encoding = encodingFromCode(codePage)) {
    const DataBuffer taken = std::move(bytes);
    return XString{_clsEncode{*encoding}.encode(taken)};
  }

  // Under a name that says the byte order the stream begins with the text: a mark of either order is a
  // character.
  // So does a name that leaves the order open once the stream has taken one.
  const bool open = m_order.isOpen(codePage, m_charset);
  if (!m_converter)
    m_converter.emplace(m_order.codePageOf({}, codePage, m_charset), codepage::kUtf8, ErrorPolicy{},
                        open ? StreamConverter::Mode::Verify : StreamConverter::Mode::VerifyText);
  // In UTF-16 and UTF-32 a character cut at the end stays in `bytes`, so that what has been decoded ends at a
  // character and a match can be looked for from there.
  size_t size = bytes.size();
  if (!isLast && codepage::isWide(codePage)) {
    const int order =
        m_fed != 0 ? m_converter->sourceCodePage() : m_order.codePageOf(bytes.view(), codePage, m_charset);
    size = sizeOfWholeCharacters(bytes.view(), order);
  }
  DataBuffer utf8;
  m_converter->convert(bytes.view().first(size), utf8);
  if (isLast) m_converter->finish(utf8);
  // The bytes stay to be read otherwise; the converter starts again with them.
  if (m_converter->hadInvalidInput()) {
    resetConverter();
    return notText();
  }
  m_fed += size;
  if (open && size != 0) m_order.keep(m_converter->sourceCodePage());
  bytes.removeHead(size);
  if (isLast) resetConverter();
  return utf8.text();
}

void StreamText::restart() {
  const std::lock_guard lock{m_mutex};
  resetConverter();
  m_order.reset();
}

void StreamText::resetConverter() {
  m_converter.reset();
  m_fed = 0;
}

bool StreamText::awaitsOrder() const {
  const std::lock_guard lock{m_mutex};
  return m_fed == 0 && m_order.isOpen(codePage(), m_charset);
}

DataBuffer StreamText::matchInOrder(ByteView match, ByteView lead) const {
  const std::lock_guard lock{m_mutex};
  const int named = codePage();
  const int order =
      m_converter && m_fed != 0 ? m_converter->sourceCodePage() : m_order.codePageOf(lead, named, m_charset);
  DataBuffer ordered{match};
  const size_t unit = codepage::unitSize(named);
  if (order != named) {
    for (size_t at = 0; at + unit <= ordered.size(); at += unit)
      std::reverse(ordered.data() + at, ordered.data() + at + unit);
  }
  return ordered;
}

bool StreamText::endsWholeUnits(size_t size) const {
  const std::lock_guard lock{m_mutex};
  return (m_fed + size) % codepage::unitSize(codePage()) == 0;
}

}  // namespace quorvan
