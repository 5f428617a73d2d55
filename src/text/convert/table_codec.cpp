// The single-byte and double-byte code pages.
#include <algorithm>

#include "text/convert/char_codec.h"
#include "text/convert/code_page.h"
#include "text/convert/code_page_table.h"

namespace quorvan {
namespace {

using namespace codepage;

class TableDecoder final : public CharDecoder {
public:
  TableDecoder(const CodePageTable& table, int codePage)
      : m_table{table},
        m_rejectsPairs{table.isDoubleByte() && codePage != kJohab && codePage != kMacJapanese},
        m_hasTripleCodes{codePage == kEucJp},
        // Readers of GB2312's labels, EUC-CN's among them, read GB18030's codes of four bytes, as they do
        // its pairs.
        m_hasFourByteCodes{codePage == kGbk || codePage == kEucCn || codePage == kGb18030} {}

private:
  size_t decode(ByteView bytes, bool, CharSink& sink) override {
    ByteView rest = bytes;
    while (true) {
      DataBuffer* utf8 = sink.utf8Output();
      rest = rest.subspan(utf8 ? m_table.appendAsUtf8(rest, *utf8) : putReadable(rest, sink));

      const size_t triple = tripleLength(rest);
      const bool awaitsTrail = (rest.size() == 1 && m_table.isDoubleByte()) || rest.size() < triple;
      if (rest.empty() || awaitsTrail) return bytes.size() - rest.size();

      const size_t quadruple = fourByteLength(rest);
      if (quadruple == kFourBytes) {
        if (const char32_t character = m_table.decodeFourBytes(rest.data())) {
          sink.put(character);
          rest = rest.subspan(kFourBytes);
          continue;
        }
      } else if (quadruple != 0) {
        return bytes.size() - rest.size();
      }

      // A pair that the table lacks is one character, unless nothing marks the spot or its second byte is
      // ASCII, which is then read as itself: a byte that can begin or end no pair is none of it either, and
      // the byte after it gets another chance as the start of a character. A code of three bytes that the
      // table lacks is one character: its last two are no pair of their own. A code of four bytes that
      // stands for no character is its lead byte alone, and the bytes after it are read again, as Python's
      // codec reads them.
      const bool isPair = m_rejectsPairs && !sink.dropsRejected() && rest.size() > 1 &&
                          m_table.isLead(rest[0]) && m_table.isTrail(rest[1]) && rest[1] >= 0x80;
      const size_t length = triple != 0 ? triple : isPair ? 2 : 1;
      sink.reject(rest.first(length));
      rest = rest.subspan(length);
    }
  }

  size_t putReadable(ByteView bytes, CharSink& sink) const {
    size_t position = 0;
    for (; position < bytes.size(); ++position) {
      char16_t character = m_table.decodeSingle(bytes[position]);
      if (character == 0 && bytes[position] != 0) {
        if (position + 1 < bytes.size()) character = m_table.decodePair(bytes[position], bytes[position + 1]);
        if (character == 0) break;
        ++position;
      }
      sink.put(character);
    }
    return position;
  }

  // EUC-JP's codes of three bytes (SS3, then two of the upper half) hold JIS X 0212, which the table does
  // not: the length of one that `bytes` begins, as far as they go; 0 where they begin none.
  size_t tripleLength(ByteView bytes) const {
    constexpr uint8_t kSingleShift3 = 0x8F;
    constexpr size_t kLength = 3;
    if (!m_hasTripleCodes || bytes.empty() || bytes[0] != kSingleShift3) return 0;
    for (size_t at = 1; at < std::min(bytes.size(), kLength); ++at) {
      if (bytes[at] < 0xA1 || bytes[at] == 0xFF) return 0;
    }
    return kLength;
  }

  // GB18030's codes of four bytes: a lead byte, a digit, a lead byte and a digit. The length of one that
  // `bytes` begins, as far as they go; 0 where they begin none.
  size_t fourByteLength(ByteView bytes) const {
    if (!m_hasFourByteCodes) return 0;
    const auto isLead = [](uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; };
    const auto isDigit = [](uint8_t byte) { return byte >= '0' && byte <= '9'; };
    const size_t length = std::min(bytes.size(), kFourBytes);
    for (size_t at = 0; at < length; ++at) {
      if (!(at % 2 == 0 ? isLead(bytes[at]) : isDigit(bytes[at]))) return 0;
    }
    return length < 2 ? 0 : length;
  }

  static constexpr size_t kFourBytes = 4;

  const CodePageTable& m_table;
  bool m_rejectsPairs;
  bool m_hasTripleCodes;
  bool m_hasFourByteCodes;

public:
  std::unique_ptr<CharDecoder> clone() const override { return std::make_unique<TableDecoder>(*this); }
};

constexpr char32_t kEuro = 0x20AC;
constexpr uint16_t kEuroPair = 0xA2E3;

class TableEncoder final : public CharEncoder {
public:
  TableEncoder(const CodePageTable& table, int codePage, bool onlyLatin1 = false,
               bool writesEucJpExtensions = false)
      : m_table{table},
        m_foldsArabicDigits{codePage == kWindowsArabic || codePage == kIsoArabic},
        m_writesFourByteCodes{codePage == kGb18030},
        m_writesEucCn{codePage == kEucCn},
        m_writesGbkPairs{codePage == kGbk || codePage == kEucCn},
        m_leavesEucJpExtensions{usualNumber(codePage) == kEucJp && !writesEucJpExtensions},
        m_onlyLatin1{onlyLatin1} {}

private:
  static bool isArabicIndicDigit(char32_t c) {
    return (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9);
  }

  size_t encode(std::u32string_view batch, DataBuffer& out) override {
    return encodeEach(batch, out, [this](char32_t character, uint8_t*& to) {
      if (m_onlyLatin1) {
        if (character > 0xFF) return false;
        *to++ = static_cast<uint8_t>(character);
        return true;
      }
      uint16_t code = m_table.encode(character);
      // GB18030 and EUC-CN share code page 936's table but not its single bytes 0x80 (the euro sign, whose
      // pair A2 E3 every reader of GB18030 reads) and 0xFF. Code page 936 writes GBK's pairs alone and the
      // euro as 0x80. Neither writes the private-use cells of the table, which only readers of GB18030 read.
      if ((m_writesFourByteCodes || m_writesEucCn) && code >= 0x80 && code <= 0xFF)
        code = character == kEuro ? kEuroPair : 0;
      if (m_writesGbkPairs && ((code > 0x80 && code <= 0xFF) || (character >= 0xE000 && character <= 0xF8FF)))
        code = 0;
      if (m_leavesEucJpExtensions && code > 0xFF && isEucJpExtensionLead(code >> 8)) code = 0;
      // What has no code of one or two bytes that reads as it, a look-alike's included, has one of four.
      if (m_writesFourByteCodes && character != 0 && !m_table.readsAs(code, character) &&
          m_table.encodeFourBytes(character, to)) {
        to += 4;
        return true;
      }
      if (code == 0 && character != 0) {
        if (!m_foldsArabicDigits || !isArabicIndicDigit(character)) return false;
        code = '0' + character % 16;
      }

      if (code > 0xFF) *to++ = code >> 8;
      *to++ = code & 0xFF;
      return true;
    });
  }

  const CodePageTable& m_table;
  bool m_foldsArabicDigits;
  bool m_writesFourByteCodes;
  bool m_writesEucCn;
  bool m_writesGbkPairs;
  bool m_leavesEucJpExtensions;
  bool m_onlyLatin1;

public:
  std::unique_ptr<CharEncoder> clone() const override { return std::make_unique<TableEncoder>(*this); }
};

}  // namespace

std::unique_ptr<CharDecoder> makeTableDecoder(int codePage) {
  const CodePageTable* table = CodePageTable::find(codePage);
  return table ? std::make_unique<TableDecoder>(*table, codePage) : nullptr;
}

std::unique_ptr<CharEncoder> makeTableEncoder(int codePage, bool writesEucJpExtensions) {
  const CodePageTable* table = CodePageTable::find(codePage);
  return table ? std::make_unique<TableEncoder>(*table, codePage, false, writesEucJpExtensions) : nullptr;
}

std::unique_ptr<CharEncoder> makeLatin1Encoder() {
  const CodePageTable* table = CodePageTable::find(kLatin1);
  return table ? std::make_unique<TableEncoder>(*table, kLatin1, true) : nullptr;
}

}  // namespace quorvan
