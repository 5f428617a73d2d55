// The XML form of a header.
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/email_addresses.h"
#include "mime/field_syntax.h"
#include "mime/mime_header.h"
#include "mime/mime_parser.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kMailboxFields[] = {"return-path", "qvx-bounce-address", "from", "sender",
                                               "reply-to"};
constexpr std::string_view kRecipientFields[] = {"to", "cc", "bcc", "x-rcpt-to"};
constexpr std::string_view kParameterFields[] = {"content-type", "content-disposition"};
// The mailbox fields that may name several mailboxes (RFC 5322, section 3.6.2); the others hold one path.
constexpr std::string_view kListedMailboxFields[] = {"from", "sender", "reply-to"};

// XML has no control characters, and only some characters in a name: what a header holds otherwise is
// changed so that the document stays well formed.
// A byte that is no UTF-8, or a character that XML does not have (a surrogate, U+FFFE), becomes U+FFFD, as
// it does where the text becomes a string.
std::string xmlText(std::string_view text) {
  std::string out{text};
  std::erase_if(out, [](char c) { return static_cast<uint8_t>(c) < 0x20 && c != '\t'; });
  LogNull quiet;
  if (checkXmlCharacters(out, quiet)) return out;
  std::string fixed;
  for (size_t i = 0; i < out.size();) {
    size_t next = i;
    const std::optional<char32_t> character = decodeUtf8Char(out, next);
    std::string one;
    if (character) appendUtf8CodePoint(one, *character);
    if (!character || next == i || !checkXmlCharacters(one, quiet)) {
      appendUtf8CodePoint(fixed, 0xFFFD);
      i = std::max(next, i + 1);
    } else {
      fixed += one;
      i = next;
    }
  }
  return fixed;
}

// A character other than white space below U+0020, which XML 1.0 has neither as itself nor as a reference;
// line breaks are where a field is folded.
bool holdsXmlControl(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n'; });
}

// A control byte of a field's text other than its blanks and folds, DEL among them: no mailbox holds one, and
// a field of addresses that holds one goes as its text, which its reader gives back as it came, where its
// elements would make the field again otherwise (a ';' after a mailbox lost, a name quoted).
bool holdsControlByte(std::string_view text) {
  return holdsXmlControl(text) || containsChar(text, '\x7f');
}

// A field's tag is its name in lower case; a parameter's attribute keeps the name as it was written, so that
// the field read back is the one that came.
std::string xmlName(std::string_view name, bool lowerCase = true) {
  std::string out;
  for (const char c : lowerCase ? toLowerAscii(name) : std::string{name}) {
    if (c == '*') {
      out += "__ASTERISK__";
    } else {
      out += isAlnum(c) || c == '-' || c == '_' || c == '.' ? c : '_';
    }
  }
  if (out.empty() || !isAlpha(out.front())) out.insert(out.begin(), '_');
  return out;
}

constexpr std::string_view kEncodingAttribute = "encoding";

// Whether every parameter of the field is read back under its own name from the attribute that carries it:
// an attribute name has no '+', no 8-bit byte and no blank, and begins with a letter, so a name that needs
// them would come back as another parameter. Such a field goes as its text.
bool parametersGoAsAttributes(const std::vector<StringPair>& parameters) {
  return std::ranges::all_of(parameters, [](const StringPair& item) {
    std::string name = xmlName(item.key);
    replaceAllOccurrences(name, "__ASTERISK__", "*");
    return equalsIgnoreCase(name, item.key);
  });
}

// Whether text other than comments follows a parameter's value up to its ';' (x=a\"b\", x=1 \"): an
// attribute carries the value alone, which other readers read with that text, so the field goes as its text.
// So does a value of nothing at all (charset=), which an attribute would bring back quoted, as "", which
// policy.default refuses.
bool textFollowsAValue(std::string_view fieldValue) {
  const TextPieces pieces = parameterPieces(fieldValue);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (!parameter) continue;
    const std::string_view written = trimmed(parameter->value);
    if (trimmed(withoutComments(written)).empty()) return true;
    if (!trimmed(withoutComments(written.substr(valueLength(written)))).empty()) return true;
  }
  return false;
}

// A field that goes as its text, which is read as header text: it must hold no control character that XML
// lacks, nor text that its reader would decode, which in these fields is a file name's alone.
bool textGoesAsRead(std::string_view fieldValue, const std::vector<StringPair>& parameters) {
  return !holdsXmlControl(fieldValue) && std::ranges::none_of(parameters, [](const StringPair& item) {
    return isWordedParameter(item.key) && ContentCoding::readsAsOtherText(item.value);
  });
}

// Whether the field goes as its text rather than as a value and attributes: where an attribute would not
// read back as its parameter, or where one would carry less of it than was read (`textFollowsAValue`) and
// the text reads back as it came.
bool goesAsParameterText(std::string_view fieldValue, const std::vector<StringPair>& parameters) {
  return !parametersGoAsAttributes(parameters) ||
         (textFollowsAValue(fieldValue) && textGoesAsRead(fieldValue, parameters));
}

// A parameter named twice: readers differ on which of the two values they take, and an attribute could carry
// only one of them, so that another reader would read a different message.
std::optional<std::string> namedTwice(const std::vector<StringPair>& parameters) {
  std::unordered_set<std::string> named;
  for (const StringPair& item : parameters)
    if (!named.insert(xmlName(item.key)).second) return item.key;
  return std::nullopt;
}

// A field of addresses that goes as its text, as its header would write it, unfolded, in the UTF-8 that XML
// holds. Bytes that are no text go in a word of the "8bit" charset, as those of any other field do.
// A received line that holds 8-bit bytes, a control byte or a fold goes as it came, in such a word, which
// the reader gives back as those bytes with their folds where they stood: its UTF-8, unfolded, would come
// back as another line (a raw E9 as C3 A9).
// Every field of addresses goes so, Resent-To and the others as To.
std::optional<std::string> receivedAddressLine(const MimeField& field) {
  const std::optional<std::string> line = field.receivedLineValue();
  if (line && !containsChar(*line, '\0') && !startsField(*line) &&
      (!isUtf8Text(*line) || holdsControlByte(*line) || containsAnyOf(*line, "\r\n")))
    return ContentCoding::encodeBEncodedWord(asBytes(*line), "8bit");
  return std::nullopt;
}

std::string addressFieldText(const MimeField& field, int codePage, MimeControl control, LogBase& log) {
  if (std::optional<std::string> line = receivedAddressLine(field)) return std::move(*line);
  std::string value = field.emitMfEncodedValue(codePage, control, log).value_or("");
  if (!isUtf8Text(value)) value = field.emitMfEncodedValue(codepage::kUtf8, control, log).value_or("");
  if (!isUtf8Text(value)) return ContentCoding::encodeBEncodedWord(asBytes(field.value()), "8bit");
  return MimeParser::unfoldHeaderLine(value);
}

bool holdsQuotedLocalPart(std::string_view value, LogBase& log) {
  if (!containsChar(value, '"')) return false;
  LogNull quiet{log};
  return std::ranges::any_of(
      _qvEmailAddress::parseEmailAddressList(value, quiet),
      [](const _qvEmailAddress& mailbox) { return containsChar(mailbox.m_address, '"'); });
}

// Whether a quote of the text is left open, a quote inside a comment counted too.
bool leavesQuoteOpen(std::string_view text) {
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (inQuotes && text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      inQuotes = !inQuotes;
  }
  return inQuotes;
}

// Whether a field of addresses goes as its text, which every reader of the form reads back as the same
// field: the form has no element for a group, whose name and members its address elements would lose, and a
// field of several mailboxes that is no comma list of them, such as "a@x, b@y evil@z", would lose the
// mailboxes after the first, or gain one that nobody listed, as elements. A path holds one mailbox.
// A received address with a quoted local part (`"a b"@example.test`) goes so too: an address element holds
// an address as the setters take one, and they refuse such a part.
// A field that gives an address but that the address setters' reading refuses (`N <N a@example.test>`,
// `a b@example.test`) goes so as well: its elements would name the mailbox that another reading makes of it,
// and the e-mail read back would send to that one what the e-mail itself refuses to send.
bool goesAsText(const MimeField& field, LogBase& log) {
  if (_qvEmailAddress::holdsGroup(field.value())) return true;
  if (holdsQuotedLocalPart(field.value(), log)) return true;
  // A sender's field is read as the From setter reads one (`a@example.test;` is no mailbox).
  const bool sender = equalsIgnoreCase(field.name(), "from") || equalsIgnoreCase(field.name(), "sender");
  // A field of addresses that leaves a quote, a comment or angle brackets open, or holds a backslash or a ')'
  // outside them, is no mailbox to any reader, and every send refuses it: it goes as its text, which its
  // reader gives back, where an element would hold the mailbox that a looser reading finds in it
  // (`"evil@evil.test`, `Ann \<evil@evil.test>`), and the reload would send from it or to it.
  if (EmailAddresses::leavesMarkOpen(field.value())) return true;
  // A return path is one address alone, as the reverse path reads it: one with a display name
  // (`"Ann B" <a@example.test>`), which every send refuses, goes as its text, where an element would hold
  // the address that the reload would send from.
  if (equalsIgnoreCase(field.name(), "return-path") && !trimmed(field.value()).empty() &&
      trimmed(field.value()) != "<>" && !EmailAddresses::readAddressAlone(field.value()))
    return true;
  if (!leavesQuoteOpen(field.value()) && EmailAddresses::refusesAddressText(field.value(), sender))
    return true;
  // A sender's or a reply's field that names no mailbox as the setters read one (a name alone, such as an
  // encoded word that decodes to `Eve <evil@evil.test>`), and a bounce address or a Sender that holds other
  // than one mailbox, go so too: an element would hold the name as a mailbox without an address, or the
  // first of several mailboxes alone, and the reload would read another field than the one read here.
  if (isAmongNames(field.name(), kMailboxFields) && !equalsIgnoreCase(field.name(), "return-path") &&
      !leavesQuoteOpen(field.value()) && !trimmed(field.value()).empty()) {
    LogNull quiet{log};
    const auto read = EmailAddresses::readMailboxList(field.value(), quiet, EmailAddresses::Unmailable::kept);
    const bool listed =
        isAmongNames(field.name(), kListedMailboxFields) && !equalsIgnoreCase(field.name(), "sender");
    if (!read || read->empty() || (!listed && read->size() != 1)) return true;
    // A name that only a word of the line decodes to a CR, LF or NUL (`=?utf-8?Q?x=00y?= <a@example.test>`)
    // goes so as well, as To's does: its element would hold the word as a name that the reload takes for
    // text of its own and quotes, and the field read back would be another one.
    if (!containsAnyOf(field.value(), std::string_view{"\r\n\0", 3}) &&
        std::ranges::any_of(_qvEmailAddress::parseEmailAddressList(field.value(), quiet),
                            [&](const _qvEmailAddress& mailbox) {
                              return hasEncodedWordMarker(mailbox.m_friendlyName) &&
                                     containsAnyOf(
                                         ContentCoding::QB_DecodeToUtf8(mailbox.m_friendlyName, quiet),
                                         std::string_view{"\r\n\0", 3});
                            }))
      return true;
    // A bounce address is one address alone, as its setter and the reverse path read it (`a@example.test;`
    // is none).
    if (equalsIgnoreCase(field.name(), "qvx-bounce-address") &&
        !EmailAddresses::readAddressAlone(field.value()))
      return true;
  }
  // A list of recipients that holds a name alone, which its list leaves out and every send refuses, goes so
  // too: as elements it would come back as a mailbox without an address, or without the name.
  if (isAmongNames(field.name(), kRecipientFields) && !leavesQuoteOpen(field.value()) &&
      !trimmed(field.value()).empty()) {
    LogNull quiet{log};
    if (!EmailAddresses::readMailboxList(field.value(), quiet, EmailAddresses::Unmailable::kept)) return true;
  }
  const bool listed =
      isAmongNames(field.name(), kListedMailboxFields) || isAmongNames(field.name(), kRecipientFields);
  return listed && !_qvEmailAddress::isCommaListOfMailboxes(field.value(), log);
}

// The field keeps the encoded words of its names; its element holds the name as its getters give it, which
// the reader of the form reads once. A name that would read as other text there goes in a word of its own.
_qvEmailAddress decodedName(_qvEmailAddress mailbox, LogBase& log) {
  if (!hasEncodedWordMarker(mailbox.m_friendlyName)) return mailbox;
  LogNull quiet{log};
  std::string name = ContentCoding::QB_DecodeToUtf8(mailbox.m_friendlyName, quiet);
  if (!isUtf8Text(name) || containsAnyOf(name, std::string_view{"\r\n\0", 3})) return mailbox;
  mailbox.m_friendlyName = ContentCoding::readsAsOtherText(name)
                               ? ContentCoding::encodeBEncodedWord(asBytes(name), "utf-8")
                               : std::move(name);
  return mailbox;
}

// A list's name that is text already goes as it stands, but for one that would read as other text: that goes
// in a word of its own, which the reader of the form reads once, as it reads the fields' words.
_qvEmailAddress listedName(_qvEmailAddress mailbox) {
  if (mailbox.m_nameIsText && ContentCoding::readsAsOtherText(mailbox.m_friendlyName))
    mailbox.m_friendlyName = ContentCoding::encodeBEncodedWord(asBytes(mailbox.m_friendlyName), "utf-8");
  return mailbox;
}

}  // namespace

void appendXmlTextElement(TreeNode& parent, std::string_view tag, std::string_view text) {
  LogNull quiet;
  const bool fits = checkXmlCharacters(text, quiet) && std::ranges::none_of(text, [](char c) {
                      return static_cast<uint8_t>(c) < 0x20 && c != '\t';
                    });
  if (fits) {
    parent.appendNewChild(tag, text);
    return;
  }
  TreeNode& element = parent.appendNewChild(tag, ContentCoding::encodeBase64(asBytes(text)));
  element.editAttributes().addAttribute(kEncodingAttribute, "base64");
}

// Text that is not read whole, in base64 that is damaged or in an encoding of another name, or cut by an
// element inside it, is no text.
std::optional<std::string> readXmlTextElement(const TreeNode* element) {
  if (!element || element->getNumChildren() != 0) return std::nullopt;
  const std::optional<std::string_view> encoding = element->getAttributeValue(kEncodingAttribute);
  if (!encoding) return element->getContent();
  if (*encoding != "base64") return std::nullopt;
  auto bytes = ContentCoding::decodeBase64Exact(element->getContent());
  if (!bytes) return std::nullopt;
  return std::string{bytes->text()};
}

std::optional<std::string> readXmlAddressElement(const TreeNode* element) {
  if (!element || element->getNumChildren() != 0 || element->getAttributeValue(kEncodingAttribute))
    return readXmlTextElement(element);
  std::string_view stored = element->storedContent();
  // A break that a reference gave is the text's, not layout, wherever it stands beside a CDATA section.
  const bool keepsBreaks = element->getCdata() && element->hasReferencedBreak();
  const std::string_view kLayout = keepsBreaks ? " \t" : " \t\r\n";
  const size_t begin = stored.find_first_not_of(kLayout);
  stored = begin == stored.npos ? std::string_view{}
                                : stored.substr(begin, stored.find_last_not_of(kLayout) + 1 - begin);
  return element->getCdata() ? std::string{stored} : decodeXmlReferences(stored);
}

std::string readXmlAddressText(const TreeNode& element) {
  if (element.getAttributeValue(kEncodingAttribute)) return element.getContent();
  return readXmlAddressElement(&element).value_or(std::string{});
}

// An address is kept whole, whatever it holds: one with a line break is refused where it would be sent.
void _qvEmailAddress::addressToXml(TreeNode& parent) const {
  TreeNode& element = parent.appendNewChild("address");
  appendXmlTextElement(element, "addr", m_address);
  appendXmlTextElement(element, "name", m_friendlyName);
}

void MimeField::mimeFieldToXml(TreeNode& parent, int codePage, MimeControl control, bool keepsAddressText,
                               LogBase& log) const {
  TreeNode& element = parent.appendNewChild(xmlName(name()));

  // An address field with a line break in its text is kept whole, as the address of one entry.
  const bool namesMailboxes = isAmongNames(name(), kMailboxFields) || isAmongNames(name(), kRecipientFields);
  // A header signed over its fields keeps the 8-bit bytes that a field came in, in a word of the "8bit"
  // charset, which the reader of the XML decodes to those bytes: made again from its text, in encoded words,
  // the field would no longer verify. Its folds go with them, which the reader keeps where they stand. So
  // does a field of text that came in encoded words, which its decoded text would make again in others.
  std::optional<std::string> cameAs = keepsAddressText ? receivedEightBitValue() : std::nullopt;
  if (!cameAs && keepsAddressText && !namesMailboxes) cameAs = receivedWordedValue();
  if (cameAs && !containsChar(*cameAs, '\0') && !startsField(*cameAs)) {
    element.setContent(ContentCoding::encodeBEncodedWord(asBytes(*cameAs), "8bit"));
  } else if (namesMailboxes && containsAnyOf(value(), std::string_view{"\r\n\0", 3})) {
    _qvEmailAddress{.m_address = std::string{value()}}.addressToXml(element);
  } else if (!namesMailboxes && !isUtf8Text(value())) {
    // Bytes that were not text in the header's charset go in a word of the "8bit" charset, which the reader
    // of the XML decodes to the same bytes: XML could carry them only changed.
    element.setContent(ContentCoding::encodeBEncodedWord(asBytes(value()), "8bit"));
  } else if (equalsIgnoreCase(name(), "return-path") && !goesAsText(*this, log)) {
    // A return path is one address, or the null path "<>": a name is no part of it and is dropped, as the
    // setters drop it.
    if (trimmed(value()) == "<>") {
      _qvEmailAddress{}.addressToXml(element);
    } else if (const auto mailbox = _qvEmailAddress::loadSingleEmailAddr(value(), log)) {
      _qvEmailAddress{.m_address = mailbox->m_address}.addressToXml(element);
    }
  } else if (namesMailboxes &&
             (goesAsText(*this, log) || holdsControlByte(value()) ||
              (keepsAddressText && !holdsXmlControl(addressFieldText(*this, codePage, control, log))))) {
    // As a field that the form does not break out, read as that text. A control character, which XML
    // cannot carry, puts the text in a word of the "8bit" charset, which the reader decodes to the same
    // header text.
    std::string text = addressFieldText(*this, codePage, control, log);
    if (holdsXmlControl(text)) text = ContentCoding::encodeBEncodedWord(asBytes(text), "8bit");
    element.setContent(text);
  } else if (isAmongNames(name(), kMailboxFields)) {
    // From, Sender and Reply-To may name a list of mailboxes, each of which has its element; one, and a
    // path, go as they always went, as the first mailbox that its readers take.
    const auto list = isAmongNames(name(), kListedMailboxFields)
                          ? _qvEmailAddress::parseEmailAddressList(value(), log)
                          : decltype(_qvEmailAddress::parseEmailAddressList(value(), log)){};
    if (list.size() > 1) {
      for (const _qvEmailAddress& mailbox : list) decodedName(mailbox, log).addressToXml(element);
    } else if (const auto mailbox = _qvEmailAddress::loadSingleEmailAddr(value(), log)) {
      decodedName(*mailbox, log).addressToXml(element);
    }
  } else if (isAmongNames(name(), kRecipientFields)) {
    const auto list = _qvEmailAddress::parseEmailAddressList(value(), log);
    for (const _qvEmailAddress& mailbox : list) mailbox.addressToXml(element);
    if (list.empty()) element.appendNewChild("description", xmlText(value()));
  } else if (isAmongNames(name(), kParameterFields)) {
    const std::vector<StringPair> parameters = parametersOf(value());
    if (goesAsParameterText(value(), parameters) || namedTwice(parameters)) {
      // Read as the header text that it is, as a field without attributes is (`fitsXml` has refused one
      // that would read as other text, and a caller's that names a parameter twice).
      element.setContent(value());
      return;
    }
    element.setContent(xmlText(mainValueOf(value())));
    // XML holds an attribute once (`fitsXml` refuses a parameter named twice): the first is kept.
    std::unordered_set<std::string> named;
    for (const StringPair& item : parameters) {
      std::string attribute = xmlName(item.key, false);
      // A file name that reads as other text, or holds a control character or line break that an encoded
      // word gave it, which no attribute carries as it is (a reader of the XML reads a line break there as a
      // blank), goes in a word of its own, which the reader decodes once; any other value is read as it
      // stands (`fitsXml` has refused one with a control character).
      if (named.insert(toLowerAscii(attribute)).second)
        element.editAttributes().addAttribute(
            std::move(attribute),
            xmlText(isWordedParameter(item.key) &&
                            (ContentCoding::readsAsOtherText(item.value) || holdsXmlControl(item.value) ||
                             containsAnyOf(item.value, "\r\n"))
                        ? ContentCoding::encodeBEncodedWord(asBytes(item.value), "utf-8")
                        : item.value));
    }
  } else if (const std::optional<std::string> line =
                 Email2::holdsAddresses(name()) ? receivedAddressLine(*this) : std::nullopt) {
    element.setContent(*line);
  } else {
    // A control character, which XML cannot carry, goes in an encoded word, which the reader of the header
    // decodes as it decodes any other.
    // `fitsXml` has refused a field that holds a broken line.
    std::string value = emitMfEncodedValue(codePage, control, log).value_or("");
    // Text that the header writes as bytes of its charset, beside a word kept as written or in a field
    // that takes no words, goes into XML as the UTF-8 that XML holds.
    if (!isUtf8Text(value)) value = emitMfEncodedValue(codepage::kUtf8, control, log).value_or("");
    // A field of addresses goes in a word of the "8bit" charset, which the reader decodes to the bytes that
    // came: an encoded word is no address, and the field would be read as another one.
    if (holdsXmlControl(value))
      value = ContentCoding::encodeBEncodedWord(asBytes(this->value()),
                                                Email2::holdsAddresses(name()) ? "8bit" : "utf-8");
    // Header text that holds what the reader takes for such a word (one of an unknown charset, kept as it
    // came) goes in a word of its own, which the reader decodes to that header text and reads as the
    // header's own. The text as the header writes it goes, not the field's decoded text, which a word of
    // another charset may have given and which read as header text would be decoded a second time.
    else if (containsSubstringNoCase(value, "?8bit?"))
      value = ContentCoding::encodeBEncodedWord(asBytes(value), "8bit");
    element.setContent(xmlText(value));
  }
}

bool MimeField::fitsXml(MimeControl control, LogBase& log) const {
  const bool namesMailboxes = isAmongNames(name(), kMailboxFields) || isAmongNames(name(), kRecipientFields);
  // A field of addresses goes as its elements, which the reader checks or keeps whole as they came, or as
  // its text, in a word of the "8bit" charset where it holds a control character.
  if (namesMailboxes) return true;
  if (m_brokenLine)
    return log.fail("A header field value holds a CR, LF or NUL, which would break its line.", "field",
                    name());
  // A caller's numbered pieces that no line holds, which every writer refuses, have no form here either: the
  // form's reader takes its fields as read from lines, which go as they came.
  if (refusesUnfitPieces(control, log)) return false;
  // Any other field goes in an encoded word where it holds a NUL, as a control character does; a NUL that
  // came on the line itself goes so only where the header's writer writes it in a word (beside 8-bit text,
  // `Subject: \xE9\0`), as the MIME writers and the sends then carry it: the form holds what they write.
  // One that they would write as it stands, which no line may carry, does not go this way either.
  if (!isAmongNames(name(), kParameterFields) || !isUtf8Text(value())) {
    if (containsChar(value(), '\0') && !holdsNulOfWord()) {
      LogNull quiet{log};
      const std::optional<std::string> written = emitMfEncodedValue(codepage::kUtf8, control, quiet);
      if (!written || containsChar(*written, '\0'))
        return log.fail("A header field holds a NUL, which the XML form cannot carry.", "field", name());
    }
    return true;
  }
  const std::vector<StringPair> parameters = parametersOf(value());
  if (goesAsParameterText(value(), parameters)) {
    if (!textGoesAsRead(value(), parameters))
      return log.fail("A parameter's name cannot be an XML attribute, and the field cannot go as its text.",
                      "field", name());
    return true;
  }
  // The value and the parameters are what goes as the element and its attributes.
  if (containsChar(mainValueOf(value()), '\0'))
    return log.fail("A header field holds a NUL, which the XML form cannot carry.", "field", name());
  for (const StringPair& item : parameters) {
    if (containsChar(item.value, '\0') || containsChar(item.key, '\0'))
      return log.fail("A header field holds a NUL, which the XML form cannot carry.", "field", name());
    // A file name goes in a word where it holds one; another value would lose it.
    if (!isWordedParameter(item.key) && holdsXmlControl(item.value)) {
      log.logData("parameter", item.key);
      return log.fail("A parameter's value holds a control character, which the XML form cannot carry.",
                      "field", name());
    }
  }
  if (const std::optional<std::string> twice = parameterNamedTwice()) {
    log.logData("parameter", *twice);
    return log.fail("A parameter is named twice in the field, which the XML form cannot carry.", "field",
                    name());
  }
  return true;
}

std::optional<std::string> MimeField::parameterNamedTwice() const {
  if (!isAmongNames(name(), kParameterFields) || !isUtf8Text(value())) return std::nullopt;
  const std::vector<StringPair> parameters = parametersOf(value());
  if (goesAsParameterText(value(), parameters)) return std::nullopt;
  std::optional<std::string> twice = namedTwice(parameters);
  // A field read from a line goes as its text, which its reader reads back as it came, both values in it;
  // but for a boundary named twice, as the form carries the parts that one of them delimits.
  if (twice && !equalsIgnoreCase(*twice, "boundary") && lineAsGiven() && textGoesAsRead(value(), parameters))
    return std::nullopt;
  return twice;
}

void MimeHeader::mimeHeaderToXml(TreeNode& parent, int codePage, const XmlRecipients& recipients,
                                 LogBase& log) const {
  LogContextExitor context{log, "mimeHeaderToXml", log.isVerbose()};
  TreeNode& header = parent.appendNewChild("header");
  struct List {
    std::string_view tag;
    std::span<const _qvEmailAddress> mailboxes;
    bool written = false;
  };
  List lists[] = {{"to", recipients.to}, {"cc", recipients.cc}, {"bcc", recipients.bcc}};
  // A DKIM or DomainKey signature covers the text of the fields that it names: its fields of addresses are
  // read back as that text, not rebuilt from address elements.
  const bool signedFields = hasField("DKIM-Signature") || hasField("DomainKey-Signature");
  // So the lists of To and Cc stand in place of no signed field, whatever asks for them there.
  const bool listsInPlace = recipients.inPlaceOfFields && !signedFields;
  const auto writeList = [&](List& list) {
    TreeNode& element = header.appendNewChild(list.tag);
    // A quoted local part goes as the field's text, as a received field of one does: no address element
    // carries one. A line break stays with its address element, where the sends refuse it.
    const bool quotedLocal = std::ranges::any_of(
        list.mailboxes, [](const _qvEmailAddress& mailbox) { return containsChar(mailbox.m_address, '"'); });
    const bool breaks = std::ranges::any_of(list.mailboxes, [](const _qvEmailAddress& mailbox) {
      return containsAnyOf(mailbox.m_address, std::string_view{"\r\n\0", 3}) ||
             containsAnyOf(mailbox.m_friendlyName, std::string_view{"\r\n\0", 3});
    });
    if (quotedLocal && !breaks) {
      element.setContent(
          MimeParser::unfoldHeaderLine(_qvEmailAddress::emitAsMimeField(list.mailboxes, {}, log)));
    } else {
      for (const _qvEmailAddress& mailbox : list.mailboxes) listedName(mailbox).addressToXml(element);
    }
    list.written = true;
  };
  for (const MimeField& field : m_fields) {
    List* own = nullptr;
    // The blind copies are the list's, which a Bcc field that was read also names: they go once.
    for (List& list : lists) {
      const bool inPlace = listsInPlace || list.tag == "bcc";
      if (inPlace && !list.mailboxes.empty() && equalsIgnoreCase(field.name(), list.tag)) own = &list;
    }
    if (!own) {
      field.mimeFieldToXml(header, codePageOrOwn(codePage), m_control, signedFields, log);
    } else if (!own->written) {
      writeList(*own);
    }
  }
  for (List& list : lists) {
    const bool follows = listsInPlace || list.tag == "bcc";
    if (follows && !list.written && !list.mailboxes.empty()) writeList(list);
  }
}

}  // namespace quorvan
