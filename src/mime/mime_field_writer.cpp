// Writing a field: folding, encoded words and the quoting of parameters.
#include <algorithm>
#include <map>
#include <set>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/email_address.h"
#include "mime/email_addresses.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_field.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using Kind = MimeField::Kind;

constexpr std::string_view kFold = "\r\n ";
constexpr size_t kLongestUnfolded = 78;
constexpr size_t kFoldAtSeparatorAfter = 32;
constexpr size_t kFoldAtSpaceAfter = 68;
constexpr size_t kLeastEncodedRoom = 20;
constexpr size_t kLongestLine = 998;

// Structured fields whose only text is in comments: encoded words may stand nowhere else (RFC 2047, section
// 5), and an identifier or a date that a reader cannot find is lost.
constexpr std::string_view kIdentifierFields[] = {
    "message-id", "resent-message-id", "in-reply-to", "references", "content-id", "date", "resent-date"};

bool needsQuotes(std::string_view name, std::string_view value) {
  if (hasTokenSpecials(value)) return true;

  // Readers do not expect quotes round a charset or an extended value (RFC 2231), but for a charset with an
  // apostrophe, which they would take for an extended value's charset and language.
  if (name.ends_with('*')) return false;
  if (equalsIgnoreCase(name, "charset")) return containsChar(value, '\'');
  // A boundary's '*' or '%' unquoted ends it, or is decoded, for a reader of the extended form.
  if (equalsIgnoreCase(name, "boundary")) return containsAnyOf(value, "'-.*%");
  return containsAnyOf(value, "'-.");
}

// The value is taken apart as UTF-8 and converted piece by piece: in some code pages the second byte of a
// character looks like a delimiter.
class ValueWriter {
public:
  ValueWriter(const MimeField& field, int codePage, LogBase& log)
      : m_field{field},
        m_codePage{codePage},
        m_encoding{WordEncoding::choose(field.value(), codePage)},
        m_log{log},
        m_verbose{log.isVerbose()},
        m_nulOfWord{field.holdsNulOfWord()} {}

  // A numbered piece that no line holds, of pieces that are no sequence, was met (see `renumberedPieces`).
  bool unfitPiece() const { return m_unfitPiece; }
  // Such a piece of a caller's: the field is refused, with a log line.
  bool unfit(const MimeField& field, LogBase& log) const {
    if (!m_unfitPiece) return false;
    log.logData("field", field.name());
    log.logError(
        "A numbered piece of a parameter passes 998 characters, and its pieces are no sequence that could be "
        "numbered again; nothing was written.");
    return true;
  }

  // The output holds what precedes the value on its line.
  void append(std::string& out, MimeControl control, LogBase& log) const {
    const std::string_view value = m_field.value();
    if (m_verbose) log.logData("fieldKind", kindName(m_field.kind()));
    const bool sevenBit = is7bit(value);
    // A parameter that no line can hold is cut into pieces, whatever its text.
    const bool mayCutParameter = m_field.kind() == Kind::AttributeList && control.m_emailMode &&
                                 m_field.name().size() + 2 + value.size() > kLongestLine;
    // A line break that an encoded word gave the text goes in an encoded word again; a parameter that may
    // read as one goes through its parameter's writer, which puts a file name that does in a word of its own.
    const bool plain = sevenBit && !mayCutParameter && !containsAnyOf(value, lineBreakChars) &&
                       !m_nulOfWord &&
                       !(m_field.kind() == Kind::AttributeList && hasEncodedWordMarker(value));
    // A value that is not UTF-8 text holds the bytes of a line that was not text in the header's charset:
    // they go out as they came, since no charset that a word could name would give them back.
    if (!isUtf8Text(value)) {
      std::string bytes{value};
      removeAnyOf(bytes, lineBreakChars);
      appendText(out, bytes);
      return;
    }
    // Text that holds what reads as an encoded word, as a word whose text is one, or a word kept as written
    // that reads otherwise alone, goes in words of its own: its readers decode it once, to this text.
    if (m_field.kind() == Kind::Unstructured && !m_field.keepsEncodedWords() && m_field.allowsEncoding() &&
        !m_field.takesNoEncodedWords() && ContentCoding::readsAsOtherText(value)) {
      out += toEncodedWords(value);
      return;
    }
    if (codepage::isIso2022(m_codePage) && plain) {
      if (m_verbose) log.logInfo("Appending iso2022 7bit value.");
      out += toPlainBytes(value);
      return;
    }
    if (m_codePage == codepage::kUsAscii && plain) {
      if (m_verbose) log.logInfo("Appending 7bit value. (us-ascii)");
      appendText(out, toPlainBytes(value));
      return;
    }
    if (m_codePage == codepage::kUsAscii && m_verbose)
      log.logInfo("Appending 8bit utf-8 value. (us-ascii email)");
    if (m_field.kind() == Kind::AttributeList) {
      emitMfAttributes(out, control.m_emailMode);
    } else if (control.m_emailMode && listsMailboxes() &&
               !(sevenBit && (m_field.isAsReceived() || opensComment(value))) &&
               !(opensComment(value) && holds8bitAddress(value, log))) {
      // A list that came as 7-bit text is written as it came: the mailboxes that one reader takes from it
      // are not always those that another would, and the text is what every reader was given. So is one
      // with comments, which the mailboxes would lose, as a merge leaves it, and one whose address beyond
      // ASCII makes the header 8-bit anyway (RFC 6532): its 8-bit comments become encoded words.
      emitMfAddressList(out, log);
    } else if (sevenBit || !m_field.allowsEncoding() ||
               (hasEncodedWordMarker(value) && writesWordsAsTheyCame())) {
      emitMfText(out, value, control.m_emailMode);
    } else if (namesMailboxes() && writesAsMailboxes()) {
      // Only the display names are encoded: an address inside an encoded word is no address.
      emitMfAddressList(out, log);
    } else if (namesMailboxes() && _qvEmailAddress::holdsGroup(value) && !opensComment(value)) {
      // So are a group's name and its members' names, and the group keeps its members.
      appendAfterName(out, _qvEmailAddress::emitGroupsAsMimeField(value, {.encoding = m_encoding}, log));
    } else if (namesMailboxes() && ((m_field.isAsReceived() && EmailAddresses::refusesAddressText(value)) ||
                                    EmailAddresses::leavesMarkOpen(value))) {
      // A received text that the setters' reading refuses is no list of names and addresses: a word of it
      // made an encoded word, or the whole of it, would change what its readers take for the mailbox. It
      // goes whole, its 8-bit text as it came. So does any text that leaves a quote, a comment or angle
      // brackets open, which a mailbox written from it would close (`"evil@evil.test` as evil@evil.test).
      std::string oneLine{value};
      removeAnyOf(oneLine, lineBreakChars);
      appendFolded(out, oneLine, columnOf(out));
    } else if (namesMailboxes() || isAmongNames(m_field.name(), kIdentifierFields)) {
      emitMfCommentsEncoded(out, value);
    } else {
      emitMfText(out, value, control.m_emailMode);
    }
  }

private:
  static std::string_view kindName(Kind kind) {
    switch (kind) {
      case Kind::Unstructured: return "Unstructured Text";
      case Kind::AttributeList: return "Attribute List";
      case Kind::AddressList: return "Address List";
    }
    return {};
  }

  bool listsMailboxes() const {
    return m_field.kind() == Kind::AddressList && !m_field.isNamed("From") &&
           containsChar(m_field.value(), '@') &&
           !containsSubstringNoCase(m_field.value(), "undisclosed-recipients") &&
           !_qvEmailAddress::holdsGroup(m_field.value()) && readsAsItsMailboxes();
  }

  // Whether the mailboxes written one by one read back as the mailboxes of the text: a text that is no list
  // of them, such as two addresses with a blank between, is one malformed mailbox to its readers, and a
  // list made from it would name a mailbox that nobody listed as one. Such a text goes as it was given.
  // The text is read as the address setters read it: words inside the angle brackets (`N <N a@example.test>`)
  // would otherwise join the name, and the field would be written as another mailbox ("NN").
  // A text that leaves a quote, a comment or angle brackets open is none: its mailboxes written would close
  // them (`"evil@evil.test` as evil@evil.test).
  bool readsAsItsMailboxes() const {
    LogNull quiet{m_log};
    return !EmailAddresses::leavesMarkOpen(m_field.value()) &&
           _qvEmailAddress::isCommaListOfMailboxes(m_field.value(), quiet) &&
           EmailAddresses::readMailboxList(m_field.value(), quiet, EmailAddresses::Unmailable::kept)
               .has_value();
  }

  // Text beside a word kept as written goes as it stands in a received field, as it came, and in any field
  // but one of mailboxes. A field of mailboxes that was set keeps its words as text of its names, which the
  // writer of mailboxes decodes into the words that it writes, as it does in every such field.
  bool writesWordsAsTheyCame() const { return m_field.isAsReceived() || !namesMailboxes(); }

  bool namesMailboxes() const {
    return m_field.kind() == Kind::AddressList || isMailboxTextField(m_field.name());
  }

  // From, and the fields beyond the address lists, are written as they were set while they are 7-bit. A
  // group, or a comment, which the mailboxes would lose, keeps the text as it stands.
  bool writesAsMailboxes() const {
    const std::string_view value = m_field.value();
    return containsChar(value, '@') && !opensComment(value) && !_qvEmailAddress::holdsGroup(value) &&
           readsAsItsMailboxes();
  }

  // Whether a mailbox of the list has an address beyond ASCII, which only SMTPUTF8 carries.
  static bool holds8bitAddress(std::string_view value, LogBase& log) {
    LogNull quiet{log};
    return std::ranges::any_of(_qvEmailAddress::parseEmailAddressList(value, quiet),
                               [](const _qvEmailAddress& mailbox) { return !is7bit(mailbox.m_address); });
  }

  // The text as it stands, but for comments that hold 8-bit text, which become encoded words, and in a field
  // of mailboxes the words of names that hold it, which do too: a header stays 7-bit but for an address
  // beyond ASCII. An address field may still hold a line break, which must not start a field of its own.
  void emitMfCommentsEncoded(std::string& out, std::string_view value) const {
    std::string oneLine{value};
    removeAnyOf(oneLine, lineBreakChars);
    const std::string_view text = oneLine;
    size_t plainFrom = 0;
    bool inQuotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        inQuotes = !inQuotes;
      } else if (text[i] == '(' && !inQuotes) {
        const size_t end = commentEnd(text, i);
        const std::string_view comment = text.substr(i + 1, end - i - 1);
        if (!is7bit(comment)) {
          appendPhrases(out, text.substr(plainFrom, i - plainFrom));
          appendEncodedComment(out, fromEscapes(comment));
          plainFrom = std::min(end + 1, text.size());
        }
        i = end;
      }
    }
    appendPhrases(out, text.substr(plainFrom));
  }

  // Text between comments. In a field of mailboxes, a word of a name that holds 8-bit text, a quoted string
  // included, becomes an encoded word, and so does the run of words between two such: the blank between two
  // encoded words is no text of the name (RFC 2047, section 6.2). An address, bracketed or bare, stays.
  void appendPhrases(std::string& out, std::string_view text) const {
    if (is7bit(text) || !namesMailboxes()) return appendFolded(out, text, columnOf(out));
    constexpr std::string_view kBreaks = " \t<>,;:()";
    size_t plainFrom = 0;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] == '<') {
        i = std::min(text.find('>', i), text.size() - 1) + 1;
        continue;
      }
      if (containsChar(kBreaks, text[i])) {
        ++i;
        continue;
      }
      // A run of words to encode: each holds 8-bit text and no '@' outside quotes.
      size_t runEnd = i;
      std::string run;
      for (size_t at = i;;) {
        const size_t end = wordEnd(text, at);
        const std::string_view word = text.substr(at, end - at);
        if (is7bit(word) || holdsBareAt(word)) break;
        run += std::string{text.substr(runEnd, at - runEnd)} + unquoted(word);
        runEnd = end;
        at = end;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == text.size() || containsChar(kBreaks, text[at])) break;
      }
      if (run.empty()) {
        i = wordEnd(text, i);
        continue;
      }
      appendFolded(out, text.substr(plainFrom, i - plainFrom), columnOf(out));
      appendEncodedPhrase(out, run);
      plainFrom = i = runEnd;
    }
    appendFolded(out, text.substr(plainFrom), columnOf(out));
  }

  // The end of the word at `at`: a quoted string is part of it, whatever it holds.
  static size_t wordEnd(std::string_view text, size_t at) {
    bool inQuotes = false;
    for (; at < text.size(); ++at) {
      if (inQuotes && text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        inQuotes = !inQuotes;
      } else if (!inQuotes && containsChar(" \t<>,;:()", text[at])) {
        break;
      }
    }
    return std::min(at, text.size());
  }

  static bool holdsBareAt(std::string_view word) {
    bool inQuotes = false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (inQuotes && word[i] == '\\') {
        ++i;
      } else if (word[i] == '"') {
        inQuotes = !inQuotes;
      } else if (!inQuotes && word[i] == '@') {
        return true;
      }
    }
    return false;
  }

  // The text of a word: quotes go, and the backslashes that escape within them.
  static std::string unquoted(std::string_view word) {
    std::string out;
    bool inQuotes = false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (inQuotes && word[i] == '\\' && i + 1 < word.size()) {
        out += word[++i];
      } else if (word[i] == '"') {
        inQuotes = !inQuotes;
      } else {
        out += word[i];
      }
    }
    return out;
  }

  // Encoded words, starting a line of their own when the blank before them can fold and the line has no
  // room for the first.
  void appendEncodedPhrase(std::string& out, std::string_view utf8) const {
    const auto encode = [&] {
      const size_t column = columnOf(out);
      return encodeFoldedWords(utf8, kLongestUnfolded - std::min(column, kLongestUnfolded),
                               WordEncoding::Form::B, true);
    };
    std::string words = encode();
    const size_t firstLine = std::min(words.find('\r'), words.size());
    if (columnOf(out) + firstLine > kLongestUnfolded && out.ends_with(' ') && m_field.allowsFolding()) {
      out.pop_back();
      out += kFold;
      words = encode();
    }
    out += words;
  }

  // "(words)", on a line of its own when the blank before it can fold and the line has no room for its first
  // word.
  void appendEncodedComment(std::string& out, std::string_view utf8) const {
    const auto encode = [&] {
      const size_t column = columnOf(out) + 1;
      return encodeFoldedWords(utf8, kLongestUnfolded - std::min(column, kLongestUnfolded),
                               WordEncoding::Form::B, false);
    };
    std::string words = encode();
    const size_t firstLine = std::min(words.find('\r'), words.size());
    if (columnOf(out) + 2 + firstLine > kLongestUnfolded && out.ends_with(' ') && m_field.allowsFolding()) {
      out.pop_back();
      out += kFold;
      words = encode();
    }
    out += '(';
    out += words;
    out += ')';
  }

  // The position of the parenthesis that closes the comment opening at `open`, or the end of the text.
  static size_t commentEnd(std::string_view text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '(') {
        ++depth;
      } else if (text[i] == ')' && --depth == 0) {
        return i;
      }
    }
    return text.size();
  }

  static std::string fromEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }

  void emitMfAddressList(std::string& out, LogBase& log) const {
    const auto list = _qvEmailAddress::parseEmailAddressList(m_field.value(), log);
    if (log.isVerbose()) log.logDataLong("numAddrs", static_cast<int64_t>(list.size()));
    std::string text = _qvEmailAddress::emitAsMimeField(list, {.encoding = m_encoding}, log);
    // A return path is an address in angle brackets, whatever the charset of the message (RFC 5322,
    // section 3.6.7).
    if (m_field.isNamed("Return-Path") && list.size() == 1 && list.front().m_friendlyName.empty() &&
        !text.starts_with('<'))
      text = "<" + text + ">";
    appendAfterName(out, text);
  }

  // The mailboxes are laid out for a field name as short as "Reply-To"; after a longer one, the first line
  // that would pass 78 starts on a line of its own.
  void appendAfterName(std::string& out, const std::string& text) const {
    const size_t firstLine = std::min(text.find('\r'), text.size());
    if (columnOf(out) + firstLine > kLongestUnfolded && out.ends_with(' ') && m_field.allowsFolding()) {
      out.pop_back();
      out += kFold;
    }
    out += text;
  }

  void emitMfAttributes(std::string& out, bool inEmail) const {
    const TextPieces items = parameterPieces(m_field.value());
    const std::vector<Renumbered> renumbered = renumberedPieces(items, inEmail);
    for (size_t i = 0; i < items.size(); ++i) {
      if (std::ranges::any_of(renumbered, [i](const Renumbered& r) { return r.dropped.contains(i); }))
        continue;
      if (i > 0) out += ';';
      const auto again = std::ranges::find(renumbered, i, &Renumbered::at);
      if (again != renumbered.end()) {
        appendContinuations(out, again->base, again->text, again->language);
        continue;
      }

      // An '=' in the first item, such as a URL, starts no parameter value, nor does one in a comment: the
      // comments before a name go as they stand, never into a value's quotes nor into an encoded word, which
      // would take their blanks and parentheses and leave the name stuck to it.
      // So do the comments beside a token, such as the media type: an item whose 8-bit text is all in
      // comments goes as its bytes.
      const auto parameter = i == 0 ? std::nullopt : writtenParameter(items[i]);
      const bool eightBitInComments = !parameter && !is7bit(items[i]) && is7bit(withoutComments(items[i])) &&
                                      !containsAnyOf(items[i], lineBreakChars) && !m_nulOfWord;
      if (eightBitInComments) {
        appendText(out, toPlainBytes(items[i]));
      } else if (!parameter) {
        emitMfText(out, items[i]);
      } else {
        appendParameter(out, *parameter, inEmail, i + 1 < items.size());
      }
    }
  }

  struct Renumbered {
    size_t at = std::string_view::npos;
    std::set<size_t> dropped;
    std::string base;
    std::string text;
    std::string language;
  };

  // A caller's numbered pieces of a value of which one passes a line even on a line of its own go again
  // as one sequence, in pieces of their joined text: cut alone, a piece would be numbered within its number.
  // Each such value is taken apart; one whose pieces are no sequence that every reader joins alike is left
  // as it was, and its writer then fails (`m_unfitPiece`).
  std::vector<Renumbered> renumberedPieces(const TextPieces& items, bool inEmail) const {
    std::vector<Renumbered> result;
    if (!inEmail || !m_field.allowsFolding()) return result;
    std::vector<std::string_view> bases;
    for (size_t i = 1; i < items.size(); ++i) {
      if (items[i].size() + 2 <= kLongestLine || !containsChar(items[i], '*')) continue;
      const auto parameter = writtenParameter(items[i]);
      if (!parameter) continue;
      const std::string_view name = trimmed(parameter->name);
      if (isNumberedPiece(name) && 2 + name.size() + trimmed(parameter->value).size() + 1 > kLongestLine) {
        const std::string_view base = name.substr(0, name.find('*'));
        if (std::ranges::none_of(bases, [base](std::string_view b) { return equalsIgnoreCase(b, base); }))
          bases.push_back(base);
      }
    }
    for (const std::string_view base : bases) {
      if (std::optional<Renumbered> again = renumberedValue(items, base)) result.push_back(std::move(*again));
    }
    return result;
  }

  std::optional<Renumbered> renumberedValue(const TextPieces& items, std::string_view base) const {
    Renumbered result;
    std::map<unsigned long, std::pair<size_t, std::string>> pieces;
    for (size_t i = 1; i < items.size(); ++i) {
      const auto parameter = writtenParameter(items[i]);
      if (!parameter) continue;
      const std::string_view name = trimmed(parameter->name);
      if (!isNumberedPiece(name) || !equalsIgnoreCase(name.substr(0, name.find('*')), base)) continue;
      const std::string_view number =
          name.substr(name.find('*') + 1, name.size() - name.find('*') - 1 - (name.ends_with('*') ? 1 : 0));
      if (number.size() > 4) return std::nullopt;
      std::string text;
      if (name.ends_with('*')) {
        text = trimmed(parameter->value);
      } else {
        // Its text as the readers join it: the value and the words after it up to its ';'.
        const std::string_view written = trimmed(parameter->value);
        const std::string read = parameterValueOf(written) + wordsOf(written.substr(valueLength(written)));
        for (const char c : read) {
          if (isAlnum(c) || containsChar("!#$&+-.^_`|~", c)) {
            text += c;
          } else {
            appendHexEscape(text, '%', static_cast<uint8_t>(c));
          }
        }
        if (std::stoul(std::string{number}) == 0) text.insert(0, "utf-8''");
      }
      if (!pieces.emplace(std::stoul(std::string{number}), std::pair{i, std::move(text)}).second)
        return std::nullopt;
    }
    if (pieces.empty() || pieces.begin()->first != 0 || pieces.rbegin()->first + 1 != pieces.size())
      return std::nullopt;
    std::string joined;
    for (const auto& [number, piece] : pieces) joined += piece.second;
    if (std::ranges::count(joined, '\'') < 2) return std::nullopt;
    const std::string_view afterCharset = std::string_view{joined}.substr(joined.find('\'') + 1);
    const std::string_view language = afterCharset.substr(0, afterCharset.find('\''));
    LogNull quiet{m_log};
    ContentCoding::StarDecoded star = ContentCoding::decodeStarEncoded(joined, "", quiet);
    std::string decoded = std::move(star.text);
    if (!star.exact || !isUtf8Text(decoded) || containsAnyOf(decoded, lineBreakChars)) return std::nullopt;
    if (consistsOf(language, [](char c) { return isAlnum(c) || c == '-'; })) result.language = language;
    result.base = base;
    result.text = std::move(decoded);
    for (const auto& [number, piece] : pieces) {
      if (result.at == std::string_view::npos || piece.first < result.at) result.at = piece.first;
      result.dropped.insert(piece.first);
    }
    result.dropped.erase(result.at);
    return result;
  }

  // `followed`: another item comes after this one, its ';' on the value's line.
  void appendParameter(std::string& out, const WrittenParameter& parameter, bool inEmail,
                       bool followed) const {
    const std::string_view name = parameter.name;
    const std::string_view written = trimmed(parameter.value);
    // The value as every reader of the field takes it: what follows a quoted value or a token up to the ';'
    // (comments, quoted strings, words) is no part of it, and goes after the value as it stands, never into
    // the quotes; comments go only with a value written as it came, or that came quoted.
    const size_t length = valueLength(written);
    const std::string text = parameterValueOf(written);
    const std::string_view comments = written.substr(length);
    std::string value;
    // A file name held decoded that holds what reads as an encoded word goes in a word of its own, so that
    // its readers decode it once, to this text. Any other parameter of a MIME field goes as it stands.
    const bool wordsAsText = !m_field.takesNoEncodedWords() || isWordedParameter(trimmed(name));
    // A piece of an RFC 2231 value ("name*1") takes no encoded word, which its readers would join to the
    // other pieces undecoded: its 8-bit text goes as the UTF-8 that it is read as.
    const bool eightBitPiece = containsChar(trimmed(name), '*') && !is7bit(text) &&
                               !containsAnyOf(text, lineBreakChars) && !m_nulOfWord;
    if (eightBitPiece) {
      value = text;
    } else if (wordsAsText && ContentCoding::readsAsOtherText(text)) {
      // A word of any charset would carry such 7-bit text bare: it goes in UTF-8's.
      value = m_encoding.codePage == codepage::kUsAscii || is7bit(text) ? asGivenAgain(text)
                                                                        : toEncodedWords(text);
    } else {
      emitMfText(value, text, inEmail);
      // Nor is plain text folded there: the value goes in quotes, where a fold is a line break of the value
      // to a reader that keeps folds (`x="a;\r\n filename=b"`). A line that cannot hold it gets pieces.
      std::string unfolded = value;
      replaceAllOccurrences(unfolded, kFold, " ");
      if (unfolded == text) value = std::move(unfolded);
    }
    // An unquoted value that reads whole here but that other readers cut at a comment or a blank inside it
    // ("a(1).txt", where they stop at the '(') goes as it stands: quotes would change what they read of a
    // parameter that no one set.
    // So does a value that text other than comments follows ("utf-8 \"(\""), which readers that take it into
    // the value read as it was only while the value keeps its form.
    const std::string_view asWritten = written.substr(0, length);
    const bool standsAsRead = !eightBitPiece && !written.starts_with('"') && containsAnyOf(text, "( \t") &&
                              text == asWritten && is7bit(text) && !containsAnyOf(text, "\"\\\r\n") &&
                              value == text;
    // So does an unquoted one that holds a backslash (v\): a backslash there quotes nothing, and quoted, as
    // "v\\", it is misread by readers that take the quote after it for an escaped one.
    const bool keepsBackslash = !eightBitPiece && !written.starts_with('"') && containsChar(text, '\\') &&
                                text == asWritten && is7bit(text) && !containsAnyOf(text, "\"\r\n") &&
                                value == text;
    const bool keepsForm = !eightBitPiece && value == text && is7bit(written) &&
                           !containsAnyOf(written, "\r\n") &&
                           (keepsBackslash || !trimmed(withoutComments(comments)).empty());
    const bool quote =
        !standsAsRead && !keepsForm && (value.empty() ? !written.empty() : needsQuotes(trimmed(name), value));
    if (keepsForm) {
      value = asWritten;
    } else if (quote) {
      value = toQuotedString(value);
    }

    // A value that no line could hold goes out in the numbered pieces of RFC 2231, which a form posted over
    // HTTP must not use (RFC 7578, section 4.2).
    // The comments around the '=' go as they stand, as the comments before the name do, but for those after
    // it beside a value that came unquoted and is written otherwise.
    // A value that came unquoted and is written otherwise (quoted, in encoded words) takes no comment beside
    // it: a reader that knows no comments would read them into the value, beside the quotes that it now has
    // ("a.txt" (c)). One that came quoted was read so already, and keeps them.
    const bool rewritten = value != asWritten && !written.starts_with('"');
    // Nor does its name take the comments before it or before the '=': a reader that knows none finds no
    // parameter of that name behind them ("(c) filename=").
    appendText(out, rewritten && containsChar(parameter.lead, '(') ? std::string{" "}
                                                                   : toPlainBytes(parameter.lead));
    const std::string around =
        (rewritten && containsChar(parameter.beforeEquals, '(') ? std::string{}
                                                                : toPlainBytes(parameter.beforeEquals)) +
        '=' +
        (rewritten && containsChar(parameter.afterEquals, '(') ? std::string{}
                                                               : toPlainBytes(parameter.afterEquals));
    // A line holds the value with all that is written after it on that line: what follows it up to its
    // ';', and the ';' itself where another item comes.
    const auto fitsLine = [&](size_t width) {
      return columnOf(out) + name.size() + around.size() + width + (followed ? 1 : 0) <= kLongestLine;
    };
    const std::string_view plainName = trimmed(name);
    // What follows the value up to its ';' is not folded: a reader that knows no comments reads it into the
    // value, and would read the fold's line break with it.
    std::string after = !comments.empty() && !rewritten ? toPlainBytes(comments) : std::string{};
    if (!after.empty() && !fitsLine(value.size() + after.size())) {
      // No line holds it whole. Its comments say nothing and are left out: never into a value's pieces,
      // where the readers that know comments would read them as the value's. Its words are the value's to
      // a reader that knows no comments, and stay after it, on its line where that holds them, and
      // otherwise with the value in the numbered pieces of RFC 2231, which every reader joins without a
      // line break.
      after = wordsOf(after);
      if (!after.empty() && !fitsLine(value.size() + after.size())) {
        const std::string whole{trimmed(std::string{asWritten} + after)};
        if (inEmail && m_field.allowsFolding() && !containsChar(plainName, '*') && is7bit(whole)) {
          appendContinuations(out, plainName, whole, {});
          return;
        }
      }
    }
    if (!fitsLine(value.size() + after.size()) && inEmail && m_field.allowsFolding()) {
      // A piece that the caller numbered goes as given, on a line of its own where one holds it: pieces
      // of it would be numbered within its number, and read as no part of the value. So does a short
      // parameter after a long line, which pieces would give another form (`size*0*=utf-8''12`).
      const size_t ownLine =
          1 + plainName.size() + around.size() + value.size() + after.size() + (followed ? 1 : 0);
      if (isNumberedPiece(plainName)) {
        if (ownLine <= kLongestLine) {
          foldBeforeParameter(out);
        } else {
          // No line holds it, and its pieces were no sequence to number again: nothing is written.
          m_unfitPiece = true;
        }
      } else if (ownLine <= kLongestUnfolded) {
        foldBeforeParameter(out);
      } else if (!plainName.ends_with('*')) {
        appendContinuations(out, plainName, text, {});
        return;
      } else {
        // A single extended value, "name*=charset'language'text", is cut into pieces of the same text.
        const std::string_view base = plainName.substr(0, plainName.size() - 1);
        if (!base.empty() && !containsChar(base, '*') && std::ranges::count(text, '\'') >= 2) {
          const std::string_view afterCharset = std::string_view{text}.substr(text.find('\'') + 1);
          std::string_view language = afterCharset.substr(0, afterCharset.find('\''));
          if (!consistsOf(language, [](char c) { return isAlnum(c) || c == '-'; })) language = {};
          LogNull quiet{m_log};
          const ContentCoding::StarDecoded decoded = ContentCoding::decodeStarEncoded(text, "", quiet);
          if (decoded.exact && isUtf8Text(decoded.text)) {
            appendContinuations(out, base, decoded.text, language);
            return;
          }
        }
      }
    }
    // A parameter's name is never an encoded word, which no reader would decode there.
    appendText(out, nameBytes(name));
    appendText(out, around);
    out += value;
    out += after;
  }

  // The words of what follows a value, without its comments: " w" of " (c) w".
  static std::string wordsOf(std::string_view after) {
    std::string words;
    for (const char c : withoutComments(after)) {
      if (c != ' ' && c != '\t') {
        words += c;
      } else if (!words.empty() && !words.ends_with(' ')) {
        words += ' ';
      }
    }
    while (words.ends_with(' ')) words.pop_back();
    if (!words.empty() && (after.starts_with(' ') || after.starts_with('\t') || after.starts_with('('))) {
      words.insert(0, 1, ' ');
    }
    return words;
  }

  // "name*1" or "name*1*": one of the numbered pieces of RFC 2231.
  static bool isNumberedPiece(std::string_view name) {
    const size_t star = name.find('*');
    if (star == std::string_view::npos || star == 0) return false;
    std::string_view number = name.substr(star + 1);
    if (number.ends_with('*')) number.remove_suffix(1);
    return !number.empty() && consistsOf(number, [](char c) { return c >= '0' && c <= '9'; });
  }

  // A fold after the last item's ';' takes the place of the blanks there, which would end the line.
  static void dropBlanksAfterSemicolon(std::string& out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ') --end;
    if (end > 0 && out[end - 1] == ';') out.resize(end);
  }

  static void foldBeforeParameter(std::string& out) {
    dropBlanksAfterSemicolon(out);
    out += kFold;
  }

  // The name goes in the header's charset, as a received one came; in a text result, which holds UTF-8 and
  // nothing else, it goes in UTF-8, as the text holds the header's other characters.
  std::string nameBytes(std::string_view name) const {
    if (!TextResultScope::active()) return toPlainBytes(name);
    std::string text{name};
    removeAnyOf(text, lineBreakChars);
    return text;
  }

  // name*0*=utf-8''...; name*1*=... (RFC 2231, sections 3 and 4), each piece on a line of its own within 78.
  static void appendContinuations(std::string& out, std::string_view name, std::string_view utf8,
                                  std::string_view language) {
    const auto isAttributeChar = [](char c) { return isAlnum(c) || containsChar("!#$&+-.^_`|~", c); };
    size_t at = 0;
    for (int number = 0; at < utf8.size() || number == 0; ++number) {
      if (number > 0) out += ';';
      if (number == 0) dropBlanksAfterSemicolon(out);
      std::string line = std::string{kFold} + std::string{name} + '*' + std::to_string(number) + "*=";
      if (number == 0) line += "utf-8'" + std::string{language} + "'";
      constexpr size_t kLeastPiece = 12;
      const size_t shown = line.size() - 2 + 1;  // without the line break, with the ';' after the piece
      const size_t room = shown + kLeastPiece <= kLongestUnfolded ? kLongestUnfolded - shown : kLeastPiece;
      size_t used = 0;
      while (at < utf8.size()) {
        size_t end = at + 1;
        while (end < utf8.size() && isUtf8Continuation(utf8[end])) ++end;
        size_t cost = 0;
        for (size_t i = at; i < end; ++i) cost += isAttributeChar(utf8[i]) ? 1 : 3;
        if (used + cost > room && used > 0) break;
        for (size_t i = at; i < end; ++i) {
          if (isAttributeChar(utf8[i])) {
            line += utf8[i];
          } else {
            appendHexEscape(line, '%', static_cast<uint8_t>(utf8[i]));
          }
        }
        used += cost;
        at = end;
      }
      out += line;
    }
  }

  // In an e-mail, text set and held decoded that holds a word kept as written, one that did not read, stays
  // 7-bit too: beside 8-bit text it goes in words of its own, which read back as the same text.
  void emitMfText(std::string& out, std::string_view text, bool inEmail = false) const {
    const bool breaksLine = containsAnyOf(text, lineBreakChars) || m_nulOfWord;
    const bool heldDecoded = inEmail && !m_field.keepsEncodedWords() && !m_field.isAsReceived();
    const bool holdsWords = hasEncodedWordMarker(text) && !heldDecoded;
    if (!breaksLine && (is7bit(text) || !m_field.allowsEncoding() || holdsWords)) {
      if (m_verbose) m_log.logInfo("Does not need encoding...");
      appendText(out, toPlainBytes(text));
    } else {
      out += toEncodedWords(text);
    }
  }

  std::string toBytes(std::string_view text) const {
    if (is7bit(text)) return std::string{text};
    return convertWithoutLoss(text, m_encoding.codePage).value_or(std::string{text});
  }

  std::string toPlainBytes(std::string_view text) const {
    std::string bytes = toBytes(text);
    removeAnyOf(bytes, lineBreakChars);
    return bytes;
  }

  std::string toEncodedWords(std::string_view text) const {
    const std::string bytes = toBytes(text);
    const int codePage = m_encoding.codePage;
    const std::string_view charset = CharsetNaming::labelFor(codePage, asBytes(bytes));
    const bool fold = m_field.allowsFolding() && m_field.kind() == Kind::Unstructured;

    // Q would leave these bare, inside a quoted parameter.
    const bool breaksQuoting = m_field.kind() == Kind::AttributeList && containsAnyOf(bytes, "\"\\");
    if (m_encoding.form == WordEncoding::Form::B || breaksQuoting) {
      return ContentCoding::encodeBEncodedWordFolded(asBytes(bytes), fold, codePage, charset);
    }

    using Commas = ContentCoding::Commas;
    const Commas commas = m_field.kind() == Kind::AddressList ? Commas::Escape : Commas::Keep;
    return ContentCoding::encodeQEncodedWordFolded(asBytes(bytes), fold, codePage, charset, commas);
  }

  // Plain text, folded. A word that no fold can bring within a line, in text that may hold encoded words,
  // becomes encoded words itself: a line must not pass 998 characters (RFC 5322, section 2.1.1), and should
  // not pass 78.
  void appendText(std::string& out, std::string_view text) const {
    // A field of mailboxes whose name no fold brings within a line is written from its mailboxes, the name
    // as encoded words, whichever way the field was set.
    if (namesMailboxes() && writesAsMailboxes() && !foldsWithinLines(out, text)) {
      emitMfAddressList(out, m_log);
      return;
    }
    // The words are written in UTF-8, which 7-bit text is already.
    const bool mayEncode =
        m_field.kind() == Kind::Unstructured && m_field.allowsFolding() && m_field.allowsEncoding();
    if (!mayEncode || out.size() + text.size() <= kLongestUnfolded || !is7bit(text)) {
      appendFolded(out, text, out.size());
      return;
    }

    // Runs of long words are encoded whole, blanks included: white space between two encoded words is lost.
    size_t plainFrom = 0;
    size_t runStart = std::string_view::npos;
    size_t runEnd = 0;
    const auto flushRun = [&] {
      if (runStart == std::string_view::npos) return;
      const bool hasBlank = runStart > plainFrom;
      appendFolded(out, text.substr(plainFrom, hasBlank ? runStart - 1 - plainFrom : 0), columnOf(out));
      if (hasBlank) out += columnOf(out) + 1 + kLeastEncodedRoom > kLongestUnfolded ? kFold : " ";
      const size_t room = kLongestUnfolded - std::min(columnOf(out), kLongestUnfolded);
      out += encodeFoldedWords(text.substr(runStart, runEnd - runStart), room, WordEncoding::Form::Q, false);
      plainFrom = runEnd;
      runStart = std::string_view::npos;
    };
    for (size_t start = 0; start < text.size();) {
      const size_t end = std::min(text.find(' ', start), text.size());
      const size_t room =
          start == 0 ? kLongestUnfolded - std::min(out.size(), kLongestUnfolded) : kLongestUnfolded - 1;
      if (end - start > room) {
        if (runStart == std::string_view::npos) runStart = start;
        runEnd = end;
      } else if (end > start) {
        flushRun();
      }
      start = end + 1;
    }
    flushRun();
    if (plainFrom < text.size()) appendFolded(out, text.substr(plainFrom), columnOf(out));
  }

  // Whether the folded text keeps every line within 78.
  bool foldsWithinLines(std::string_view out, std::string_view text) const {
    if (out.size() + text.size() <= kLongestUnfolded) return true;
    std::string folded{out};
    appendFolded(folded, text, folded.size());
    for (const std::string_view line : split(folded, '\n')) {
      if (line.size() - (line.ends_with('\r') ? 1 : 0) > kLongestUnfolded) return false;
    }
    return true;
  }

  // Every column past the longest line is judged alike, so no line is looked through further back than
  // that: a field of many pieces on one line is written in time linear in its length.
  static size_t columnOf(std::string_view out) {
    const std::string_view tail = out.substr(out.size() - std::min(out.size(), kLongestLine + 1));
    const size_t lineEnd = tail.rfind('\n');
    return lineEnd == std::string_view::npos ? tail.size() : tail.size() - lineEnd - 1;
  }

  // A fold only ever takes the place of a space, so unfolding gives the text back. The column starts at
  // `column`, which for the first text of a field is all that the output holds.
  void appendFolded(std::string& out, std::string_view text, size_t column) const {
    if (!m_field.allowsFolding() || column + text.size() <= kLongestUnfolded) {
      out += text;
      return;
    }

    // In a list of parameters a fold stands only outside their values: a reader that knows no comments takes
    // everything from a value's '=' to the next ';' for the value, and would find the line break in it
    // (`filename=a.txt (c) x` folded before its comment is a name of two lines).
    const bool parameters = m_field.kind() == Kind::AttributeList;
    bool inQuotes = false;
    bool inValue = false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') inQuotes = !inQuotes;
      if (!inQuotes && parameters && (text[i] == '=' || text[i] == ';')) inValue = text[i] == '=';
      if (!inQuotes && !(parameters && inValue) && foldsAt(text, i, column)) {
        out += kFold;
        column = 0;
      } else {
        out += text[i];
        ++column;
      }
    }
  }

  bool foldsAt(std::string_view text, size_t at, size_t column) const {
    if (text[at] != ' ' || at + 1 == text.size() || text[at + 1] == '>') return false;
    if (column > kFoldAtSpaceAfter) return true;

    // Before a word that would take the line past 78, where a line of its own can hold it.
    const size_t word = std::min(text.find(' ', at + 1), text.size()) - at - 1;
    if (column + 1 + word > kLongestUnfolded && 1 + word <= kLongestUnfolded) return true;

    const bool followsSeparator = at > 0 && containsChar(";,", text[at - 1]);
    return m_field.kind() != Kind::Unstructured && followsSeparator && column > kFoldAtSeparatorAfter + 1;
  }

  const MimeField& m_field;
  const int m_codePage;
  const WordEncoding m_encoding;
  LogBase& m_log;
  // A caller's numbered piece of a parameter that no line holds, as the writer found it.
  mutable bool m_unfitPiece = false;
  const bool m_verbose;
  // Asked once: the value is looked through for it, and a field of many parameters asks for each.
  const bool m_nulOfWord;
};

// A field made with a line break or a NUL is not written without it: the text would be another than the one
// given, and a member that let it through fails here rather than cut it.
bool refusesBrokenLine(const MimeField& field, LogBase& log) {
  if (!field.holdsBrokenLine()) return false;
  log.logData("field", field.name());
  log.logError(
      "A header field value holds a CR, LF or NUL, which would break its line; nothing was written.");
  return true;
}

// A line break in a value that is not written as it came stands there because an encoded word gave it: it
// goes in an encoded word again. A field that takes no encoded words, or whose bytes are no text, cannot
// carry it, and is not written without it.
bool refusesUnencodedBreak(const MimeField& field, LogBase& log) {
  const std::string_view value = field.value();
  if (!containsAnyOf(value, lineBreakChars) || (field.allowsEncoding() && isUtf8Text(value))) return false;
  log.logData("field", field.name());
  log.logError(
      "A header field value holds a line break that only an encoded word can carry, and the field takes "
      "none; nothing was written.");
  return true;
}

// A received field may hold a NUL, which a made one cannot: as it would be written, such a line is refused,
// as the sends refuse the message before they connect, rather than put the NUL out or write the line without
// it. Every writer of a header, at any depth, then fails.
bool refusesNul(std::string_view line, std::string_view name, LogBase& log) {
  if (!containsChar(line, '\0')) return false;
  std::string shown{name};
  std::erase(shown, '\0');
  log.logData("field", shown);
  log.logError("The header field holds a NUL, which no line of a message may carry; nothing was written.");
  return true;
}

// The characters of UTF-8 text: its bytes but those that continue a character.
size_t charactersIn(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Folds a text result's line at its blanks only where it would otherwise pass 998 characters, so that a line
// within the limit stays as it was.
std::string foldedPastLongestLine(std::string_view line) {
  std::string out;
  size_t column = 0;
  for (size_t at = 0; at < line.size();) {
    const size_t next = std::min(line.find(' ', at + 1), line.size());
    const size_t word = charactersIn(line.substr(at, next - at));
    if (line[at] == ' ' && column > 0 && column + word > kLongestLine) {
      out += "\r\n";
      column = 0;
    }
    out.append(line.substr(at, next - at));
    column += word;
    at = next;
  }
  return out;
}

// RFC 5322, section 2.1.1: no line may pass 998 characters. The bytes of a value that is no text cannot go
// in encoded words, nor can the text that a text result shows of them: where no fold brings them within the
// limit, the field is refused. A text result's line is counted in its characters.
bool refusesLongBytes(const MimeField& field, std::string_view written, LogBase& log) {
  // A field as it was received goes to the byte results as it came, as the other received lines do: only
  // one that is written anew, set since or shown in a text result, is held to the limit.
  if (isUtf8Text(field.value()) || (field.isAsReceived() && !TextResultScope::active())) return false;
  const bool text = isUtf8Text(written);
  for (const std::string_view line : split(written, '\n')) {
    const size_t length = text ? charactersIn(line) : line.size();
    if (length - (line.ends_with('\r') ? 1 : 0) <= kLongestLine) continue;
    log.logData("field", field.name());
    log.logError(
        "The header field holds bytes that are no text and that no fold brings within 998 characters a "
        "line; nothing was written.");
    return true;
  }
  return false;
}

}  // namespace

namespace {
thread_local bool writingTextResult = false;
}  // namespace

TextResultScope::TextResultScope(bool active) : m_outer{writingTextResult} {
  writingTextResult = active;
}
TextResultScope::~TextResultScope() {
  writingTextResult = m_outer;
}
bool TextResultScope::active() {
  return writingTextResult;
}

int MimeField::writtenCodePage(int codePage) const {
  if (!m_asReceived) return codePage;
  if (m_readAsUtf8) return codepage::kUtf8;
  return codePage == codepage::kUsAscii && m_readCodePage != 0 ? m_readCodePage : codePage;
}

std::optional<std::string> MimeField::emitMfEncoded(int codePage, MimeControl control, LogBase& log,
                                                    ReceivedLabel label) const {
  if (refusesBrokenLine(*this, log)) return std::nullopt;
  std::string out;
  // A text result holds text: received bytes that are text in no charset (81 under no label), which the
  // field keeps as they came, show as the readers show 8-bit text under no label, in windows-1252, each byte
  // that it lacks as U+FFFD. Where the field's encoded words were read, the value holds their text beside
  // those bytes: the line is read again from the bytes that came, shown so, so that the words stay the text
  // they give.
  if (TextResultScope::active() && m_asReceived && (!m_keepsLine || m_lineIsBytes) && !m_readAsUtf8 &&
      m_readCodePage == 0 && !is7bit(value()) && !utf8TextOf(asBytes(value()))) {
    std::optional<std::string> shown;
    if (!m_keepsLine) {
      shown = bytesToShownText(asBytes(value()), codepage::kAnsi);
    } else if (const std::optional<std::string> line =
                   bytesToShownText(asBytes(keptLine()), codepage::kAnsi)) {
      MimeField again;
      if (again.mfSetContentsSb(*line, control, log)) shown.emplace(again.value());
    }
    if (shown) {
      out.append(name()).append(": ").append(*shown);
      if (allowsFolding()) out = foldedPastLongestLine(out);
      if (refusesNul(out, name(), log) || refusesLongBytes(*this, out, log)) return std::nullopt;
      return out;
    }
  }
  // A signed field that came holding a NUL cannot go as it came, as no line of a message carries one; made
  // again, in encoded words, it would no longer be what was signed.
  if (!control.m_httpMode && m_asReceived && !TextResultScope::active() && !holdsNulOfWord() &&
      containsChar(value(), '\0') && HeaderSignatureOverScope::signsFieldWritten(*this)) {
    log.logData("field", name());
    log.logError(
        "The signed header field holds a NUL, which no line of a message may carry; nothing was written.");
    return std::nullopt;
  }
  // A received field goes as it came, and a kept line holds no NUL.
  if (!control.m_httpMode &&
      appendReceivedLine(out, label.codePage < 0 ? codePage : label.codePage, label.chosen))
    return out;
  if (refusesUnencodedBreak(*this, log)) return std::nullopt;
  // A NUL that stood on the field's own line goes in no encoded word either: the word would carry it past
  // every check of a line for one, to the reader that decodes it, where the same field of 7-bit text is
  // refused. Only a NUL that a received word gave goes in a word again.
  if (!holdsNulOfWord() && refusesNul(value(), name(), log)) return std::nullopt;
  out += name();
  out += ": ";
  const ValueWriter writer{*this, writtenCodePage(codePage), log};
  writer.append(out, control, log);
  if (writer.unfitPiece()) {
    std::optional<std::string> given = lineAsGiven();
    if (!given) {
      (void)writer.unfit(*this, log);
      return std::nullopt;
    }
    out = std::move(*given);
  }
  if (refusesNul(out, name(), log) || refusesLongBytes(*this, out, log)) return std::nullopt;
  return out;
}

std::optional<std::string> MimeField::lineAsGiven() const {
  // A field read from a line keeps its pieces as they came: a received one goes as that line, whatever
  // its length, as the other received lines do (the sends and the renders for sending refuse a line over
  // 998); one that the XML form's text gave goes as its name and value, folded at its blanks where a line
  // would pass 998, as the message that the form was made from wrote it. A caller's pieces have no such
  // form, and every writer fails for them.
  if (m_asReceived && m_keepsLine && !m_lineIsBytes) return std::string{keptLine()};
  if (m_asReceived && m_linePlain) return std::string{name()} + ": " + std::string{value()};
  // One of 8-bit text goes in the bytes that came where they were kept, but to a text result, which holds
  // text: there, and where they were not kept, its text goes as the UTF-8 that the writer gives 8-bit
  // pieces in, and bytes that are no text as a text result shows them.
  if (m_asReceived && (m_lineIsBytes || !is7bit(value()))) {
    if (m_lineIsBytes && (!TextResultScope::active() || isUtf8Text(keptLine())))
      return std::string{keptLine()};
    std::string line = std::string{name()} + ": ";
    if (isUtf8Text(value())) return line + std::string{value()};
    const std::optional<std::string> shown = bytesToShownText(asBytes(value()), codepage::kAnsi);
    if (!shown) return std::nullopt;
    return line + *shown;
  }
  // A setter's value over such pieces of 8-bit bytes holds them as they came (`takePiecesAsGiven`), but to a
  // text result.
  if (setOverEightBitPieces() && (!TextResultScope::active() || isUtf8Text(keptLine())))
    return allowsFolding() ? foldedPastLongestLine(keptLine()) : std::string{keptLine()};
  const bool readEightBit = (m_readAsUtf8 || m_readCodePage != 0 || m_lineIsBytes) && !is7bit(value());
  if (!m_asReceived && (m_linePlain || (m_keepsLine && !m_lineIsBytes) || readEightBit)) {
    std::string line = std::string{name()} + ": " + std::string{value()};
    return allowsFolding() ? foldedPastLongestLine(line) : line;
  }
  return std::nullopt;
}

bool MimeField::refusesUnfitPieces(MimeControl control, LogBase& log) const {
  // Only a parameter that passes a line is cut into pieces, and met unfit.
  if (m_fieldKind != Kind::AttributeList || m_size + 2 <= kLongestLine || lineAsGiven()) return false;
  LogNull quiet{log};
  const ValueWriter writer{*this, writtenCodePage(codepage::kUtf8), quiet};
  std::string out = std::string{name()} + ": ";
  writer.append(out, control, quiet);
  return writer.unfit(*this, log);
}

std::optional<std::string> MimeField::emitMfEncodedValue(int codePage, MimeControl control,
                                                         LogBase& log) const {
  if (refusesBrokenLine(*this, log) || refusesUnencodedBreak(*this, log)) return std::nullopt;
  // As the whole field: a NUL of the line itself goes in no word.
  if (!holdsNulOfWord() && refusesNul(value(), name(), log)) return std::nullopt;
  std::string out;
  const ValueWriter writer{*this, writtenCodePage(codePage), log};
  writer.append(out, control, log);
  if (writer.unfitPiece()) {
    // The value of a field read from a line, as `lineAsGiven` writes the line.
    const std::optional<std::string> given = lineAsGiven();
    if (!given) {
      (void)writer.unfit(*this, log);
      return std::nullopt;
    }
    const size_t colon = given->find(':');
    return std::string{trimmed(std::string_view{*given}.substr(colon + 1))};
  }
  return out;
}

}  // namespace quorvan
