#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

class LogBase;
class TreeNode;

// Whether the fields of the name, beside the address lists, name mailboxes: receipts (RFC 8098), the resent
// sender (RFC 5322, section 3.6.6) and the replies of a list. They are kept as text, and written and merged
// mailbox by mailbox.
bool isMailboxTextField(std::string_view name);

// Whether a parameter of a MIME field is one whose text mailers put in encoded words all the same, and
// readers decode: a file name.
bool isWordedParameter(std::string_view parameter);

// What kind of message a header belongs to.
struct MimeControl {
  bool m_httpMode = false;   // Values are neither folded nor taken apart.
  bool m_emailMode = false;  // Address fields are written address by address.
};

// While one stands, on this thread, fields are written for a text result, which holds UTF-8 and nothing
// else: a received parameter name beyond ASCII, which no encoded word may carry, goes in UTF-8 there, and in
// the bytes that it came in everywhere else.
class TextResultScope {
public:
  // Given false, what is written within is no text result until the scope ends, whatever encloses it.
  explicit TextResultScope(bool active = true);
  ~TextResultScope();
  TextResultScope(const TextResultScope&) = delete;
  TextResultScope& operator=(const TextResultScope&) = delete;
  static bool active();

private:
  bool m_outer;
};

// The charset by which a part's received 8-bit header lines are judged (see `MimeField::appendReceivedLine`):
// `codePage`, where it is not below 0, is the one that the part's own label names, and `chosen` says the
// caller chose the charset that the part is written in.
struct ReceivedLabel {
  int codePage = -1;
  bool chosen = false;
};

// One field of a header. The value is kept decoded, in UTF-8; a code page matters only when it is written.
// Whatever it holds, the written field has no line break other than a fold.
class MimeField {
public:
  enum class Kind : uint8_t { Unstructured, AttributeList, AddressList };

  MimeField() = default;
  MimeField(const MimeField& other);
  MimeField(MimeField&& other) noexcept;
  MimeField& operator=(const MimeField& other);
  MimeField& operator=(MimeField&& other) noexcept;
  ~MimeField();

  // Each refuses a name that is empty or holds a line break or ':', and then changes nothing. The name and
  // the value may be views of this field's own text. A name that a caller gives must also be printable
  // US-ASCII; one read from a received header line is taken as it came, and so is the field's own name when
  // only its value changes.
  bool mfSetContents(std::string_view name, std::string_view value, MimeControl control, LogBase& log);
  // A line of a received header, its folds as CR LF followed by a blank.
  bool mfSetContentsSb(std::string_view line, MimeControl control, LogBase& log);
  bool mfSetValue(std::string_view value, MimeControl control, LogBase& log);

  std::string_view name() const { return {text(), m_nameSize}; }
  std::string_view value() const { return {text() + m_nameSize, m_size - m_nameSize}; }
  Kind kind() const { return m_fieldKind; }
  // Whether the value keeps its encoded words as they came, as a field of mailboxes does, where a comma
  // inside one would part two addresses. Any other field holds its text decoded, once, where it was set.
  bool keepsEncodedWords() const;
  // Whether the field is a structured MIME field, whose tokens, identifiers and parameter values are neither
  // encoded words nor read as any (RFC 2047, section 5), whatever they look like: only the parameters that
  // `isWordedParameter` names are read and written as words.
  bool takesNoEncodedWords() const;
  bool isNamed(std::string_view name) const { return equalsIgnoreCase(this->name(), name); }

  bool allowsFolding() const { return m_allowFolding; }
  // Whether the field is as it was read from a header's text, which no setter has made again since.
  bool isAsReceived() const { return m_asReceived; }
  // Whether the value it was made with held a CR, LF or NUL other than a fold: the writer refuses such a
  // field whole, as it would otherwise start a line of its own or end the header for a reader.
  bool holdsBrokenLine() const { return m_brokenLine; }
  // Appends the line that a received field came as, folds and all, while no setter has made it again and
  // the line is 7-bit: such a field is written as it came, so that a signature over it still holds and no
  // reader reads it otherwise. A line of 8-bit text goes as it came too where `codePage`, the charset that
  // the part is written in, is none or us-ascii, outside a text result unless the text was read as UTF-8.
  // Where the caller chose that charset (`chosen`), 8-bit text goes as it came only as UTF-8 under UTF-8:
  // the rest is made again in the charset chosen.
  // False, with nothing appended, for any other field.
  bool appendReceivedLine(std::string& out, int codePage, bool chosen = false) const;
  // Keeps `line`, the 8-bit bytes that this field, just read from them, came as.
  void keepReceivedBytes(std::string_view line);
  // Whether the 8-bit bytes that the received field came in, as the byte results write them, hold a line
  // longer than the 998 bytes that SMTP DATA carries: read as text, they go as they came under a signature
  // that covers the field (see `appendReceivedLine`); bytes that no charset reads go as they are, folded
  // where a fold helps. `control` is that of the header the field is written in.
  bool keepsOverlongBytes(MimeControl control = {}) const;
  // The value as its 8-bit bytes came, folded as it came, while the field stands as received and keeps them;
  // nothing otherwise.
  std::optional<std::string> receivedEightBitValue() const;
  // The value as its line came, folds and bytes as they stood, where the field is as received and its line
  // is kept.
  std::optional<std::string> receivedLineValue() const;
  // Whether the field goes out with a NUL on its line, as every send reads it: one that its writer puts in
  // an encoded word (beside 8-bit text) does not.
  bool writtenWithNul(MimeControl control) const;
  // The value as its 7-bit line came, folded as it came, while the field stands as received (or, `made`, was
  // read from a line and made since) and that line holds an encoded word, which the field's decoded text
  // would make again otherwise; nothing otherwise.
  std::optional<std::string> receivedWordedValue(bool made = false) const;
  // Whether a NUL of the value stands there because an encoded word gave it: the received line, kept, holds
  // none. The writer encodes it again, as it does a line break.
  bool holdsNulOfWord() const {
    return m_keepsLine && std::string_view{value()}.find('\0') != std::string_view::npos;
  }
  // The line that a field read from a line (received, or given by the XML form's text) and set by no
  // setter since is written as where its numbered pieces are no sequence that the writer could number
  // again; nothing for a field that a caller set, which every writer then refuses.
  std::optional<std::string> lineAsGiven() const;
  // Whether the field holds such pieces of a caller's, which every writer refuses; true after a log line.
  bool refusesUnfitPieces(MimeControl control, LogBase& log) const;
  bool allowsEncoding() const { return m_allowEncoding; }
  void setAllowFolding(bool allow) { m_allowFolding = allow; }
  void setAllowEncoding(bool allow) { m_allowEncoding = allow; }

  // "name: value" without a line end, and the value alone; none, after a log line, for a field that holds a
  // broken line. A received field whose 8-bit text was read as UTF-8 is written in it while unchanged, so
  // that its text goes out in the bytes it came in, whatever `codePage` says.
  // `label.codePage`, where it is not below 0, is given to `appendReceivedLine` in the place of `codePage`.
  std::optional<std::string> emitMfEncoded(int codePage, MimeControl control, LogBase& log,
                                           ReceivedLabel label = {}) const;
  std::optional<std::string> emitMfEncodedValue(int codePage, MimeControl control, LogBase& log) const;

  // `keepsAddressText`: a field of addresses goes as its text where that text can go, as a header signed
  // over its fields needs (a name rebuilt from its element, quoted say, would no longer verify), and a field
  // that came in 8-bit bytes goes in those bytes.
  void mimeFieldToXml(TreeNode& parent, int codePage, MimeControl control, bool keepsAddressText,
                      LogBase& log) const;
  // Whether `mimeFieldToXml` writes the field so that the reader of the XML form takes back what the field
  // says; false after a log line.
  bool fitsXml(MimeControl control, LogBase& log) const;
  // The parameter that the form would carry under one name twice, which it refuses; nothing otherwise. A
  // field read from a line goes as that text, both values in it.
  std::optional<std::string> parameterNamedTwice() const;

private:
  friend class MimeHeader;
  // A header holds many fields, most of them short: the name and the value are kept end to end, in the
  // record itself when they fit, otherwise in one block of their exact size.
  // The record is of 48 bytes: the text bytes, or the address of the block in their first bytes, follow the
  // two sizes, and the kind and the flags take the last four. A received line that is not "name: value"
  // follows the value in the block, and its size the address.
  static constexpr size_t kInline = 36;

  bool isInline() const { return m_size <= kInline && !m_keepsLine; }
  const char* text() const { return isInline() ? m_inline : heap(); }
  char* heap() const {
    char* block;
    std::memcpy(&block, m_inline, sizeof block);
    return block;
  }
  void setHeap(char* block) { std::memcpy(m_inline, &block, sizeof block); }
  bool setContents(std::string_view name, std::string_view value, MimeControl control, bool received,
                   LogBase& log, std::string_view receivedLine = {});
  std::string_view keptLine() const;
  void store(std::string_view name, std::string_view value, std::string_view line = {});
  uint32_t lineSize() const {
    uint32_t size;
    std::memcpy(&size, m_inline + sizeof(char*), sizeof size);
    return size;
  }
  void release();
  // A setter that changes another parameter of a field read from a line leaves its RFC 2231 pieces as they
  // came: they are still the line's, and are written as a field read from a line writes them
  // (`lineAsGiven`), in the bytes that came. Whether `value`, to be set over this field, holds them so; and
  // the new field's mark, taken from the field `given` that it replaces.
  bool keepsPiecesIn(std::string_view value) const;
  void takePiecesAsGiven(const MimeField& given);
  bool setOverEightBitPieces() const { return !m_asReceived && m_linePlain && m_lineIsBytes && m_keepsLine; }
  void setMfPostProcess(std::string& name, std::string& value, MimeControl control, LogBase& log);
  int writtenCodePage(int codePage) const;

  uint32_t m_size = 0;
  uint32_t m_nameSize = 0;
  char m_inline[kInline] = {};
  Kind m_fieldKind = Kind::Unstructured;
  bool m_allowFolding : 1 = true;
  bool m_allowEncoding : 1 = true;
  bool m_asReceived : 1 = false;
  bool m_keepsLine : 1 = false;
  bool m_linePlain : 1 = false;  // The received line was "name: value".
  bool m_brokenLine : 1 = false;
  bool m_readAsUtf8 : 1 = false;  // Its 8-bit text was read as UTF-8, whatever the header's code page.
  // The kept line is the 8-bit bytes that came, before they were read; with `m_linePlain` on a field that a
  // setter made, its value over received pieces of such bytes, which the line holds (`takePiecesAsGiven`).
  bool m_lineIsBytes : 1 = false;
  // The code page that its 8-bit text was read in, 0 for none: us-ascii, which holds no such text, writes
  // it back in that code page.
  uint16_t m_readCodePage = 0;
};

}  // namespace quorvan
