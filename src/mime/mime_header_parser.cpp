// Reading a header as it arrives: with any line ends, and with 8-bit text in an undeclared charset.
#include <algorithm>

#include "core/iso2022_runs.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/email_addresses.h"
#include "mime/field_syntax.h"
#include "mime/header_charset.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"
#include "mime/mime_parser.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

bool isRawIso2022Jp(std::string_view header, int codePage) {
  if (codePage != codepage::kIso2022Jp && (codePage != codepage::kNone || !is7bit(header))) return false;
  // Both sequences begin with ESC, which most headers hold none of.
  if (!containsChar(header, '\x1B')) return false;
  return containsSubstring(header, iso2022ToDoubleByte) || containsSubstring(header, iso2022ToAscii);
}

// 7-bit text of a charset that shifts by escape sequences (ISO-2022) or by "~{" (HZ), and names no charset in
// an encoded word.
bool isRawShiftedText(std::string_view header, int codePage) {
  if (!codepage::isStateful(codePage) || codePage == codepage::kUtf7 || !is7bit(header) ||
      hasEncodedWordMarker(header))
    return false;
  return containsChar(header, '\x1B') || containsSubstring(header, "~{");
}

// Gives each field to `visit` with its folded lines joined by CR LF, whatever their line ends were. A field
// of one line, the usual case, is a view of the header itself; only a folded one is copied, into a buffer
// that is reused.
template <typename Visit>
void forEachUnfolded(std::string_view header, Visit visit) {
  std::string_view single;
  std::string folded;
  bool isFolded = false;
  bool hasField = false;
  const auto flush = [&] {
    if (hasField) visit(isFolded ? std::string_view{folded} : single);
  };
  while (!header.empty()) {
    const size_t end = firstLineBreak(header);
    const std::string_view line = header.substr(0, end);
    header.remove_prefix(end == header.npos ? header.size()
                                            : end + (header.substr(end).starts_with("\r\n") ? 2 : 1));

    const bool isMailboxSeparator = line.starts_with("From ");
    if (line.empty() || isMailboxSeparator) continue;
    if (!isBlank(line.front()) || !hasField) {
      flush();
      single = line;
      isFolded = false;
      hasField = true;
    } else {
      if (!isFolded) folded.assign(single);
      isFolded = true;
      folded += "\r\n";
      folded += line;
    }
  }
  flush();
}

std::string_view lineBreakAtEnd(std::string_view text) {
  for (const std::string_view end : {"\r\n", "\n", "\r"}) {
    if (text.ends_with(end)) return end;
  }
  return {};
}

std::string_view lineBreakAtStart(std::string_view text) {
  for (const std::string_view start : {"\r\n", "\n", "\r"}) {
    if (text.starts_with(start)) return start;
  }
  return {};
}

// How the header ended, for the log; whatever the line ends were, they are read as CRLF.
void logHeaderEnd(std::string_view text, std::string_view header, LogBase& log) {
  const std::string end =
      std::string{lineBreakAtEnd(header)}.append(lineBreakAtStart(text.substr(header.size())));
  if (end == "\r\n\r\n") return;
  if (end == "\n\r\n") {
    log.logInfo("Found LFCRLF to terminate MIME header, but not CRLFCRLF.");
  } else if (end == "\r\n\r") {
    log.logInfo("Found CRLFCR to terminate MIME header, but not CRLFCRLF.");
  } else if (end == "\n\n") {
    log.logInfo("Found LFLF to terminate MIME header, but not CRLFCRLF.");
  } else {
    log.logInfo("No end-of-header double CRLF found.");
  }
}

// A line that is not text in the code page it is known to be in keeps its bytes; where that is the charset
// given for text that names none, the reading is refused.
int refusedLine(int codePage, LogBase& log) {
  if (codePage != UnlabelledTextScope::codePage()) return codepage::kNone;
  const std::string reason = "A header line is not text in the charset given for it (" +
                             std::string{CharsetNaming::codePageToCharset(codePage)} + ").";
  log.logError(reason);
  UnlabelledTextScope::refuse(reason);
  return codepage::kNone;
}

// The code page that the line's 8-bit text was read in, none where it is read as it stands. `known` says
// that the header came in `codePage` (as the XML form and a string come in UTF-8), where it was not judged
// from its bytes; `guessed`, that `codePage` was only guessed from them, no charset named.
int convertLineToUtf8(std::string& line, int codePage, bool known, bool guessed, LogBase& log) {
  if (is7bit(line)) return codepage::kNone;
  if (replaceAllOccurrences(line, utf8Bom, "") > 0) {
    if (log.isVerbose()) log.logInfo("Detected utf-8 BOM in header field.");
    if (std::optional<std::string> text = utf8TextOf(asBytes(line))) line = std::move(*text);
    return codepage::kNone;
  }
  // A UTF-8 line is read as the one UTF-8 reader reads it (a whole encoded surrogate pair as its character);
  // its bytes are kept to be written while nothing changes it. One that is not UTF-8 keeps its bytes.
  if (codePage == codepage::kUtf8) {
    if (std::optional<std::string> text = utf8TextOf(asBytes(line))) {
      line = std::move(*text);
      return codepage::kUtf8;
    }
    if (known) return refusedLine(codePage, log);
    // UTF-8 judged from the header's bytes says nothing of a line that is not UTF-8: it is 8-bit text in no
    // charset named, read in windows-1252 as such text is.
    codePage = codepage::kAnsi;
  } else if (guessed) {
    // A guess for the whole header says nothing of a line that is UTF-8 text either: it reads as UTF-8.
    if (std::optional<std::string> text = utf8TextOf(asBytes(line))) {
      line = std::move(*text);
      return codepage::kUtf8;
    }
  }

  const bool isUsable = codePage != codepage::kNone && !codepage::isWide(codePage) && isConvertible(codePage);
  const int from = isUsable ? codePage : codepage::kAnsi;
  // A line that is not text in the header's charset keeps its bytes: its text readers refuse it, and the
  // message is written again as it came. Under a charset of several bytes a character it is read as mail
  // readers show it, each sequence that the charset lacks as U+FFFD, and written again in the bytes it came
  // in while nothing changes it.
  if (!conformsTo(from, asBytes(line))) {
    if (known && from == UnlabelledTextScope::codePage()) return refusedLine(from, log);
    std::optional<std::string> shown =
        isMultiByte(from) ? bytesToShownText(asBytes(line), from) : std::nullopt;
    if (!shown) {
      log.logError("A header line is not text in the header's charset; its bytes are kept as they are.");
      log.logData("Charset", CharsetNaming::codePageToCharset(from));
      return codepage::kNone;
    }
    log.logError("A header line is not all text in the header's charset.");
    log.logData("Charset", CharsetNaming::codePageToCharset(from));
    log.logInfo("What the charset lacks in the line reads as U+FFFD; its bytes are kept to be written.");
    line = std::move(*shown);
    return from;
  }
  line = bytesToText(asBytes(line), from);
  return from;
}

bool repeatsContentField(std::span<const MimeField> fields) {
  constexpr std::string_view names[] = {"content-type", "content-transfer-encoding", "content-disposition"};
  int seen[std::size(names)] = {};
  for (const MimeField& field : fields) {
    for (size_t i = 0; i < std::size(names); ++i) {
      if (field.isNamed(names[i]) && ++seen[i] > 1) return true;
    }
    // A Content-Type that readers take two ways reads as other content to them, as two fields do.
    if (field.isNamed("content-type") && readsTwoWays(field.value())) return true;
  }
  return false;
}

// The last Content-Type counts, in the place of the first. An empty one removes those before it.
void mergeContentTypes(std::vector<MimeField>& fields) {
  const auto isType = [](const MimeField& field) { return field.isNamed("content-type"); };
  // Nothing moves when there is at most one, and it is not empty.
  const auto types = std::ranges::count_if(fields, isType);
  if (types == 0 || (types == 1 && !std::ranges::find_if(fields, isType)->value().empty())) return;
  MimeField* kept = nullptr;
  for (MimeField& field : fields) {
    if (!isType(field)) continue;

    if (field.value().empty()) {
      kept = nullptr;
    } else if (kept) {
      *kept = field;
    } else {
      kept = &field;
    }
  }

  std::vector<MimeField> merged;
  for (MimeField& field : fields) {
    if (&field == kept || !isType(field)) merged.push_back(std::move(field));
  }
  fields = std::move(merged);
}

}  // namespace

void MimeHeader::loadMimeHeaderText(std::string_view text, CharsetClues clues, LogBase& log) {
  LogContextExitor context{log, "loadMimeHeaderText", log.isVerbose()};
  // The header is read where it stands; only one in raw iso-2022-jp is converted first.
  std::string_view header = MimeParser::headerOf(text);
  if (log.isVerbose()) logHeaderEnd(text, header, log);
  bool guessed = false;
  m_codePage = detectHeaderCodePage(header, text, clues, log, &guessed);

  std::string convertedHeader;
  const int given = UnlabelledTextScope::codePage();
  const bool rawIso2022Jp = isRawIso2022Jp(header, m_codePage);
  const bool shiftedInGiven =
      given != codepage::kNone && given == clues.knownCodePage && isRawShiftedText(header, given);
  // Shifted text that is not all text in the charset given for text that names none is refused, as a line
  // of it is, and read line by line: converted whole, the bytes that the charset lacks would be lost.
  const bool refused =
      ((rawIso2022Jp && given == codepage::kIso2022Jp && given == clues.knownCodePage) || shiftedInGiven) &&
      !conformsTo(given, asBytes(header)) && refusedLine(given, log) == codepage::kNone;
  if (!refused && rawIso2022Jp) {
    if (log.isVerbose()) log.logInfo("Detected raw iso-2022-jp in header.");
    convertedHeader = bytesToText(asBytes(header), codepage::kIso2022Jp);
    header = convertedHeader;
    m_codePage = codepage::kUtf8;
  } else if (!refused && shiftedInGiven) {
    // 7-bit text that shifts in the charset given for text that names none is read in it, as such
    // iso-2022-jp is.
    convertedHeader = bytesToText(asBytes(header), given);
    header = convertedHeader;
    m_codePage = codepage::kUtf8;
  }
  if (log.isVerbose()) log.logDataLong("FinalCodePageDecision", m_codePage);
  // The charset of the first encoded word, which the header's code page is where there is one, says nothing
  // of the 8-bit text beside the words: a header known to be in a code page, as the XML form and a string are
  // in UTF-8, has its lines read in it, and one whose bytes are UTF-8 is read as UTF-8, as it is without a
  // word. Reading such text in the word's charset changed its characters, and again on each reload of what
  // the writers gave.
  // Bytes that the word's charset cannot read are read in the code page that the header's text shows, as
  // they are in a header without a word: read in that charset, they were no text, and a UTF-8 word beside
  // Latin-1 text lost the field.
  int lineCodePage = m_codePage;
  if (!convertedHeader.empty()) {
    // Read already: its lines are UTF-8.
    lineCodePage = codepage::kUtf8;
  } else if (clues.knownCodePage != codepage::kNone) {
    lineCodePage = clues.knownCodePage;
  } else if (!is7bit(header) && hasEncodedWordMarker(header)) {
    if (conformsTo(codepage::kUtf8, asBytes(header))) {
      lineCodePage = codepage::kUtf8;
    } else if (m_codePage == codepage::kUtf8 ||
               (m_codePage != codepage::kNone && !conformsTo(m_codePage, asBytes(header)))) {
      lineCodePage = detectRawTextCodePage(header, text, clues, log, &guessed);
    }
  }

  forgetNameIndex();
  m_fields.clear();
  m_charsetAsCame.reset();
  // A long header keeps room for the few fields that are added after a load (a fetch records what the server
  // said in its own), which would otherwise move every field to a place twice the size.
  const size_t lines = countOfChar(header, '\n') + 1;
  m_fields.reserve(lines + lines / 64);
  std::string converted;
  // A line read as UTF-8 is written in it while nothing changes it. The writers are given the charset of the
  // part, not the header's code page, which beside a word is the first word's: a UTF-8 word beside UTF-8 text
  // says nothing of the part's charset either.
  const bool readsOwnCodePage =
      lineCodePage == codepage::kUtf8 && (m_codePage != codepage::kUtf8 || hasEncodedWordMarker(header));
  // The lines so read, by their place, to be kept as they came under a signature.
  struct HeldLine {
    size_t at;
    std::string came;
    int readIn;
  };
  std::vector<HeldLine> heldAsUtf8;
  // The lines of a header known to be UTF-8 (the XML form's) that are not: only the bytes of a field that
  // came 8-bit are given so.
  std::vector<HeldLine> heldAsBytes;
  // Lines of bytes that no charset read, which the value holds as they came, unfolded.
  std::vector<HeldLine> heldUnread;
  const bool refusesOtherBytes = UnlabelledTextScope::codePage() == clues.knownCodePage;
  forEachUnfolded(header, [&](std::string_view line) {
    const bool eightBit = !is7bit(line);
    std::string_view came = line;
    int readIn = codepage::kNone;
    if (eightBit) {
      converted.assign(line);
      readIn =
          convertLineToUtf8(converted, lineCodePage, clues.knownCodePage != codepage::kNone, guessed, log);
      line = converted;
    }
    MimeField field;
    if (!field.mfSetContentsSb(line, m_control, log)) return;
    // A line that is not UTF-8 was read in windows-1252 in its place.
    field.m_readAsUtf8 = eightBit && readsOwnCodePage && readIn != codepage::kAnsi;
    // A line of UTF-8 in a header read as UTF-8 (RFC 6532) is read as it stands, and came in UTF-8.
    if (eightBit && readIn == codepage::kNone && lineCodePage == codepage::kUtf8 &&
        conformsTo(codepage::kUtf8, asBytes(came)))
      readIn = codepage::kUtf8;
    field.m_readCodePage = static_cast<uint16_t>(readIn > 0 && readIn <= 0xFFFF ? readIn : 0);
    // The bytes of an 8-bit line are kept, so that the field goes back in them while nothing changes it. So
    // are those of a line that is text in no charset where its encoded words were read: the value holds
    // their text beside the bytes that came.
    // A line read in the charset given for text that names none is held as if it had come in UTF-8.
    if (eightBit && readIn != codepage::kNone && readIn == UnlabelledTextScope::codePage() &&
        clues.knownCodePage == readIn) {
      heldAsUtf8.push_back({m_fields.size(), std::string{came}, readIn});
      readIn = codepage::kUtf8;
      field.m_readCodePage = codepage::kUtf8;
      came = line;
    }
    if (eightBit && readIn == codepage::kNone && clues.knownCodePage == codepage::kUtf8 &&
        !refusesOtherBytes && !conformsTo(codepage::kUtf8, asBytes(came)))
      heldAsBytes.push_back({m_fields.size(), std::string{came}, codepage::kNone});
    const bool wordsRead =
        eightBit && readIn == codepage::kNone && line == came && hasEncodedWordMarker(came);
    if (eightBit && (field.m_readAsUtf8 || field.m_readCodePage != 0 || wordsRead))
      field.keepReceivedBytes(came);
    else if (eightBit && readIn == codepage::kNone && line == came)
      heldUnread.push_back({m_fields.size(), std::string{came}, codepage::kNone});
    m_fields.push_back(std::move(field));
  });
  // A signature in the header covers its fields as they came: they go back in their bytes, read in the
  // given charset, as the body signed with them does.
  if (!heldAsUtf8.empty() && signsWholeBody(*this)) {
    for (const HeldLine& held : heldAsUtf8) {
      if (held.at >= m_fields.size()) continue;
      MimeField& field = m_fields[held.at];
      field.m_readCodePage = static_cast<uint16_t>(held.readIn);
      field.keepReceivedBytes(held.came);
    }
  }
  // A signature in the header that lists such a field covers it as it came, folds and all: it keeps that
  // line, which goes back as it came (see `MimeField::appendReceivedLine`). Unlisted, it is written anew.
  if (!heldUnread.empty() && signsWholeBody(*this)) {
    const HeaderSignatureCover cover{*this};
    for (const HeldLine& held : heldUnread) {
      if (held.at < m_fields.size() && cover.covers(m_fields[held.at]))
        m_fields[held.at].keepReceivedBytes(held.came);
    }
  }
  // Under a signature such a field is read as the loader of the message's bytes reads them, in the charset
  // that the header's 8-bit text shows, and keeps its bytes: its text is that of the message loaded directly,
  // and it goes back in the bytes that were signed. The header takes that loader's code page too.
  // A field of addresses is read so without a signature as well: the form gives one as the line that came
  // (see `addressFieldText`), and held as bytes that are no UTF-8 its text would be refused by every getter
  // where the message loaded directly gives it.
  const bool signs = !heldAsBytes.empty() && signsWholeBody(*this);
  if (!signs)
    std::erase_if(heldAsBytes, [&](const HeldLine& held) {
      return held.at >= m_fields.size() || !EmailAddresses::holdsAddresses(m_fields[held.at].name());
    });
  if (!heldAsBytes.empty()) {
    bool guessedBytes = false;
    const CharsetClues unknown{codepage::kNone, clues.charset};
    const int headerCodePage = detectHeaderCodePage(header, text, unknown, log, &guessedBytes);
    if (signs) m_codePage = headerCodePage;
    int bytesCodePage = headerCodePage;
    if (hasEncodedWordMarker(header) &&
        (headerCodePage == codepage::kUtf8 ||
         (headerCodePage != codepage::kNone && !conformsTo(headerCodePage, asBytes(header)))))
      bytesCodePage = detectRawTextCodePage(header, text, unknown, log, &guessedBytes);
    for (const HeldLine& held : heldAsBytes) {
      if (held.at >= m_fields.size()) continue;
      converted.assign(held.came);
      const int readIn = convertLineToUtf8(converted, bytesCodePage, false, guessedBytes, log);
      // Bytes that no charset reads stay as they are, as the message loaded directly holds them.
      if (!signs && readIn == codepage::kNone) continue;
      MimeField field;
      if (!field.mfSetContentsSb(converted, m_control, log)) continue;
      field.m_readCodePage = static_cast<uint16_t>(readIn > 0 && readIn <= 0xFFFF ? readIn : 0);
      field.keepReceivedBytes(held.came);
      m_fields[held.at] = std::move(field);
    }
  }
  m_repeatedContentField = repeatsContentField(m_fields);
  mergeContentTypes(m_fields);
}

void MimeHeader::noteContentFieldsThrough(std::string_view text, CharsetClues clues) {
  MimeHeader read;
  read.m_control = m_control;
  LogNull quiet;
  read.loadMimeHeaderText(text, clues, quiet);
  if (read.m_repeatedContentField) m_repeatedContentField = true;
}

}  // namespace quorvan
