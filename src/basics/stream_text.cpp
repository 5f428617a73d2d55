#include "basics/stream_text.h"

#include "core/log_base.h"
#include "core/utf8.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/whole_characters.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

void StreamText::setCharset(std::string_view name) {
  const std::lock_guard lock{m_mutex};
  const int codePage = _qvCharset{name}.getCodePage();
  if (codePage != m_codePage.load(std::memory_order_relaxed)) m_converter.reset();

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
  if (!m_converter)
    m_converter.emplace(codePage, codepage::kUtf8, ErrorPolicy{},
                        CharsetNaming::namesByteOrder(m_charset, codePage) ? StreamConverter::Mode::VerifyText
                                                                           : StreamConverter::Mode::Verify);
  DataBuffer utf8;
  m_converter->convert(bytes, utf8);
  if (isLast) m_converter->finish(utf8);
  // The bytes stay to be read otherwise; the converter starts again with them.
  if (m_converter->hadInvalidInput()) {
    m_converter.reset();
    return notText();
  }
  bytes.clear();
  if (isLast) m_converter.reset();
  return utf8.text();
}

void StreamText::restart() {
  const std::lock_guard lock{m_mutex};
  m_converter.reset();
}

}  // namespace quorvan
