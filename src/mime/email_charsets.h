#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "text/convert/charset_naming.h"

namespace quorvan {

class LogBase;

// A reader that shows bodies as text asks for them whole: a body whose bytes are not all text in its charset
// gives nothing, is named in the log, and clears `isWhole`.
struct WholeText {
  LogBase& log;
  bool isWhole = true;
  // The code page of the first body that was not whole.
  int codePage = 0;
  // For the readers that show the text: a body that is not all text in its charset reads with U+FFFD for
  // each sequence that the charset lacks, after a log line that names it, and counts as whole.
  bool shown = false;
};

// False, after a log line naming the charset, when `whole` met a body that is not all text in its charset.
bool wholeOrFail(const WholeText& whole);

// The UTF-8 text in the code page, unless the code page lacks one of its characters (or writes a look-alike).
std::optional<DataBuffer> convertedExactly(std::string_view utf8, int codePage, LogBase& log);

// The charsets of an e-mail part: the one its body keeps of its own and the bytes that it came in, and the
// readings and labels of bytes and header words that the readers and writers of a message share.
class EmailCharsets {
public:
  int attachmentCodePage() const { return m_attachmentCodePage; }
  // A text attachment keeps the bytes it came with, in the charset of its attachment code page (none when
  // it named none), rather than UTF-8; it is written as it is.
  bool keepsOwnCharset() const { return m_keepsOwnCharset; }
  // The body is text that a caller gave as a string, in bytes that were written here: another charset for
  // it writes the text anew, where bytes from a file or a caller are only labelled again.
  bool isMadeFromText() const { return m_madeFromText; }
  CharsetNaming::Lead bodyLead() const { return m_bodyLead; }

  // The charset that labels bytes read as Latin-1, which is read as windows-1252 with its five undefined
  // bytes as the control characters of the same numbers: ISO-8859-1, which reads those five so, where the
  // bytes hold none of the characters that only windows-1252 gives at 0x80-0x9F, and windows-1252 where they
  // hold none of the five. None for bytes that hold both, which no label reads as they were read.
  static int labelOfLatinBytes(ByteView bytes);
  // Text that came under no Content-Type, at any depth: read as UTF-8 where the bytes are all UTF-8, else as
  // Latin-1 is read, keeping every byte; and the label it goes out under, utf-8 for UTF-8, else the one of
  // `labelOfLatinBytes`, and utf-8 for the text read from bytes that neither Latin label reads so.
  static int labelOfUnlabelledBytes(ByteView bytes);
  static std::string textOfUnlabelledBytes(ByteView bytes);

  // Whether header words in the code page are written in the Q form rather than B.
  static bool prefersQEncoding(int codePage);

  static std::string bEncodeWord(ByteView data, std::string_view charset);

  // An RFC 2047 Q word of bytes already in the charset.
  static std::string qEncodeWord(ByteView data, std::string_view charset);

protected:
  // Whether ISO-8859-1 or windows-1252 (`codePage`) reads `bytes`, read as windows-1252 with its five
  // undefined bytes as the controls of the same numbers, as that same text.
  static bool latinLabelReads(int codePage, ByteView bytes);

  int m_attachmentCodePage = 0;
  bool m_keepsOwnCharset = false;
  bool m_madeFromText = false;
  CharsetNaming::Lead m_bodyLead = CharsetNaming::Lead::AsTheyAre;
  // The bytes that a text body came in, where they were read in a charset (Latin-1 for one that names
  // none), and that code page: while the body is still that reading, they are the bytes that came.
  DataBuffer m_receivedBytes;
  int m_receivedCodePage = 0;
};

}  // namespace quorvan
