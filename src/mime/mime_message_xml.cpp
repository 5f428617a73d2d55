// The XML form of a part tree: a "header" element with one element for each field, and a "body" element with
// the body in its transfer encoding, or with the sub-parts.
#include <algorithm>
#include <span>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "crypto/hash/hash.h"
#include "docmodel/xml/xml_document_reader.h"
#include "docmodel/xml/xml_encoding.h"
#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_writer.h"
#include "files/fs/file_sys.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/email_address.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/parameter_order.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr std::string_view kAddressTags[] = {
    "from", "return-path", "qvx-bounce-address", "sender", "reply-to", "to", "cc", "bcc", "x-rcpt-to"};

bool isAddressTag(std::string_view name) {
  return std::ranges::any_of(kAddressTags, [&](std::string_view tag) { return equalsIgnoreCase(name, tag); });
}

// A body that XML cannot carry as it is goes as base64, and says so: XML has no NUL or other control
// characters, and only UTF-8 text.
constexpr std::string_view kEncodingAttribute = "encoding";

// The first part of a multipart/signed goes as its tree and, beside it, as the bytes that were signed, which
// no tree gives back exactly (the case of a field's name, its folds and blanks): the reader builds the part
// from those bytes, so that what a verifier checks and what is shown are one.
constexpr std::string_view kSignedContentTag = "signed_content";

bool fitsInXml(std::string_view body) {
  LogNull quiet;
  return checkXmlCharacters(body, quiet);
}

// Whether bytes come through an XML processor and the loaders as they stood. Every processor gives each line
// end as LF (XML 1.0, section 2.11), and the loaders give the lines of a body that carries lines their CR LF
// back, so lines that all end in CR LF, or bytes with no line end, are read again as they are. Lines that all
// end in LF are read back so only where `lfLinesRenderCrLf`: every render of the body writes them in CR LF
// anyway. Other LF lines (data such as an octet-stream, a signature or an image, and a MIME entity's text,
// whose renders keep its bytes) would come back with a CR before each LF, so they go in base64, as do a lone
// CR and a bare LF beside CR LF lines.
bool keptAsXmlLines(std::string_view bytes, bool lfLinesRenderCrLf) {
  if (!hasBareCrOrLf(bytes)) return true;
  return lfLinesRenderCrLf && !containsChar(bytes, '\r');
}

bool isTransferEncoded(std::string_view encoding) {
  return equalsIgnoreCase(encoding, "base64") || equalsIgnoreCase(encoding, "quoted-printable");
}

std::string rawWordsDecoded(std::string_view text) {
  return std::string{ContentCoding::decodeEncodedWords(text).text()};
}

// Whether the header text would read the value otherwise than it stands: as the end of its field, or cut at
// a NUL.
bool breaksField(std::string_view text) {
  return containsChar(text, '\0') || startsField(text);
}

// The e-mail keeps these fields' addresses whole from their elements; "x-rcpt-to" it takes from the text.
bool keptWholeByEmail(const TreeNode& field) {
  return !field.tagMatches("x-rcpt-to", Case::Ignore);
}

// Null, after a log line, when an address is present but cannot be read whole: the message would go to fewer
// recipients, or to other ones.
std::optional<std::string> addressLine(const TreeNode& field, MimeMessage2::BrokenAddress broken,
                                       LogBase& log) {
  const bool keepsBroken = broken == MimeMessage2::BrokenAddress::keptByCaller && keptWholeByEmail(field);
  std::string line = field.getTag() + ": ";
  // The list is its address elements, each of an address and a name, and the description that the writer
  // gives a list of none: anything else in it would be passed over, and the message sent to fewer
  // recipients than it names, or shown to others.
  if (!trimmed(field.getContent()).empty())
    return log.fail("A field of addresses in the XML holds text beside its addresses; nothing was loaded.",
                    "field", field.getTag());
  bool first = true;
  for (const TreeNode* entry : field.children()) {
    if (entry->getTag() == "description") continue;
    const TreeNode* addrElement = entry->getChildWithTag("addr");
    const TreeNode* nameElement = entry->getChildWithTag("name");
    const bool fixedChildren = std::ranges::all_of(entry->children(), [](const TreeNode* part) {
      return part->getTag() == "addr" || part->getTag() == "name";
    });
    if (entry->getTag() != "address" || !addrElement || !nameElement || !fixedChildren ||
        entry->getNumChildren() != 2 || !trimmed(entry->getContent()).empty()) {
      log.logData("element", entry->getTag());
      return log.fail(
          "A field of addresses in the XML holds other than address elements; nothing was loaded.", "field",
          field.getTag());
    }
    auto addr = readXmlAddressElement(addrElement);
    auto name = readXmlTextElement(nameElement);
    if (!addr || !name)
      return log.fail("An address of the XML cannot be read whole.", "field", field.getTag());
    // An address element holds an address alone, as AddTo takes one: list punctuation, a quote, a name, a
    // second address or an encoded word in it would be read as other mailboxes than the one it names; a
    // comment and a source route are left out, as AddTo leaves them out.
    if (!containsAnyOf(*addr, std::string_view{"\r\n\0", 3}) && containsAnyOf(*addr, ",;\""))
      return log.fail("An address of the XML cannot be read whole.", "field", field.getTag());
    if (!first) line += ",\n ";
    first = false;

    // The address as the setters read one: blanks beside the '@' joined, other blanks refused. A line break
    // that a character reference gives at either end is kept, as the e-mail keeps it. A character that no
    // mailbox may hold is kept too: the field is the received one, which goes out as it came and fails the
    // sends, where the envelope is checked.
    const bool givenWithBreak = containsAnyOf(*addr, std::string_view{"\r\n\0", 3});
    std::optional<std::string> address = givenWithBreak
                                             ? std::optional<std::string>{*addr}
                                             : Email2::readAddressAlone(*addr, Email2::Unmailable::kept);
    if (!address) return log.fail("An address of the XML cannot be read whole.", "field", field.getTag());
    // The header text that a part is read from has no line break inside a field. An e-mail takes such an
    // address whole from its element, and refuses it where it is sent; any other reader refuses it here, as
    // it does a name that a line break would end (a fold is unfolded).
    // A break at an end of the element is one too: trimmed, the message would name another address than
    // the one written.
    const bool brokenAddress = containsAnyOf(*addr, std::string_view{"\r\n\0", 3});
    if (!keepsBroken && (brokenAddress || breaksField(trimmed(*name))))
      return log.fail("An address of the XML holds a line break or a NUL, which its field cannot carry.",
                      "field", field.getTag());
    // The e-mail reads a name given as text as its setters do, which refuse one holding a line break:
    // kept, it would go out as words that give the break to every reader. A name in base64 is the form's
    // own carrier of a received name, which is kept as it came.
    if (keepsBroken && !nameElement->getAttributeValue(kEncodingAttribute) &&
        containsAnyOf(trimmed(*name), std::string_view{"\r\n\0", 3}))
      return log.fail("A name of the XML holds a line break or a NUL, which the name setters refuse.",
                      "field", field.getTag());
    removeAnyOf(*address, std::string_view{"\r\n\0", 3});
    removeAnyOf(*name, std::string_view{"\r\n\0", 3});
    // A return path holds an address alone, and the empty one is the null path "<>".
    const bool returnPath = field.tagMatches("return-path", Case::Ignore);
    std::string friendly{returnPath ? std::string_view{} : trimmed(*name)};
    const bool rawWords = containsSubstring(friendly, "?8bit?");
    if (rawWords) friendly = rawWordsDecoded(friendly);
    // The decoded name is what the field is read from.
    if (breaksField(friendly))
      return log.fail("A name of the XML decodes to a line break or a NUL, which would end its field.",
                      "field", field.getTag());
    // A name of text beyond printable ASCII (`café`, a control character) goes in an encoded word, as the
    // writer puts a caller's name: quoted, it would be read back as a received field that goes out in its
    // raw bytes.
    const bool plain = std::ranges::all_of(friendly, [](char c) {
      const auto byte = static_cast<uint8_t>(c);
      return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
    if (!friendly.empty() && !rawWords && !plain && isUtf8Text(friendly))
      line += ContentCoding::encodeBEncodedWord(asBytes(friendly), "utf-8") + ' ';
    else if (!friendly.empty())
      line += toQuotedString(friendly) + ' ';
    // An address without a name is written bare, as the setters write it, so that it is read as the same text
    // set directly is: a word without '@' is a name in From and no address that a message can go to, where
    // between brackets it would be taken for one. A colon (a domain literal's) would read as a group.
    // A return path is the exception: its one address stands in angle brackets, as the writer gives it.
    const bool bare = friendly.empty() && !containsChar(*address, ':') && !returnPath;
    line += bare ? *address : '<' + *address + '>';
  }
  return line + '\n';
}

// The order in which a field's attributes go into its line: as the element gives them, or by name, for a
// comparison of two forms of one header. Attributes have no order in XML, and a processor may give them in
// another (a canonical form sorts them).
enum class AttributeOrder { asGiven, byName };

// Null, after a log line, when the field cannot be written into the header text as one field.
std::optional<std::string> headerLine(const TreeNode& field, MimeMessage2::BrokenAddress broken, LogBase& log,
                                      AttributeOrder order = AttributeOrder::asGiven) {
  // A field of addresses that its elements cannot carry, a group, is its text.
  if (field.getNumChildren() != 0 && std::ranges::any_of(kAddressTags, [&](std::string_view tag) {
        return field.tagMatches(tag, Case::Ignore);
      })) {
    return addressLine(field, broken, log);
  }
  // Any other field is read as its text, which an element inside it would cut.
  if (field.getNumChildren() != 0)
    return log.fail("A header field of the XML holds an element inside its text; nothing was loaded.",
                    "field", field.getTag());
  const auto refuse = [&] {
    return log.fail("A header field of the XML holds a line break, which would begin a field of its own.",
                    "field", field.getTag());
  };
  // A field of addresses is one text, read as an address element is: without the layout of the document
  // around it, and with a line break that a character reference gives.
  const bool addresses = Email2::holdsAddresses(field.getTag());
  std::string value = addresses ? readXmlAddressText(field) : field.getContent();
  if (startsField(trimmedRight(value))) return refuse();
  // A line break at its end, which its field would drop, is refused too, unless the e-mail keeps the text
  // whole beside its field.
  if (broken == MimeMessage2::BrokenAddress::refused && addresses &&
      containsAnyOf(value, std::string_view{"\r\n\0", 3}))
    return log.fail("An address of the XML holds a line break or a NUL, which its field cannot carry.",
                    "field", field.getTag());
  for (const auto& [name, attribute] : field.attributes().all()) {
    if (startsField(name) || startsField(attribute)) return refuse();
  }

  if (containsSubstringNoCase(value, "?8bit?")) {
    // Its encoded words are decoded to the bytes that the field is read from, which must still be one field.
    value = rawWordsDecoded(value);
    if (breaksField(trimmedRight(value)))
      return log.fail(
          "A header field of the XML decodes to a line break or a NUL, which would end the field.", "field",
          field.getTag());
  }
  std::string line = field.getTag() + ": " + std::string{trimmedRight(value)};
  std::vector<XmlAttribute> attributes{field.attributes().all().begin(), field.attributes().all().end()};
  if (order == AttributeOrder::byName)
    std::ranges::stable_sort(attributes, {}, [](const XmlAttribute& attribute) { return attribute.name; });
  // A parameter that came empty (charset="") is written so again: a label that names no charset is read as
  // such, and dropped it would leave the bytes read as text under no label.
  for (const auto& [name, attribute] : attributes) {
    if (name.empty()) continue;
    std::string parameter{name};
    replaceAllOccurrences(parameter, "__ASTERISK__", "*");
    // An extended value (charset*=utf-8''caf%C3%A9, or '') is never quoted (RFC 2231, section 7): one that
    // is all such characters goes as it is, so that it reads back as the value that came.
    const bool extendedValue =
        parameter.ends_with('*') && !attribute.empty() && std::ranges::all_of(attribute, [](char c) {
          return c > ' ' && c < 0x7F && !containsChar("()<>@,;:\\\"/[]?=", c);
        });
    // A value that would be a token but for its backslashes (v\, utf-8\) goes as a token too, as the writer
    // keeps such a value where it came unquoted: a backslash there quotes nothing, and quoted, as "v\\", it
    // is misread by readers that take the quote after it for an escaped one, and lose what follows.
    const bool tokenWithBackslash =
        containsChar(attribute, '\\') && is7bit(attribute) && [](std::string rest) {
          std::erase(rest, '\\');
          return !hasTokenSpecials(rest) &&
                 std::ranges::none_of(rest, [](char c) { return c <= ' ' || c == 0x7F; });
        }(std::string{attribute});
    line += "; " + parameter + '=' +
            (extendedValue || tokenWithBackslash ? std::string{attribute} : toQuotedString(attribute));
  }
  return line + '\n';
}

// A header's fields as the form's reader writes them into its header text, the Bcc fields apart: the form's
// "bcc" holds the blind copies as one list, whichever fields gave them, and with those that AddBcc gave,
// which no field of the message holds.
struct HeaderLines {
  std::string others;
  std::string blindCopies;
};

std::optional<HeaderLines> headerLinesOf(const TreeNode* header, MimeMessage2::BrokenAddress broken,
                                         LogBase& log, AttributeOrder order = AttributeOrder::asGiven) {
  HeaderLines lines;
  if (!header) return lines;
  for (const TreeNode* field : header->children()) {
    const std::optional<std::string> line = headerLine(*field, broken, log, order);
    if (!line) return std::nullopt;
    (field->tagMatches("bcc", Case::Ignore) ? lines.blindCopies : lines.others) += *line;
  }
  return lines;
}

// The blind copies that the values of Bcc fields name, in order, as the e-mail reads its recipients from
// them: their names decoded, so that a mailbox named in an encoded word in one and in its text in the other
// is one.
std::vector<_qvEmailAddress> blindCopiesOf(std::string_view values, LogBase& log) {
  if (values.empty()) return {};
  std::vector<_qvEmailAddress> list = _qvEmailAddress::readFieldMailboxes(values, log);
  for (_qvEmailAddress& mailbox : list) {
    if (hasEncodedWordMarker(mailbox.m_friendlyName))
      mailbox.m_friendlyName = ContentCoding::QB_DecodeToUtf8(mailbox.m_friendlyName, log);
  }
  return list;
}

// The blind copies that the Bcc fields of `header` name.
std::vector<_qvEmailAddress> blindCopiesIn(const MimeHeader& header, LogBase& log) {
  std::string values;
  for (const MimeField& field : header.fields()) {
    if (!field.isNamed("bcc")) continue;
    if (!values.empty()) values += ',';
    values += field.value();
  }
  return blindCopiesOf(values, log);
}

// The blind copies that Bcc lines of the form's text name.
std::vector<_qvEmailAddress> blindCopiesIn(std::string_view lines, LogBase& log) {
  MimeHeader header;
  header.loadMimeHeaderText(lines, {codepage::kUtf8, {}}, log);
  return blindCopiesIn(header, log);
}

// Whether `list` begins with the blind copies of `first`.
bool beginsWithBlindCopies(std::span<const _qvEmailAddress> list, std::span<const _qvEmailAddress> first) {
  return list.size() >= first.size() &&
         std::ranges::equal(first, list.first(first.size()), [](const auto& x, const auto& y) {
           return equalsIgnoreCase(trimmed(x.m_address), trimmed(y.m_address)) &&
                  trimmed(x.m_friendlyName) == trimmed(y.m_friendlyName);
         });
}

// The header that the form keeps as its lines beside the tree of a message signed in it, where those lines
// are read as the tree's fields are: none where the form keeps none, or lines that read otherwise (the tree
// changed by hand, or a document of another writer). Its blind copies are the tree's: the lines' own Bcc
// fields (those that a signature covers) begin the tree's list, and the rest (AddBcc's, which no field of
// the e-mail holds) follow them in fields of their own, as many as `addedBlindCopies` says.
// Where no e-mail takes those fields back into its recipients (`recipientsApart` false: a MIME entity has
// none), a field that a signature would cover at the end of the header is left out, with a line that names
// its blind copies: they were never part of the message signed, and shown there they would break it.
std::optional<MimeHeader> keptSignedHeader(const TreeNode& message, MimeMessage2::BrokenAddress broken,
                                           bool recipientsApart, size_t& addedBlindCopies, LogBase& log) {
  const TreeNode* element = message.getChildWithTag(MimeMessage2::kXmlHeaderSignedHeader);
  if (!element) return std::nullopt;
  const std::optional<DataBuffer> lines = ContentCoding::decodeBase64Exact(element->getContent());
  LogNull quiet{log};
  MimeHeader kept;
  if (lines) kept.loadMimeHeaderText(lines->text(), {}, quiet);
  if (!lines || !signsWholeBody(kept)) {
    log.logInfo("The XML keeps signed header lines that cannot be read: the tree's fields are taken.");
    return std::nullopt;
  }
  const TreeNodeRef form = TreeNode::createRoot("mime_message");
  kept.mimeHeaderToXml(*form, codepage::kNone, {}, quiet);
  // The lines are compared with each field's parameters in one order, whatever order the document gives its
  // attributes in.
  const std::optional<HeaderLines> keptLines =
      headerLinesOf(form->getChildWithTag("header"), broken, quiet, AttributeOrder::byName);
  const std::optional<HeaderLines> treeLines =
      headerLinesOf(message.getChildWithTag("header"), broken, quiet, AttributeOrder::byName);
  const auto differs = [&] {
    log.logInfo("The signed header lines of the XML do not read as its header: the tree's fields are taken.");
    return std::nullopt;
  };
  if (!keptLines || !treeLines || keptLines->others != treeLines->others) return differs();
  if (keptLines->blindCopies == treeLines->blindCopies) return kept;
  MimeHeader added;
  if (keptLines->blindCopies.empty()) {
    added.loadMimeHeaderText(treeLines->blindCopies, {codepage::kUtf8, {}}, quiet);
  } else {
    // Those that the lines hold (two Bcc fields that a signature covers) are read as one list in the tree,
    // which holds their names as the e-mail reads them: the lines' own are read so from their fields.
    const std::vector<_qvEmailAddress> own = blindCopiesIn(kept, quiet);
    const std::vector<_qvEmailAddress> tree = blindCopiesIn(treeLines->blindCopies, quiet);
    if (!beginsWithBlindCopies(tree, own)) return differs();
    const std::span<const _qvEmailAddress> rest = std::span{tree}.subspan(own.size());
    if (!rest.empty()) {
      const std::string line = "Bcc: " + _qvEmailAddress::emitAsMimeField(rest, {}, quiet);
      // Every one of them, or the tree's list: a blind copy left out would not be sent to.
      if (blindCopiesIn(line, quiet).size() != rest.size()) return differs();
      added.loadMimeHeaderText(line, {codepage::kUtf8, {}}, quiet);
    }
  }
  if (!recipientsApart && added.getNumFields() != 0 &&
      HeaderSignatureCover{kept}.coversAt("Bcc", kept.getNumFields())) {
    log.logInfo(
        "Blind copies that the XML adds are left out of the header, where its signature would cover "
        "them.");
    for (const MimeField& field : added.fields()) log.logData("bcc", field.value());
    return kept;
  }
  for (const MimeField& field : added.fields()) kept.appendFieldCopy(field);
  addedBlindCopies = added.fields().size();
  return kept;
}

// The elements of a message in the form that are read once, and those of them that hold base64.
constexpr std::string_view kXmlElementsOnce[] = {"header",
                                                 "body",
                                                 "replace_patterns",
                                                 kSignedContentTag,
                                                 MimeMessage2::kXmlHeaderSignedHeader,
                                                 MimeMessage2::kXmlHeaderSignedBody,
                                                 MimeMessage2::kXmlHeaderSignedFields};
constexpr std::string_view kXmlBase64Elements[] = {kSignedContentTag, MimeMessage2::kXmlHeaderSignedHeader,
                                                   MimeMessage2::kXmlHeaderSignedBody,
                                                   MimeMessage2::kXmlHeaderSignedFields};
// Those whose readers would go on without bytes that are not exact base64; the others fail then themselves.
constexpr std::string_view kXmlBase64Kept[] = {MimeMessage2::kXmlHeaderSignedHeader,
                                               MimeMessage2::kXmlHeaderSignedFields};

// Whether a leaf's body, which the form gives as text, is lines: quoted-printable text, and a 7bit or 8bit
// body, which RFC 2045 (section 2.8) makes CR LF lines whatever its type (an application/pgp-signature,
// JSON), but for text in the bytes of a charset of wide units, whose line ends are no single bytes:
// `codePage` is the charset of the bytes that the form gives, which is UTF-8 but for a body marked with its
// own charset (text under a UTF-16 label is given in UTF-8, whose lines are those of the text). A binary body
// is no lines and is read as it stands, whatever its type (the writers give it in base64; an earlier writer
// gave it as text). Of another encoding, the body of a text part (one without a type too), of a message or of
// a multipart's text.
bool carriesLines(std::string_view contentType, std::string_view transferEncoding, int codePage) {
  const std::string_view encoding = trimmed(transferEncoding);
  if (equalsIgnoreCase(encoding, "quoted-printable")) return true;
  if (codepage::isWide(codePage)) return false;
  if (encoding.empty() || equalsIgnoreCase(encoding, "7bit") || equalsIgnoreCase(encoding, "8bit"))
    return true;
  if (equalsIgnoreCase(encoding, "binary")) return false;
  const std::string_view type = trimmed(contentType);
  return readsAsText(lowercaseMediaType(type)) || valueNamesTextOrXml(type) ||
         beginsWithIgnoreCase(type, "message/") || isMultipartMediaType(lowercaseMediaType(type));
}

bool holdsMessage(const TreeNode& element) {
  return element.getChildWithTag("header") && element.getChildWithTag("body");
}

// Whether the reader takes all that the message's own elements hold, which the form's writer never gives
// otherwise: an element that is read once given twice would lose the other, an element inside a body (but
// for its parts) or inside base64 would cut its text, and base64 that is not exact would load fewer bytes.
// Each is a failure with its reason, whichever loader reads the form.
bool xmlMessageReadsWhole(const TreeNode& message, size_t depth, LogBase& log) {
  // A message holds only the elements that its writers give it, where they give them: one that its reader
  // does not take would be lost with the load reported done. The e-mail's own elements (its patterns, and a
  // body signed in its header) stand in the top message alone, and a part's signed content in a part.
  for (const TreeNode* child : message.children()) {
    const std::string_view tag = child->getTag();
    const bool topOnly = tag == "replace_patterns" || tag == MimeMessage2::kXmlHeaderSignedBody ||
                         tag == MimeMessage2::kXmlHeaderSignedFields;
    const bool known = std::ranges::find(kXmlElementsOnce, tag) != std::ranges::end(kXmlElementsOnce);
    if (!known || (topOnly && depth != 0) || (tag == kSignedContentTag && depth == 0))
      return log.fail(
          "The XML gives a message an element that its reader does not know there; nothing was "
          "loaded.",
          "element", tag);
  }
  if (!trimmed(message.getContent()).empty())
    return log.fail("The XML gives a message text beside its elements; nothing was loaded.");
  // A template's patterns are read whole by every loader, one that keeps none of them too.
  if (const TreeNode* patterns = depth == 0 ? message.getChildWithTag("replace_patterns") : nullptr;
      patterns && !MimeMessage2::readXmlPatterns(*patterns, log))
    return false;
  for (const std::string_view tag : kXmlElementsOnce) {
    if (message.getNthChildWithTag(1, tag))
      return log.fail("The XML gives a message an element twice that it holds once; nothing was loaded.",
                      "element", tag);
  }
  if (const TreeNode* body = message.getChildWithTag("body")) {
    for (const TreeNode* child : body->children()) {
      if (child->getTag() != "subpart")
        return log.fail("The body of the XML holds an element inside its text; nothing was loaded.",
                        "element", child->getTag());
      // A part holds its message alone: anything beside it would be lost, or taken for the part.
      const size_t elements = child->getNumChildren();
      if (elements > 1 || (elements == 1 && !holdsMessage(*child->getFirstChild())))
        return log.fail("A part of the XML holds other than its one message; nothing was loaded.", "element",
                        elements > 1 ? child->getChild(1)->getTag() : child->getFirstChild()->getTag());
      if (!trimmed(child->getContent()).empty())
        return log.fail("A part of the XML holds text beside its message; nothing was loaded.");
    }
    // The writer gives a multipart body its parts alone: text beside them would be lost.
    if (body->getNumChildren() != 0 && !trimmed(body->getContent()).empty())
      return log.fail("The body of the XML holds text beside its parts; nothing was loaded.");
  }
  for (const std::string_view tag : kXmlBase64Elements) {
    const TreeNode* element = message.getChildWithTag(tag);
    if (!element) continue;
    if (element->getNumChildren() != 0)
      return log.fail("An element of the XML holds an element inside its base64; nothing was loaded.",
                      "element", tag);
  }
  for (const std::string_view tag : kXmlBase64Kept) {
    const TreeNode* element = message.getChildWithTag(tag);
    const std::string text = element ? element->getContent() : std::string{};
    if (!trimmed(text).empty() && !ContentCoding::decodeBase64Exact(text))
      return log.fail("An element of the XML is not exact base64; nothing was loaded.", "element", tag);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> MimeMessage2::readXmlPatterns(
    const TreeNode& patterns, LogBase& log) {
  if (!trimmed(patterns.getContent()).empty())
    return log.fail("The replace patterns of the XML hold text beside their patterns; nothing was loaded.");
  // The writer gives the list and its patterns no attribute, and a find or replace none but its encoding:
  // one that the reader does not read would be passed over.
  const auto onlyEncoding = [](const TreeNode& element) {
    return std::ranges::all_of(element.attributes().all(), [](const XmlAttribute& attribute) {
      return attribute.name == kEncodingAttribute;
    });
  };
  if (patterns.attributes().size() != 0)
    return log.fail("The replace patterns of the XML carry an attribute; nothing was loaded.");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const TreeNode* pattern : patterns.children()) {
    if (!pattern->tagMatches("pattern"))
      return log.fail(
          "The replace patterns of the XML hold an element other than a pattern; nothing was loaded.",
          "element", pattern->getTag());
    const bool whole = pattern->getNumChildren() == 2 && trimmed(pattern->getContent()).empty() &&
                       std::ranges::all_of(pattern->children(),
                                           [](const TreeNode* child) {
                                             return child->getTag() == "find" || child->getTag() == "replace";
                                           }) &&
                       !pattern->getNthChildWithTag(1, "find") && !pattern->getNthChildWithTag(1, "replace");
    auto find = readXmlTextElement(pattern->getChildWithTag("find"));
    auto replacement = readXmlTextElement(pattern->getChildWithTag("replace"));
    if (!whole || pattern->attributes().size() != 0 ||
        !std::ranges::all_of(pattern->children(),
                             [&](const TreeNode* child) { return onlyEncoding(*child); }) ||
        !find || find->empty() || !replacement)
      return log.fail("A replace pattern of the XML is not one find and one replace; nothing was loaded.");
    std::erase_if(pairs, [&](const auto& pair) { return pair.first == *find; });
    pairs.emplace_back(std::move(*find), std::move(*replacement));
  }
  return pairs;
}

void MimeMessage2::writeXmlSignedContent(TreeNode& message, ByteView signedContent) {
  if (signedContent.empty()) return;
  message.appendNewChild(kSignedContentTag).setContent(ContentCoding::encodeBase64Mime(signedContent));
}

bool MimeMessage2::writeXmlSignedHeader(TreeNode& message, const MimeHeader& header, int codePage,
                                        ReceivedLabel received, LogBase& log) {
  if (!signsWholeBody(header)) return true;
  // Received 8-bit fields go as the MIME writer gives them, in the bytes that came under their label.
  const std::optional<std::string> lines = header.getMimeHeader({.received = received}, codePage, log);
  if (!lines) return false;
  message.appendNewChild(kXmlHeaderSignedHeader).setContent(ContentCoding::encodeBase64Mime(asBytes(*lines)));
  return true;
}

void MimeMessage2::writeXmlBody(TreeNode& body, ByteView bytes, std::string_view transferEncoding,
                                bool lfLinesRenderCrLf, std::string_view ownCharset) {
  bool addedBase64 = false;
  std::string text;
  if (equalsIgnoreCase(transferEncoding, "base64")) {
    text = ContentCoding::encodeBase64Mime(bytes);
  } else if (equalsIgnoreCase(transferEncoding, "quoted-printable")) {
    text = ContentCoding::encodeQuotedPrintable(bytes);
  } else if (!equalsIgnoreCase(trimmed(transferEncoding), "binary") && fitsInXml(asText(bytes)) &&
             keptAsXmlLines(asText(bytes), lfLinesRenderCrLf)) {
    text = asText(bytes);
  } else {
    addedBase64 = true;
    text = ContentCoding::encodeBase64Mime(bytes);
  }
  if (!isTransferEncoded(transferEncoding) && !addedBase64) body.setCdata(true);
  if (addedBase64) body.editAttributes().addAttribute(kEncodingAttribute, "base64");
  if (!ownCharset.empty()) body.editAttributes().addAttribute(kXmlOwnCharset, std::string{ownCharset});
  body.setContent(text);
}

bool MimeMessage2::getMimeXml(TreeNode& element, LogBase& log, bool inDigest) const {
  LogContextExitor context{log, "getMimeXml", log.isVerbose()};
  // A caller's UTF-8 text under no charset is labelled here as in the MIME text, so that the part read back
  // from the form is that text, and is written labelled.
  const std::optional<std::string> callersType = typeOfCallersText(inDigest);
  if (callersType) {
    MimeHeader written = m_header;
    if (!written.replaceMimeFieldUtf8("Content-Type", *callersType, log)) return false;
    written.mimeHeaderToXml(element, m_charset.getCodePage(), {}, log);
  } else {
    m_header.mimeHeaderToXml(element, m_charset.getCodePage(), {}, log);
  }
  TreeNode& body = element.appendNewChild("body");
  const bool isDigest = equalsIgnoreCase(getContentType(), "multipart/digest");
  for (const auto& part : m_parts) {
    if (const auto field =
            part == m_parts.front() && isMultipartSigned() ? part->signedNulField(log) : std::nullopt) {
      log.logData("field", *field);
      return log.fail("A header field of the signed content holds a NUL, which the XML form cannot carry.");
    }
    TreeNode& message = body.appendNewChild("subpart").appendNewChild("mime_message");
    if (!part->getMimeXml(message, log, isDigest)) return false;
    if (part == m_parts.front() && isMultipartSigned() && part->keepsSignedContent(log, true))
      writeXmlSignedContent(message, part->m_signedContent.view());
  }
  if (m_body.empty()) return true;
  if (m_parts.empty() && isMessageMediaType(getContentType()) && !carriedBoundariesFitXml(m_body.view(), log))
    return false;

  // A body that is held as the bytes of the charset on its label (an attachment, a type that is not text),
  // and one that keeps its own charset, go in those bytes, as the MIME text has them, and say so; other text
  // goes in the UTF-8 that it is held in. A type that is not text says which charset it names, as an e-mail's
  // form does, for the reader would otherwise drop it. The label is the one that the form gives the part.
  _qvCharset labelled;
  _qvContentType{}.parse(callersType ? *callersType : m_header.getMimeFieldUtf8("Content-Type").value_or(""),
                         labelled, log);
  const int labelledPage = labelled.getCodePage();
  const bool labelsOther = labelledPage != codepage::kNone && labelledPage != codepage::kUtf8;
  const std::optional<DataBuffer> converted = labelsOther ? bodyBytesForWriting() : std::nullopt;
  const bool namedOnBinary =
      labelledPage != codepage::kNone && !readsAsText(lowercaseMediaType(getContentType()));
  // Bytes held as they came, not being text of their charset, are never the form's UTF-8 either, nor are
  // those that hold one of the five bytes that windows-1252 leaves undefined, read as the controls of the
  // same numbers, which the label's charset would not write again from the text, nor UTF-16 or UTF-32 that
  // came with its byte-order mark.
  // Nor is text whose UTF-8 the reader would write in other bytes of its label's charset, or not at all.
  const auto readsBackOther = [&] {
    LogNull quiet{log};
    std::optional<DataBuffer> again = wholeTextToBytes(m_body.text(), labelledPage, quiet);
    if (!again && labelledPage == codepage::kUsAscii)
      again = wholeTextToBytes(m_body.text(), codepage::kLatin1, quiet);
    return !again || !equalBytes(again->view(), converted->view());
  };
  // Nor is text holding a NUL under a UTF-16 label in quoted-printable: its UTF-8 there holds "=00", which
  // the reader takes for UTF-16 under that label.
  const bool nulUnderUtf16 = labelledPage == codepage::kUtf16Le && m_parts.empty() &&
                             equalsIgnoreCase(trimmed(m_transferEncoding), "quoted-printable") &&
                             containsChar(m_body.text(), '\0');
  const bool marked =
      m_isHeldAsReceived || namedOnBinary ||
      (labelsOther && (!converted || m_keepsOwnCharset || keepsUndefinedBytes() || keepsByteOrderMark() ||
                       nulUnderUtf16 || (m_parts.empty() && readsBackOther())));
  const std::string_view markName =
      labelledPage != codepage::kNone ? labelled.getName() : m_charset.getName();
  // The form names the charset that its text goes out in, which must carry all of it.
  if (!bodyIsInCharset(log)) return false;
  if (marked && !markReadBack(element)) {
    return log.fail("The Content-Type cannot be written in the XML form so that its charset is read back.",
                    "charset", markName);
  }
  // Text under no charset that is written in the bytes that it was read from, where they are no UTF-8, goes
  // as those bytes, which are no text of the form (base64, as other bytes go): its UTF-8 would be read back
  // as other bytes.
  std::optional<DataBuffer> unlabelledBytes;
  if (!marked && labelledPage == codepage::kNone && m_parts.empty() && !m_receivedBody.empty()) {
    unlabelledBytes = bodyBytesForWriting();
    if (unlabelledBytes && conformsTo(codepage::kUtf8, unlabelledBytes->view())) unlabelledBytes.reset();
  }
  const ByteView written = marked && converted ? converted->view()
                           : unlabelledBytes   ? unlabelledBytes->view()
                                               : m_body.view();
  writeXmlBody(body, written, m_transferEncoding, false, marked ? markName : std::string_view{});
  return true;
}

bool MimeMessage2::fieldsFitXml(const MimeHeader& header, LogBase& log) {
  return std::ranges::all_of(header.fields(),
                             [&](const MimeField& field) { return field.fitsXml(header.control(), log); });
}

// Whether the header as the form writes it names a charset to its reader, as a body marked with one needs:
// a label that the form's parameters do not carry (a quote left open) would lose it. Only the Content-Type
// names one.
bool MimeMessage2::markReadBack(const TreeNode& element) {
  LogNull quiet;
  std::string headerText;
  if (const TreeNode* header = element.getChildWithTag("header")) {
    for (const TreeNode* field : header->children()) {
      if (!field->tagMatches("content-type", Case::Ignore)) continue;
      const std::optional<std::string> line = headerLine(*field, BrokenAddress::refused, quiet);
      if (!line) return false;
      headerText += *line;
    }
  }
  MimeMessage2 reread;
  reread.m_header.loadMimeHeaderText(headerText, {codepage::kUtf8, {}}, quiet);
  reread.refreshCaches(quiet);
  return reread.m_charset.getCodePage() != codepage::kNone;
}

std::optional<std::string> MimeMessage2::getXmlText(LogBase& log) const {
  if (nestedTooDeepToWrite(log) || !everyHeaderFitsXml(*this, log)) return std::nullopt;
  const TreeNodeRef root = TreeNode::createRoot("mime_message");
  if (!getMimeXml(*root, log) || !fieldsReadBack(*root, BrokenAddress::refused, log) ||
      !writeXmlSignedHeader(*root, m_header, m_charset.getCodePage(),
                            m_header.receivedLabel(!m_parts.empty(), m_charsetChosen), log))
    return std::nullopt;
  // A body signed in the header goes as it came, with the content fields in the quoting that came, which
  // the signature covers and the tree's attributes do not keep, even where they read the same.
  if (writesHeaderSignedBody(false, log)) {
    root->appendNewChild(kXmlHeaderSignedBody)
        .setContent(ContentCoding::encodeBase64Mime(m_headerSignedBody.view()));
    MimeHeader fields;
    for (const MimeField& field : m_contentFieldsAsLoaded) fields.appendFieldCopy(field);
    const std::optional<std::string> lines =
        fields.getMimeHeader({.received = m_header.receivedLabel(!m_parts.empty(), m_charsetChosen)},
                             m_charset.getCodePage(), log);
    if (!lines) return std::nullopt;
    root->appendNewChild(kXmlHeaderSignedFields).setContent(ContentCoding::encodeBase64Mime(asBytes(*lines)));
  }
  root->tree().setDocEncoding("utf-8");
  return createXml(*root);
}

bool MimeMessage2::fieldsReadBack(const TreeNode& element, BrokenAddress broken, LogBase& log) {
  if (const TreeNode* header = element.getChildWithTag("header")) {
    for (const TreeNode* field : header->children()) {
      if (!headerLine(*field, broken, log))
        return log.fail("The field cannot be written in the XML form so that it is read back whole.", "field",
                        field->getTag());
    }
  }
  if (const TreeNode* body = element.getChildWithTag("body")) {
    for (const TreeNode* child : body->children()) {
      const TreeNode* part = child->getTag() == "subpart" ? child->getFirstChild() : nullptr;
      // Only the top header's addresses are kept whole by the e-mail that is read from the tree.
      if (part && !fieldsReadBack(*part, BrokenAddress::refused, log)) return false;
    }
  }
  return true;
}

bool MimeMessage2::needsCdata(std::string_view text) {
  if (containsSubstring(text, "<![CDATA[") && containsSubstring(text, "]]>")) return false;
  return containsAnyOf(text, "\n\t&><");
}

const TreeNode* MimeMessage2::findXmlMessage(const TreeNode& root, std::string_view tag, LogBase& log) {
  std::vector<const TreeNode*> messages;
  if (!collectXmlMessages(root, tag, messages, log)) return nullptr;
  if (messages.empty()) return log.fail("The XML holds no MIME message.", "tag", tag);
  // A form of one message that holds two would load the first alone, with the load reported done.
  if (messages.size() > 1) {
    log.logDataLong("messages", static_cast<int64_t>(messages.size()));
    return log.fail("The XML holds more than the one MIME message that is loaded; nothing was loaded.");
  }
  return messages.front();
}

std::optional<TreeNodeRef> MimeMessage2::parseXmlForm(std::string_view xml, LogBase& log) {
  if (const size_t nul = xml.find('\0'); nul != std::string_view::npos)
    return log.fail("The XML holds a NUL character, which XML cannot hold; nothing was loaded.", "byte",
                    static_cast<int64_t>(nul));
  // What the text says in the encoding it declares, as its bytes would be read.
  if (!checkXmlTextAsBytes(xml, log)) return std::nullopt;
  std::string expanded;
  if (!readWellFormedXml(xml, expanded, log))
    return log.fail("The XML is not well-formed; nothing was loaded.");
  // A comment or instruction inside text is no part of it: the pieces round it are one text.
  return parseXml(expanded.empty() ? xml : std::string_view{expanded},
                  {.trim = false, .blankBetweenPieces = false});
}

std::optional<std::string> MimeMessage2::readXmlFormFile(std::string_view path, LogBase& log) {
  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, log);
  if (!bytes) return std::nullopt;
  std::optional<std::string> text = readXmlBytes(bytes->view(), log);
  // The text is UTF-8 now, which its declaration then says, for the reader of text.
  if (const auto name = text ? declaredXmlEncoding(*text) : std::nullopt;
      name && xmlEncodingCodePage(*name) != codepage::kUtf8)
    text->replace(static_cast<size_t>(name->data() - text->data()), name->size(), "UTF-8");
  return text;
}

std::unique_ptr<MimeMessage2> MimeMessage2::createFromXml(std::string_view xml, std::string_view tag,
                                                          bool preamble, LogBase& log) {
  const std::optional<TreeNodeRef> root = parseXmlForm(xml, log);
  if (!root) return nullptr;
  const TreeNode* message = findXmlMessage(**root, tag, log);
  if (!message) return nullptr;
  std::unique_ptr<MimeMessage2> tree = createFromXmlNode(*message, preamble, BrokenAddress::refused, log);
  if (!tree || !tree->readXmlHeaderSignedBody(*message, log)) return nullptr;
  return tree;
}

std::optional<std::vector<MimeField>> MimeMessage2::readXmlContentFields(const TreeNode& element,
                                                                         LogBase& log) {
  if (trimmed(element.getContent()).empty()) return std::vector<MimeField>{};
  const std::optional<DataBuffer> lines = ContentCoding::decodeBase64Exact(element.getContent());
  MimeHeader read;
  if (lines) read.loadMimeHeaderText(lines->text(), {}, log);
  if (!lines || read.getNumFields() == 0 || !std::ranges::all_of(read.fields(), [](const MimeField& field) {
        return beginsWithIgnoreCase(field.name(), "Content-");
      })) {
    log.logInfo("The content fields of the signed body in the XML cannot be read: the parts are written.");
    return std::nullopt;
  }
  return std::vector<MimeField>{read.fields().begin(), read.fields().end()};
}

std::optional<std::string> MimeMessage2::keptBodyFormOf(ByteView mime, LogBase& log) {
  MimeMessage2 loaded;
  if (!loaded.loadMimeDb(mime, log)) return std::nullopt;
  loaded.keepHeaderSignedBody(mime, log);
  if (loaded.m_headerSignedBody.empty()) return std::nullopt;
  return loaded.getXmlText(log);
}

bool MimeMessage2::readXmlHeaderSignedBody(const TreeNode& message, LogBase& log) {
  const TreeNode* element = message.getChildWithTag(kXmlHeaderSignedBody);
  if (!element) return true;
  std::optional<DataBuffer> body = ContentCoding::decodeBase64Exact(element->getContent());
  if (!body || body->empty())
    return log.fail("The signed body of the XML cannot be read whole.", "encoding", "base64");
  if (!signsWholeBody(m_header)) {
    log.logInfo("The XML keeps a signed body, but its header holds no signature: the parts are written.");
    return true;
  }
  // The content fields that came over the body; the tree's, where the form gives none.
  std::optional<std::vector<MimeField>> cameWith;
  MimeHeader asCame{m_header};
  if (const TreeNode* fields = message.getChildWithTag(kXmlHeaderSignedFields)) {
    cameWith = readXmlContentFields(*fields, log);
    if (!cameWith) return true;
    asCame.replaceContentFieldsWith(*cameWith);
  }
  // The bytes go out in place of the tree, and must show what it shows: the message that they make under
  // those fields, read as a MIME load reads it and taken through the form as this one was, has the content
  // fields and writes the body that the tree does; or they show what the e-mail that the form makes shows,
  // by the rule of an e-mail's reader of the form (whose form this may be).
  LogNull quiet{log};
  const std::optional<std::string> header = asCame.getMimeHeader({}, 0, quiet);
  if (!header) return true;
  DataBuffer text;
  text.append(asBytes(*header));
  text.appendStr("\r\n\r\n");
  text.append(body->view());
  const Digest tree = writtenBodyDigest(log);
  const auto readsAsTree = [&](const std::optional<std::string>& form) {
    const std::optional<TreeNodeRef> root = form ? parseXmlForm(*form, quiet) : std::nullopt;
    const TreeNode* top = root ? findXmlMessage(**root, "mime_message", quiet) : nullptr;
    std::unique_ptr<MimeMessage2> again =
        top ? createFromXmlNode(*top, false, BrokenAddress::refused, quiet) : nullptr;
    if (!again) return false;
    again->adoptBoundariesOf(*this, quiet);
    again->adoptParameterOrderOf(*this);
    return headerSignedBodyFields(again->m_header) == headerSignedBodyFields(m_header) &&
           tree.matches(again->writtenBodyDigest(quiet).view());
  };
  // Bytes that the tree itself writes, under the same content fields, show what it shows: they are read again
  // only where they differ.
  const bool readsAsLoaded = (headerSignedBodyFields(asCame) == headerSignedBodyFields(m_header) &&
                              tree.matches(sha256(body->view()).view())) ||
                             readsAsTree(keptBodyFormOf(text.view(), quiet));
  if (!readsAsLoaded) {
    const std::unique_ptr<Email2> email =
        Email2::treeOfXmlNode(makeRef<_qvEmailCommon>(), message, false, quiet);
    if (!email) {
      log.logInfo(
          "The XML does not read as an e-mail: its signed body is not taken, and the parts are written.");
      return true;
    }
    if (!email->keptBodyReadsAsTree(body->view(), cameWith, log)) return true;
  }
  const Edit edit;
  if (readsAsLoaded) {
    // The tree's own fields are those that came, as a MIME load holds them.
    m_header = std::move(asCame);
    refreshCaches(log);
  } else if (cameWith) {
    m_headerSignedContentFields = std::move(cameWith);
  }
  m_signedInHeader = true;
  m_contentFieldsAsLoaded.clear();
  const MimeHeader over = headerOverSignedBody();
  for (const MimeField& field : over.fields()) {
    if (beginsWithIgnoreCase(field.name(), "Content-")) m_contentFieldsAsLoaded.push_back(field);
  }
  m_headerSignedBody = std::move(*body);
  m_headerSignedFields = headerSignedBodyFields(m_header);
  m_headerSignedTree = writtenBodyDigest(log);
  m_headerSignedAsText.forget();
  m_headerSignedStandsAt.store(0, std::memory_order_relaxed);
  return true;
}

namespace {

// Collects the messages that `element` is or holds, in document order, through the elements round them (a
// bundle's root, a wrapper). Those elements hold messages and nothing else: text beside the messages, or an
// element that holds none, would be passed over with the load reported done, and fails it.
bool collectFrom(const TreeNode& element, std::string_view tag, std::vector<const TreeNode*>& out,
                 size_t depth, LogBase& log) {
  if (element.getTag() == tag) {
    out.push_back(&element);
    return true;
  }
  if (depth >= MimeMessage2::kMaxNesting * 4)
    return log.fail("The XML nests its MIME messages too deep; nothing was loaded.", "element",
                    element.getTag());
  if (!trimmed(element.getContent()).empty())
    return log.fail("The XML holds text beside its MIME messages; nothing was loaded.", "element",
                    element.getTag());
  for (const TreeNode* child : element.children()) {
    const size_t found = out.size();
    if (!collectFrom(*child, tag, out, depth + 1, log)) return false;
    if (out.size() == found)
      return log.fail(
          "The XML holds an element beside its MIME messages that holds none; nothing was loaded.", "element",
          child->getTag());
  }
  return true;
}

}  // namespace

bool MimeMessage2::collectXmlMessages(const TreeNode& root, std::string_view tag,
                                      std::vector<const TreeNode*>& out, LogBase& log) {
  return collectFrom(root, tag.empty() ? "mime_message" : tag, out, 0, log);
}

void MimeMessage2::createAllFromXml(std::string_view xml, std::string_view tag,
                                    std::vector<std::unique_ptr<MimeMessage2>>& out, bool preamble,
                                    LogBase& log) {
  const std::optional<TreeNodeRef> root = parseXmlForm(xml, log);
  if (!root) return;
  std::vector<const TreeNode*> messages;
  if (!collectXmlMessages(**root, tag, messages, log)) return;
  for (const TreeNode* message : messages) {
    if (auto tree = createFromXmlNode(*message, preamble, BrokenAddress::refused, log))
      out.push_back(std::move(tree));
  }
}

std::unique_ptr<MimeMessage2> MimeMessage2::createFromXmlNode(const TreeNode& element, bool preamble,
                                                              BrokenAddress broken, LogBase& log) {
  return fromXmlNode(element, preamble, broken, log, 0);
}

std::unique_ptr<MimeMessage2> MimeMessage2::fromXmlNode(const TreeNode& element, bool preamble,
                                                        BrokenAddress broken, LogBase& log, size_t depth) {
  if (depth > MimeMessage2::kMaxNesting) return log.fail("The MIME parts are nested too deep.");
  if (!xmlMessageReadsWhole(element, depth, log)) return nullptr;
  const TreeNode* header = element.getChildWithTag("header");
  const TreeNode* body = element.getChildWithTag("body");
  if (!header || !body) return log.fail("A MIME message in XML needs a header and a body.");

  std::string headerText;
  // Only the top header's addresses are kept whole by the e-mail that is read from the tree.
  const BrokenAddress fieldsBroken = depth == 0 ? broken : BrokenAddress::refused;
  for (const TreeNode* field : header->children()) {
    const std::optional<std::string> line = headerLine(*field, fieldsBroken, log);
    if (!line) return nullptr;
    headerText += *line;
  }

  std::string bodyText;
  std::vector<std::unique_ptr<MimeMessage2>> parts;
  if (body->getNumChildren() == 0) {
    bodyText = body->getContent();
  } else {
    for (const TreeNode* child : body->children()) {
      if (child->getTag() != "subpart" || !child->getFirstChild()) continue;
      // An empty part is passed over; one that is there but cannot be read whole fails the load, which would
      // otherwise go on without it (`xmlMessageReadsWhole` has refused a part that holds no message).
      const TreeNode& message = *child->getFirstChild();
      auto part = fromXmlNode(message, preamble, broken, log, depth + 1);
      if (!part) return nullptr;
      parts.push_back(std::move(part));
    }
  }
  if (bodyText.empty() && !parts.empty() && preamble) bodyText = MimeMessage2::kPreamble;

  const std::optional<std::string_view> encoding = body->getAttributeValue(kEncodingAttribute);
  const bool isBase64 = encoding == "base64";
  if (encoding && !isBase64)
    return log.fail("The body of the XML cannot be read whole.", "encoding", *encoding);
  const std::optional<std::string_view> ownCharset = body->getAttributeValue(kXmlOwnCharset);
  auto entity = std::make_unique<MimeMessage2>();
  if (!entity->loadFromXmlParts(headerText, bodyText, isBase64, std::move(parts), true, log, ownCharset))
    return nullptr;
  // A header signed in its own fields is taken as its lines came, where the form keeps them and they read
  // as the tree's fields: the signature covers those bytes, which the tree's elements do not give back.
  size_t addedBlindCopies = 0;
  // Only an e-mail's own header gives its blind copies to recipients that it keeps apart.
  const bool recipientsApart = fieldsBroken == BrokenAddress::keptByCaller;
  if (std::optional<MimeHeader> kept =
          keptSignedHeader(element, fieldsBroken, recipientsApart, addedBlindCopies, log)) {
    entity->m_header = std::move(*kept);
    entity->m_blindCopiesFromXmlTree = addedBlindCopies;
    entity->refreshCaches(log);
  }
  if (entity->isMultipartSigned() && !entity->m_parts.empty() &&
      !entity->readXmlSignedContent(*body, depth, log))
    return nullptr;
  return entity;
}

// The signed content of the first part, where the form gives it: the part is read again from those bytes.
// Bytes that are not exactly what the writer makes fail the load, which would otherwise write other content
// than the signature covers.
bool MimeMessage2::readXmlSignedContent(const TreeNode& body, size_t depth, LogBase& log) {
  const Edit edit;
  const TreeNode* first = nullptr;
  for (const TreeNode* child : body.children()) {
    const TreeNode* message = child->getTag() == "subpart" ? child->getFirstChild() : nullptr;
    if (message && message->getChildWithTag("header") && message->getChildWithTag("body")) {
      first = message;
      break;
    }
  }
  const TreeNode* element = first ? first->getChildWithTag(kSignedContentTag) : nullptr;
  if (!element) return true;
  const std::optional<DataBuffer> bytes = ContentCoding::decodeBase64Exact(element->getContent());
  if (!bytes || bytes->empty())
    return log.fail("The signed content of the XML cannot be read whole.", "encoding", "base64");
  auto part = std::make_unique<MimeMessage2>();
  if (!part->loadSignedContent(bytes->view(), depth + 1, log))
    return log.fail("The signed content of the XML cannot be read as MIME.");
  // Read as the form's tree is: a part that no writer puts out (a header field holding a NUL) is refused.
  // A NUL in a body stays, as the byte writers give it.
  if (part->signedNulField(log) || !part->keepsSignedContent(log, true)) {
    DataBuffer written;
    (void)part->getMimeTextDb(written, false, log);
    return log.fail("The signed content of the XML cannot be written again as MIME.");
  }
  m_parts.front() = std::move(part);
  return true;
}

void MimeMessage2::adoptBoundariesOf(const MimeMessage2& other, LogBase& log) {
  if (m_parts.size() != other.m_parts.size()) return;
  if (!m_parts.empty() && !other.m_contentType.m_boundary.empty() &&
      m_contentType.m_boundary != other.m_contentType.m_boundary)
    setBoundary(other.m_contentType.m_boundary, log);
  for (size_t i = 0; i < m_parts.size(); ++i) m_parts[i]->adoptBoundariesOf(*other.m_parts[i], log);
}

void MimeMessage2::adoptParameterOrderOf(const MimeMessage2& other) {
  adoptParameterOrder(m_header, m_parts, other.m_header, other.m_parts, &MimeMessage2::adoptParameterOrderOf);
}

bool MimeMessage2::loadFromXmlParts(std::string_view headerText, std::string_view bodyText, bool bodyIsBase64,
                                    std::vector<std::unique_ptr<MimeMessage2>> parts, bool fromXml,
                                    LogBase& log, std::optional<std::string_view> ownCharsetMark) {
  const Edit edit;
  clear();
  // The header text of the XML form is UTF-8, but for the bytes of "8bit" words, which are kept as they are.
  m_header.loadMimeHeaderText(headerText, {fromXml ? codepage::kUtf8 : codepage::kNone, {}}, log);
  if (fromXml) {
    m_header.markFieldsMade();
    // A field of addresses that holds a control byte, or came in 8-bit bytes that are no UTF-8, goes as its
    // text (see `getEmailXml` and `addressFieldText`), for it stands as it came: written anew from its
    // mailboxes it would lose what no mailbox holds (a ';' after it, the quotes of a name). Every field of
    // addresses, Resent-To and the others as To, every one of its name.
    // A line that passes 998 bytes is written anew within the limit, as any made field is.
    m_header.markFieldsReceivedWhere([](const MimeField& field, std::string_view cameAs) {
      if (!Email2::holdsAddresses(field.name()) && !isAddressTag(field.name())) return false;
      return (!cameAs.empty() && !holdsOverlongLine(asBytes(cameAs))) ||
             std::ranges::any_of(field.value(), [](char c) {
               return (static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\0') ||
                      c == '\x7f';
             });
    });
    // A DKIM or DomainKey signature covers the text of the fields of addresses that it names, which the form
    // gives as it stands (see `mimeHeaderToXml`): they are written as that text again, not made anew from
    // the mailboxes that they name (a name quoted, brackets dropped), which would no longer verify.
    if (m_header.hasField("DKIM-Signature") || m_header.hasField("DomainKey-Signature")) {
      for (const std::string_view name : kAddressTags) m_header.markFieldReceived(name);
      m_header.markEightBitFieldsReceived();
    }
  }
  refreshCaches(log);
  // Parts are carried only by a multipart type. An earlier writer gave the parts of a bare `multipart` (or
  // `multipart/` with no subtype) under that type, which every reader takes for one text leaf: the form is
  // read as the multipart it was written as, under the type that stands for any multipart (RFC 2046, section
  // 5.1.3), its boundary kept. Parts under another type would be lost as delimiters in a text: refused.
  if (fromXml && !parts.empty() && !isMultipart()) {
    const std::string media = lowercaseMediaType(m_header.getMimeFieldUtf8("Content-Type").value_or(""));
    log.logData("contentType", getContentType());
    if (media != "multipart" && media != "multipart/")
      return log.fail("The XML gives parts under a type that is no multipart, which would lose them.");
    log.logInfo(
        "The XML gives parts under a type that names no multipart: they are read as multipart/mixed.");
    takeMediaType("multipart/mixed");
    rebuildContentTypeField(log);
  }
  const bool ownCharset = ownCharsetMark.has_value();
  if (ownCharset && m_charset.getCodePage() == codepage::kNone)
    return log.fail("The body of the XML names a charset that its part does not have.", "charset",
                    *ownCharsetMark);

  const std::string rawType{m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  bool namesText = valueNamesTextOrXml(rawType) || isPlainTextByDefault(lowercaseMediaType(rawType));
  const bool namesBinary = valueNamesBinary(rawType);
  // A part that keeps its own charset keeps its label, whatever its type.
  if (namesBinary && !namesText && !ownCharset && m_charset.getCodePage() != codepage::kNone)
    removeCharset(log);
  m_keepsOwnCharset = ownCharset;
  // The XML's text bodies are UTF-8, but for a part that keeps its own charset: its bytes are read as a MIME
  // text's are, in that charset, and an attachment among them is held as its bytes under its label, as the
  // reader of MIME text holds one, so that they are written again as they came.
  // Those bytes under us-ascii are read as Latin-1, as the reader of MIME reads them.
  const _qvCharset ownReading{m_charset.getCodePage() == codepage::kUsAscii
                                  ? std::string{"iso-8859-1"}
                                  : std::string{m_charset.getName()}};
  const _qvCharset xmlCharset{ownCharset ? ownReading : _qvCharset{"utf-8"}};
  const bool heldAsBytes = ownCharset && parts.empty() && isAttachment();
  if (heldAsBytes) namesText = false;

  // Base64, whether the element or the part's transfer encoding says so, is read only when it is exactly
  // what a writer makes of some bytes: a body that lost bytes would load as if whole.
  const bool leafInBase64 = parts.empty() && equalsIgnoreCase(trimmed(m_transferEncoding), "base64");
  // Every XML processor gives the document's line ends as LF (XML 1.0, section 2.11), so a form that one has
  // read and written again holds its bodies in LF lines. A body that the form carries as lines takes its CR
  // LF back, as the header does: the lines of a text part, of an attached message at any depth (its own
  // header and parts), of a multipart's text, and quoted-printable text, whose line breaks stand for CR LF
  // (RFC 2045, section 6.7), and a 7bit or 8bit body of any type, which are CR LF lines (section 2.8). Base64
  // is bytes and is read exactly, as the writers give every body whose bytes are no lines. A body that holds
  // a CR LF kept the line ends that it was written with, a CR or LF alone among them: those are its bytes,
  // which a signature over them covers, and they are read as they stand.
  std::string linesText;
  if (fromXml && parts.empty() && !bodyIsBase64 && !leafInBase64 && hasBareCrOrLf(bodyText) &&
      !containsSubstring(bodyText, "\r\n") &&
      carriesLines(getContentType(), m_transferEncoding,
                   ownCharset ? m_charset.getCodePage() : codepage::kUtf8)) {
    linesText = bodyText;
    toCRLF(linesText);
    bodyText = linesText;
  }
  if (bodyIsBase64 || (fromXml && leafInBase64)) {
    std::optional<DataBuffer> bytes = ContentCoding::decodeBase64Exact(bodyText);
    if (!bytes) return log.fail("The body of the XML cannot be read whole.", "encoding", "base64");
    if (bodyIsBase64 && !ownCharset && namesText && parts.empty() &&
        m_charset.getCodePage() == codepage::kNone) {
      // Text under no charset, which the form gives as its bytes when they are no UTF-8, is held as the
      // reader of those bytes holds it.
      setMimeBody(bytes->view(), m_charset, true, log);
    } else if (bodyIsBase64 && !ownCharset) {
      m_body = std::move(*bytes);
    } else {
      setDecodedBase64Body(std::move(*bytes), xmlCharset, namesText, log);
    }
  } else if (fromXml && ownCharset) {
    setMimeBodyByEncoding(asBytes(bodyText), {m_transferEncoding, ownReading, namesText, false}, log);
  } else if (fromXml) {
    const bool isUtf16 = m_charset.getCodePage() == codepage::kUtf16Le && containsSubstring(bodyText, "=00");
    const _qvCharset decoding{isUtf16 ? "utf-16" : "utf-8"};
    setMimeBodyByEncoding(asBytes(bodyText), {m_transferEncoding, decoding, namesText, true}, log);
  } else {
    setMimeBodyByEncoding(asBytes(bodyText), {m_transferEncoding, m_charset, namesText, false}, log);
  }
  // A text leaf that the XML gives as UTF-8 under a label of another charset has, as a MIME text's does, the
  // bytes that its charset writes of that text as those it came in: a reader that keeps them writes them.
  const int labelPage = m_charset.getCodePage();
  if (fromXml && !ownCharset && namesText && parts.empty() && !m_isHeldAsReceived &&
      labelPage != codepage::kNone && labelPage != codepage::kUtf8 && !m_body.empty() &&
      isValidUtf8(m_body.text())) {
    LogNull quiet{log};
    std::optional<DataBuffer> bytes = wholeTextToBytes(m_body.text(), labelPage, quiet);
    int writtenIn = labelPage;
    // 8-bit text under us-ascii is read, and so written, as Latin-1.
    if (!bytes && labelPage == codepage::kUsAscii) {
      bytes = wholeTextToBytes(m_body.text(), codepage::kLatin1, quiet);
      writtenIn = codepage::kLatin1;
    }
    if (bytes) {
      m_receivedBody = std::move(*bytes);
      m_receivedCodePage = writtenIn;
      m_receivedUnder = labelPage;
    } else {
      // Text that the label's charset cannot write is held whole, as UTF-8 under that label, as the reader
      // of an e-mail's XML holds it: written in the label's charset it would lose characters.
      log.logInfo("The body holds text that its charset cannot write, and is labelled utf-8.");
      log.logData("charset", m_charset.getName());
      setCharsetFrom(_qvCharset{"utf-8"}, log);
    }
  }
  // Text under no charset that the form gives in bytes that are no UTF-8, as its writer gives the bytes that
  // such text was read from, is read as the reader of MIME text reads them: Latin-1, the bytes kept.
  if (fromXml && !ownCharset && namesText && parts.empty() && !m_isHeldAsReceived &&
      labelPage == codepage::kNone && !isValidUtf8(m_body.text()))
    readUnlabelledText(log);
  if (heldAsBytes) m_charset.clear();
  // Parts are delimited by the boundary: a multipart that the XML gives no boundary gets a fresh one, as a
  // new multipart does, whether it holds parts or a body that has none yet. A boundary that ends in a blank
  // is none that a reader finds (RFC 2046, section 5.1.1), and is replaced the same way.
  if (fromXml && isMultipart()) {
    if (endsInBlank(m_contentType.m_boundary)) {
      log.logInfo("The boundary ends in a blank, and a fresh one is made.");
      const std::optional<std::string> fresh = BoundaryGen::generateBoundary();
      if (!fresh) return log.fail("There is no randomness for a boundary.");
      setBoundary(*fresh, log);
    } else if (m_contentType.m_boundary.empty()) {
      if (!m_header.getAddBoundary(log)) return log.fail("The multipart cannot be given a boundary.");
      refreshCaches(log);
    }
  }
  for (auto& part : parts) m_parts.push_back(std::move(part));
  return true;
}

}  // namespace quorvan
