/*
 * Replaces a text inside a file and writes the file back when something changed. The content is
 * read whole, its code page is chosen, and both texts are converted to that code page, so that the
 * search can run on raw bytes. CharacterStarts then rejects matches that begin in the middle of a
 * character. Stateful charsets take another way: they are decoded, changed as text and encoded
 * again.
 */
#include "files/fs/replace_in_file.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "runtime/cls_base.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

using namespace codepage;

namespace {

constexpr size_t longestCharacter = 4;

int codePageOf(std::string_view content, std::string_view charset) {
  // The mark of UTF-32 LE starts with that of UTF-16 LE.
  for (const int codePage : {kUtf32Le, kUtf32Be, kUtf16Le, kUtf16Be}) {
    // Content of less than four bytes goes by the charset name alone.
    if (content.size() >= longestCharacter && content.starts_with(byteOrderMark(codePage))) return codePage;
  }
  return codePageOrUtf8(charset);
}

// Tells where characters start. It must be asked in rising order of position.
class CharacterStarts {
public:
  CharacterStarts(ByteView bytes, int codePage) : m_bytes{bytes}, m_codePage{codePage} {}

  // For the other charsets, m_next steps from character to character up to `position`. With a
  // two-byte character at 0, it goes from 0 to 2, so a match at 1 is refused. It does not step
  // back, which is why positions must rise.
  bool includes(size_t position) {
    // No character of UTF-8 starts inside another.
    if (m_codePage == kUtf8 || isWide(m_codePage)) return position % unitSize(m_codePage) == 0;

    while (m_next < position) m_next += lengthOfFirst(m_bytes.subspan(m_next));
    return m_next == position;
  }

private:
  size_t lengthOfFirst(ByteView bytes) const {
    if (isAscii(static_cast<char>(bytes.front()))) return 1;

    // The shortest prefix that conforms is taken as the character. The fallback of 1 below keeps
    // the walk moving.
    for (size_t length = 1; length <= std::min(longestCharacter, bytes.size()); ++length) {
      if (conformsTo(m_codePage, bytes.first(length))) return length;
    }
    return 1;
  }

  ByteView m_bytes;
  int m_codePage;
  size_t m_next = 0;
};

// `existing` must not be empty, or `from` would come back to `at` after a match; replaceInFile
// checks this.
size_t replaceBytes(DataBuffer& content, int codePage, ByteView existing, ByteView replacement) {
  const std::string_view text = content.text();
  CharacterStarts starts{content, codePage};
  DataBuffer result;
  size_t count = 0;
  size_t copied = 0;

  for (size_t from = 0, at = 0; (at = indexOf(text, asText(existing), from)) != std::string_view::npos;) {
    // After a refused match the search goes on one byte later, since a true match may overlap it.
    // After a replacement it goes on behind the match, so "aa" in "aaa" is replaced once.
    from = at + 1;
    if (!starts.includes(at)) continue;

    result.appendStr(text.substr(copied, at - copied));
    result.append(replacement);
    from = copied = at + existing.size();
    ++count;
  }

  result.appendStr(text.substr(copied));
  content = std::move(result);
  return count;
}

size_t replaceDecoded(DataBuffer& content, int codePage, std::string_view existing,
                      std::string_view replacement) {
  // In a stateful charset the meaning of a byte depends on what came before it, so equal bytes
  // need not be equal text.
  std::string text = bytesToText(content, codePage);
  const size_t count = replaceAllOccurrences(text, existing, replacement);
  content = textToBytes(text, codePage);
  return count;
}

}  // namespace

std::optional<size_t> replaceInFile(std::string_view path, std::string_view charset,
                                    std::string_view existing, std::string_view replacement, LogBase& log) {
  std::optional<DataBuffer> content = FileSys::readEntireFile(path, log);
  if (!content) return std::nullopt;

  const int codePage = codePageOf(content->text(), charset);
  // A byte-order mark holds over the name; without one, a name that no converter knows carries no text.
  if (codePage == codePageOrUtf8(charset) && refusesUnknownCharset(charset, log)) return std::nullopt;
  const std::string_view name = CharsetNaming::codePageToCharset(codePage);
  const std::optional<DataBuffer> from = ClsBase::stringToCharsetBytes(name, existing, log);
  if (!from) return log.fail("Unable to get str1 in specified charset.");
  if (existing.empty() || from->empty()) return log.fail("str1 is empty.");
  const std::optional<DataBuffer> to = ClsBase::stringToCharsetBytes(name, replacement, log);
  if (!to) return log.fail("Unable to get str2 in specified charset.");
  // Bytes that are not text in the charset hold no characters to find, so the file is not searched.
  if (!conformsTo(codePage, *content)) {
    logFirstInvalid(*content, codePage, log);
    return log.fail("The file is not valid in the specified charset.", "charset", name);
  }

  const size_t count = isStateful(codePage) ? replaceDecoded(*content, codePage, existing, replacement)
                                            : replaceBytes(*content, codePage, *from, *to);
  if (count > 0 && !FileSys::writeEntireFile(path, *content, log)) return std::nullopt;
  return count;
}

}  // namespace quorvan
