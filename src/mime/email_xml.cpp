// The XML form of an e-mail, and the transfer encodings chosen before it is written.
#include <algorithm>
#include <iterator>
#include <tuple>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "crypto/hash/hash.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/parameter_order.h"
#include "text/codecs/content_coding.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

constexpr std::string_view kPatternsTag = "replace_patterns";
// An address that its setter took alone, without a name: a merge must put an address alone in its place.
// Older documents lack the mark, and read as they always did.
constexpr std::string_view kAloneAttribute = "alone";
// A blind copy read from a received Bcc field that the setters' reading cannot read whole: no send takes it.
constexpr std::string_view kUnreadAttribute = "unread";
// A sender that no field writes yet, as a pattern without '@' that a merge makes an address.
constexpr std::string_view kPendingAttribute = "pending";
// The body of a message signed in its own header, as it came: the tree gives other bytes (a preamble dropped,
// base64 in other lines, 8-bit text encoded), which the signature does not cover.
constexpr std::string_view kHeaderSignedBodyTag = MimeMessage2::kXmlHeaderSignedBody;
// The content fields that came over that body, where the tree's are others (see
// `Email2::m_headerSignedContentFields`): the lines of a header, in base64.
constexpr std::string_view kHeaderSignedFieldsTag = MimeMessage2::kXmlHeaderSignedFields;

bool markedYes(const TreeNode& element, std::string_view attribute) {
  return element.getAttributeValue(attribute) == std::optional<std::string_view>{"yes"};
}

std::vector<TreeNode*> addressElements(const TreeNode& list) {
  std::vector<TreeNode*> out;
  for (TreeNode* child : list.children()) {
    if (child->tagMatches("address")) out.push_back(child);
  }
  return out;
}

// The marks go on the address elements of a field written from its list, one for each entry in order; a
// field written otherwise (as its text, for a group) has no entries to mark.
void markAlone(const TreeNode* element, std::span<const _qvEmailAddress> list) {
  if (!element) return;
  const std::vector<TreeNode*> addresses = addressElements(*element);
  if (addresses.size() != list.size()) return;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].m_addressAlone) addresses[i]->editAttributes().addAttribute(kAloneAttribute, "yes");
    if (list[i].m_fromUnreadBcc) addresses[i]->editAttributes().addAttribute(kUnreadAttribute, "yes");
  }
}

// The elements of a header that give a list, in order: a list may come in several, as its fields may.
std::vector<const TreeNode*> listElements(const TreeNode& header, std::string_view tag) {
  std::vector<const TreeNode*> out;
  for (const TreeNode* child : header.children()) {
    if (child->tagMatches(tag)) out.push_back(child);
  }
  return out;
}

void readAloneMarks(std::span<const TreeNode* const> elements, std::span<_qvEmailAddress> list) {
  std::vector<TreeNode*> addresses;
  for (const TreeNode* element : elements)
    std::ranges::copy(addressElements(*element), std::back_inserter(addresses));
  if (addresses.size() != list.size()) return;
  for (size_t i = 0; i < list.size(); ++i) {
    if (markedYes(*addresses[i], kAloneAttribute)) list[i].m_addressAlone = true;
    if (markedYes(*addresses[i], kUnreadAttribute)) list[i].m_fromUnreadBcc = true;
  }
}

void readAloneMarks(const TreeNode* element, std::span<_qvEmailAddress> list) {
  if (element) readAloneMarks(std::span{&element, 1}, list);
}

std::vector<_qvEmailAddress> readMailboxes(const TreeNode& list) {
  std::vector<_qvEmailAddress> mailboxes;
  for (const TreeNode* address : list.children()) {
    const auto addr = readXmlAddressElement(address->getChildWithTag("addr"));
    const auto name = readXmlTextElement(address->getChildWithTag("name"));
    if (!addr || !name) continue;
    // Read as the header text of the element reads it; one that it refuses has failed the load before. The
    // layout of the document around the address goes; a line break that a character reference gives at
    // either end is kept, as the setters keep it, for every send to refuse: trimmed, it would send another
    // text than the one written.
    std::optional<std::string> read = breaksSmtpLine(*addr)
                                          ? std::optional<std::string>{*addr}
                                          : Email2::readAddressAlone(*addr, Email2::Unmailable::kept);
    // Its name is read once, as the field's words are, and is then text; words that give a line break or a
    // NUL stay words, as the field writes them.
    _qvEmailAddress mailbox{.m_friendlyName = std::string{trimmed(*name)}, .m_address = read ? *read : *addr};
    LogNull quiet;
    std::string text = hasEncodedWordMarker(mailbox.m_friendlyName)
                           ? ContentCoding::QB_DecodeToUtf8(mailbox.m_friendlyName, quiet)
                           : mailbox.m_friendlyName;
    if (isUtf8Text(text) && !containsAnyOf(text, std::string_view{"\r\n\0", 3})) {
      mailbox.m_friendlyName = std::move(text);
      mailbox.m_nameIsText = true;
    }
    mailboxes.push_back(std::move(mailbox));
  }
  return mailboxes;
}

std::vector<_qvEmailAddress> readMailboxes(std::span<const TreeNode* const> elements) {
  std::vector<_qvEmailAddress> mailboxes;
  for (const TreeNode* element : elements)
    std::ranges::move(readMailboxes(*element), std::back_inserter(mailboxes));
  return mailboxes;
}

bool breaksAnyLine(std::span<const _qvEmailAddress> mailboxes) {
  return std::ranges::any_of(mailboxes, [](const _qvEmailAddress& mailbox) {
    return breaksSmtpLine(mailbox.m_address) || breaksSmtpLine(mailbox.m_friendlyName);
  });
}

// A recipient that its field would give back otherwise, as two at a blank.
bool holdsUnmailable(std::span<const _qvEmailAddress> mailboxes) {
  return std::ranges::any_of(mailboxes, [](const _qvEmailAddress& mailbox) {
    return !trimmed(mailbox.m_address).empty() && !isEnvelopeMailbox(mailbox.m_address);
  });
}

// A character other than white space below U+0020, or DEL, which no mailbox holds.
bool holdsControl(std::string_view text) {
  return std::ranges::any_of(
      text, [](char c) { return (static_cast<uint8_t>(c) < 0x20 && c != '\t') || c == '\x7f'; });
}

constexpr std::string_view kMailboxTags[] = {"return-path", "qvx-bounce-address", "sender", "reply-to"};

// Base64 or quoted-printable: an encoding that carries bytes, not lines.
bool isTransferEncodingName(std::string_view encoding) {
  return equalsIgnoreCase(trimmed(encoding), "base64") ||
         equalsIgnoreCase(trimmed(encoding), "quoted-printable");
}

}  // namespace

bool Email2::getEmailXml(TreeNode& node, bool isTemplate, LogBase& log) const {
  LogContextExitor context{log, "getEmailXml", log.isVerbose()};
  // A field that names a group goes as its text, which keeps the group, where its list holds only what that
  // text gives back; the list, written in its place, would lose the group's name.
  const auto inPlaceOf = [&](std::string_view name, std::span<const _qvEmailAddress> list) {
    const std::optional<std::string_view> value = m_header.getMimeFieldUtf8(name);
    // A received address with a quoted local part goes so too, as the header's writer gives it: no address
    // element carries one, and the field read back is the one received, which the sends refuse alike.
    const bool quotedLocal = std::ranges::any_of(
        list, [](const _qvEmailAddress& mailbox) { return containsChar(mailbox.m_address, '"'); });
    // A group with a control character goes so as well, which its text carries in a word of the "8bit"
    // charset: an element would carry the member alone, without the group.
    const bool keepsGroup = value && (_qvEmailAddress::holdsGroup(*value) || quotedLocal) &&
                            !containsAnyOf(*value, std::string_view{"\r\n\0", 3}) && !breaksAnyLine(list) &&
                            (quotedLocal || !holdsUnmailable(list) || holdsControl(*value));
    // A field that the setters' reading refuses goes as it came, for the reload to refuse as the direct load
    // does: its list holds what a looser reading made of it (`=?utf-8?q?c?=@example.test` as "c" with
    // `@example.test`).
    // So does one that holds a name alone, which its list leaves out, and one whose list holds a line break
    // that only a word of its text gave (`=?utf-8?Q?x=0D=0ARCPT_TO:<evil@evil.test>?= <t@example.test>`):
    // the list, written again in another word, would read as a list of mailboxes that the field is not.
    LogNull quiet;
    const bool refused =
        value && !trimmed(*value).empty() && !containsAnyOf(*value, std::string_view{"\r\n\0", 3}) &&
        (EmailAddresses::refusesAddressText(*value) || !readMailboxList(*value, quiet, Unmailable::kept));
    // A field that goes out with a CR, LF or NUL on its line, which every send refuses, goes as it came,
    // which carries them, where its list holds none of them: the list alone (`G\0: evil@evil.test;` read as
    // its member) would send.
    const MimeField* field = m_header.findMimeField(name);
    const bool breaks =
        value && (containsAnyOf(*value, "\r\n") || (field && field->writtenWithNul(m_header.control()))) &&
        !breaksAnyLine(list);
    // So does one with another control byte, which its text carries as it came (`a\x01@example.test;`
    // keeps its ';', `A\x01n <a@example.test>` its name unquoted), where its list would write it otherwise.
    const bool controlled = value && holdsControl(*value) && !breaksAnyLine(list);
    // So does one whose list holds a CR, LF or NUL that only a word of its line gave
    // (`=?utf-8?Q?x=00y?= <t@example.test>`), which the line carries in that word as every send writes it:
    // the list in its place would be read back as a field that holds the NUL itself, which no send takes.
    const bool worded = value && !containsAnyOf(*value, std::string_view{"\r\n\0", 3}) && breaksAnyLine(list);
    return keepsGroup || refused || breaks || controlled || worded ? std::span<const _qvEmailAddress>{}
                                                                   : list;
  };
  // A Bcc that the setters' reading refused goes as its field's text, as a refused To or Cc does, for the
  // reload to refuse it as the direct load does: its list holds what a looser reading made of it, which no
  // address element carries (`Eve Adams`, `a@=?utf-8?q?example.test?=`).
  const std::optional<std::string_view> bccField = m_header.getMimeFieldUtf8("Bcc");
  const bool bccAsText = bccField && !trimmed(*bccField).empty() &&
                         !containsAnyOf(*bccField, std::string_view{"\r\n\0", 3}) &&
                         std::ranges::any_of(m_bcc, &_qvEmailAddress::m_fromUnreadBcc);
  m_header.mimeHeaderToXml(node, messageCodePage(),
                           {.to = inPlaceOf("To", m_to),
                            .cc = inPlaceOf("Cc", m_cc),
                            .bcc = bccAsText ? std::span<const _qvEmailAddress>{} : m_bcc,
                            .inPlaceOfFields = isTemplate},
                           log);
  if (TreeNode* header = node.getChildWithTag("header")) {
    markAlone(header->getChildWithTag("to"), m_to);
    markAlone(header->getChildWithTag("cc"), m_cc);
    markAlone(header->getChildWithTag("bcc"), m_bcc);
    TreeNode* from = header->getChildWithTag("from");
    if (!from && senderAwaitsMerge()) {
      // A sender that waits for a merge has no field, but is the message's all the same.
      from = &header->appendNewChild("from");
      from->editAttributes().addAttribute(kPendingAttribute, "yes");
      _qvEmailAddress sender = m_from;
      if (sender.m_nameIsText && ContentCoding::readsAsOtherText(sender.m_friendlyName))
        sender.m_friendlyName = ContentCoding::encodeBEncodedWord(asBytes(sender.m_friendlyName), "utf-8");
      sender.addressToXml(*from);
    }
    if (from) markAlone(from, std::span{&m_from, 1});
  }
  TreeNode& body = node.appendNewChild("body");
  for (const auto& part : m_parts) {
    if (const auto field = part->signedNulField(log)) {
      log.logData("field", *field);
      return log.fail("A header field of the signed content holds a NUL, which the XML form cannot carry.");
    }
    TreeNode& message = body.appendNewChild("subpart").appendNewChild("mime_message");
    if (!part->getEmailXml(message, false, log)) return false;
    if (part->keepsSignedContent(log, true))
      MimeMessage2::writeXmlSignedContent(message, part->m_signedContent.view());
  }
  if (m_body.empty()) return true;
  if (m_parts.empty() && isMessageMediaType(contentType()) && !carriedBoundariesFitXml(m_body.view(), log))
    return false;

  // A body that goes out as its own bytes (a part that keeps its charset, an attachment) says so where its
  // label names a charset other than UTF-8, for they are not the form's UTF-8; so does a part of a type that
  // is not text (a field that names no readable type is text/plain) that names a charset, which the reader
  // would otherwise drop.
  _qvCharset labelled;
  _qvContentType{}.parse(m_header.getMimeFieldUtf8("Content-Type").value_or(""), labelled, log);
  const int labelledPage = labelled.getCodePage();
  const bool ownBytes = labelledPage != codepage::kNone && labelledPage != codepage::kUtf8 &&
                        (m_keepsOwnCharset || isEmailAttachment(false, log));
  const bool namedOnBinary = labelledPage != codepage::kNone && !isTextByType();
  // Text that came in UTF-16 or UTF-32 behind its byte-order mark, and is still as it came, goes in those
  // bytes, as the MIME form of the part has them: its UTF-8 would be read back as other bytes, under another
  // label, and a signature over the part would fail.
  // So does other received text whose UTF-8 the reader would write in other bytes of its label's charset,
  // or not at all.
  std::optional<ByteView> markedText;
  // Text holding a NUL under a UTF-16 label goes in its UTF-16 too: its UTF-8 in quoted-printable holds
  // "=00", which the reader takes for UTF-16 under that label.
  std::optional<DataBuffer> utf16Text;
  if (!ownBytes && !namedOnBinary && m_parts.empty() && labelledPage == codepage::kUtf16Le &&
      isTransferEncodingName(m_transferEncoding) &&
      !equalsIgnoreCase(trimmed(m_transferEncoding), "base64") && containsChar(m_body.text(), '\0')) {
    LogNull quiet{log};
    utf16Text = wholeTextToBytes(m_body.text(), labelledPage, quiet);
    if (utf16Text) markedText = utf16Text->view();
  }
  if (!markedText && !ownBytes && !namedOnBinary && m_parts.empty() && labelledPage != codepage::kNone &&
      labelledPage != codepage::kUtf8) {
    markedText = textAsReceived(log);
    if (markedText && codepage::isWide(labelledPage)) {
      if (!leadsWithByteOrderMark(*markedText, labelledPage)) markedText.reset();
    } else if (markedText) {
      LogNull quiet{log};
      std::optional<DataBuffer> again = wholeTextToBytes(m_body.text(), labelledPage, quiet);
      if (!again && labelledPage == codepage::kUsAscii)
        again = wholeTextToBytes(m_body.text(), codepage::kLatin1, quiet);
      if (again && equalBytes(again->view(), *markedText)) markedText.reset();
    }
  }
  // Text under a label that names no charset known here goes in the bytes that came, which the form's reader
  // holds as they are under that label, as the reader of MIME does: no reading of them is known to be right.
  // So does text under no label at all that came in bytes that are no UTF-8: its UTF-8 would be written
  // again labelled utf-8.
  std::optional<ByteView> unknownBytes;
  if (!ownBytes && m_parts.empty() && labelledPage == codepage::kNone && !labelNotKnownHere().empty()) {
    unknownBytes = m_keepsOwnCharset ? std::optional<ByteView>{m_body.view()} : textAsReceived(log);
  } else if (!ownBytes && !namedOnBinary && m_parts.empty() && labelledPage == codepage::kNone &&
             !m_header.getSubFieldUtf8("Content-Type", "charset")) {
    unknownBytes = textAsReceived(log);
    if (unknownBytes && conformsTo(codepage::kUtf8, *unknownBytes)) unknownBytes.reset();
  }
  const bool marked = ownBytes || namedOnBinary || markedText.has_value();
  if (marked && !MimeMessage2::markReadBack(node)) {
    return log.fail("The Content-Type cannot be written in the XML form so that its charset is read back.",
                    "charset", labelled.getName());
  }
  // The e-mail's renders give text, a message and a multipart's text CR LF lines, so their LF lines may go as
  // text; data keeps its bytes. Text under a label of wide units is written in those units as it stands, a
  // bare LF as a wide LF, so its LF lines go as the bytes that they are.
  const std::string_view type = trimmed(contentType());
  const bool lfLinesRenderCrLf =
      (isTextByType() || beginsWithIgnoreCase(type, "message/") || isMultipart()) &&
      !codepage::isWide(labelledPage);
  ByteView bytes = markedText ? *markedText : unknownBytes ? *unknownBytes : m_body.view();
  // Received text that the renders give as CR LF lines in the encoding that it came with, and that the form
  // carries re-encoded, goes as those lines.
  std::string lines;
  if (m_rendersCrLfLines && isTransferEncodingName(m_transferEncoding)) {
    lines = asText(bytes);
    toCRLF(lines);
    bytes = asBytes(lines);
  }
  MimeMessage2::writeXmlBody(body, bytes, m_transferEncoding, lfLinesRenderCrLf,
                             marked ? labelled.getName() : std::string_view{});
  return true;
}

std::optional<std::string> Email2::getXml(bool emitDeclaration, const ReplacePairs& patterns, LogBase& log,
                                          bool keptBody) {
  syncRecipientFields(log);
  // Received text that every render writes in the transfer encoding that it came with gives its bare CR and
  // LF there as CR LF lines (a line end of a text), where the encoding chosen for the form below would carry
  // them as they are (=0D and =0A): such a part is marked, and goes as the lines that the renders give.
  // Wide text, text holding a NUL and a binary attachment the renders give as their bytes.
  const auto markLines = [&](const auto& self, Email2& part) -> void {
    for (const auto& child : part.m_parts) self(self, *child);
    if (!part.m_parts.empty() || !part.isTextByType() || isTransferEncodingName(part.m_transferEncoding) ||
        !part.keepsReceivedEncoding(log))
      return;
    const bool attachment = part.isEmailAttachment(false, log);
    if ((part.m_keepsOwnCharset || attachment) && transferEncodingToken(part.m_transferEncoding) == "binary")
      return;
    // Text, and text held in its own charset, go in the bytes that came where they are as they came; an
    // attachment, and other held text, in the bytes that they hold.
    std::optional<ByteView> received;
    if (!attachment || part.m_keepsOwnCharset) received = part.textAsReceived(log);
    const std::string_view bytes = asText(received.value_or(part.m_body.view()));
    _qvCharset labelled;
    LogNull quiet{log};
    _qvContentType{}.parse(part.m_header.getMimeFieldUtf8("Content-Type").value_or(""), labelled, quiet);
    part.m_rendersCrLfLines = hasBareCrOrLf(bytes) && !containsChar(bytes, '\0') &&
                              !codepage::isWide(labelled.getCodePage()) &&
                              !codepage::isWide(part.m_receivedCodePage);
  };
  markLines(markLines, *this);
  // A part that stands as signed goes as its signed bytes beside its tree, a NUL in them too.
  prepareTransferEncodings(log, false, {.signedTree = true});
  // A charset chosen since the load names the charset of each text leaf in the form as the MIME writers name
  // it, for the form's reader takes the text in the charset that the label names. A part kept in its signed
  // bytes is left as it came.
  // So does its text as those writers give it: text that ISO-8859-1 lacks and windows-1252 holds goes under
  // windows-1252's label, and a page names the charset in the META head that they give it.
  // Text that us-ascii cannot carry is written under the charset that the writers choose for it, and named
  // so.
  const auto asWritten = [&](Email2& leaf) {
    const std::string_view text = leaf.m_body.text();
    if (!leaf.m_keepsOwnCharset && !leaf.isEmailAttachment(false, log) &&
        leaf.messageCodePage() == codepage::kUsAscii && !is7bit(text))
      leaf.chooseCharsetIfNecessary(text, log);
    leaf.refreshContentTypeHeader(log);
    int codePage = leaf.messageCodePage();
    if (leaf.m_keepsOwnCharset || leaf.isEmailAttachment(false, log) || codePage == codepage::kNone) return;
    const bool isPage = beginsWithIgnoreCase(leaf.contentType(), "text/html") &&
                        !leaf.m_header.hasField("x-original-encoding");
    if (codePage == codepage::kUtf8) {
      // A page in UTF-8 names it in the META that it holds, as the MIME writers give it.
      std::string html{text};
      if (isPage && renameHeadCharsetUtf8(html, log)) leaf.m_body = DataBuffer{asBytes(html)};
      return;
    }
    LogNull quiet{log};
    std::optional<DataBuffer> bytes =
        wholeTextToBytes(text, codePage == codepage::kUsAscii ? codepage::kLatin1 : codePage, quiet);
    bool fits = bytes.has_value();
    if (!fits && codePage == codepage::kLatin1 && (bytes = wholeTextToBytes(text, codepage::kAnsi, quiet))) {
      fits = true;
      codePage = codepage::kAnsi;
      leaf.writeContentType(leaf.m_contentType.write(_qvCharset{"windows-1252"},
                                                     {.defaultToUsAscii = true, .restrictCharset = true}),
                            log, "windows-1252");
    }
    // The label names the bytes, as the writers name them (ms932 over Microsoft's rows of Shift_JIS), for
    // the form's reader writes the text under it again.
    if (fits) leaf.labelBytesWritten(codePage, bytes->view(), CharsetNaming::Lead::Text, log);
    // Text that the charset lacks goes out in UTF-8, whose page the writers leave as it is. A page in UTF-16
    // or UTF-32 gets the head that names its charset as one in a single-byte charset does.
    if (fits && isPage)
      leaf.m_body = DataBuffer{asBytes(leaf.prepareHtmlForCharset(std::string{text}, codePage, log))};
  };
  // Without a charset chosen, only a leaf labelled us-ascii that did not come under it as it stands: the
  // writers label it with the message's charset (or, where that cannot carry its text, one that can), and the
  // form's reader would take it for bytes that came under us-ascii, or name another charset than they do.
  const bool charsetChosen = m_common && m_common->m_charsetChanged;
  const auto labelledUsAscii = [](const Email2& leaf) {
    const std::optional<std::string> name = leaf.m_header.getSubFieldUtf8("Content-Type", "charset");
    return name && _qvCharset{*name}.getCodePage() == codepage::kUsAscii;
  };
  // So does a leaf under a label that names a charset only as this reader reads it, or one that it does not
  // know, whose text was set since: the writers label that text with the charset that writes it.
  const auto labelSaysNothing = [](const Email2& leaf) {
    const std::optional<std::string> name = leaf.m_header.getSubFieldUtf8("Content-Type", "charset");
    return name &&
           (_qvCharset::labelReadOnlyHere(*name) || _qvCharset{*name}.getCodePage() == codepage::kNone);
  };
  // So does a page set or changed since the load, which the writers give the head that names its charset
  // whatever its label (a page that came as it stands they write as it came).
  const auto pageGivenHead = [&](const Email2& leaf) {
    return beginsWithIgnoreCase(leaf.contentType(), "text/html") && !leaf.textAsReceived(log) &&
           !leaf.bodyIsAsItCame(log);
  };
  // So does text of 8-bit characters under no type, which the writers give the type text/plain and the label
  // of the charset that writes it, at any depth: the form gives its text in UTF-8, which the form's reader
  // would take for text under no label, and its renders label as UTF-8 where the message's name another
  // charset. Text that goes in the bytes that came, and a carried message, keep what they came with.
  const auto untypedEightBit = [&](Email2& leaf, bool inDigest) {
    if (!leaf.m_parts.empty() || !leaf.contentType().empty() || leaf.carriesMessage(inDigest)) return false;
    const bool text = !leaf.m_keepsOwnCharset && !leaf.isEmailAttachment(false, log) && leaf.isTextByType();
    if (text && leaf.textAsReceived(log)) return false;
    return leaf.typeEightBitText(log);
  };
  // So does 8-bit text under a field that names no type that can be read and no charset, which stands as it
  // came: the form's reader takes its UTF-8 for text under no label, where it gives its text/plain twin the
  // label utf-8.
  const auto unlabelledUnderUntypedField = [&](Email2& leaf) {
    if (!leaf.m_parts.empty() || leaf.m_keepsOwnCharset || leaf.isEmailAttachment(false, log) ||
        !leaf.isTextByType())
      return false;
    const std::optional<std::string_view> field = leaf.m_header.getMimeFieldUtf8("Content-Type");
    if (!field || !isPlainTextByDefault(lowercaseMediaType(*field)) ||
        leaf.m_header.getSubFieldUtf8("Content-Type", "charset"))
      return false;
    const std::string_view text = leaf.m_body.text();
    return !is7bit(text) && isUtf8Text(text) && !leaf.textAsReceived(log);
  };
  const auto relabel = [&](const auto& self, Email2& part, bool inDigest) -> void {
    if (part.keepsSignedContent(log, true)) return;
    if (unlabelledUnderUntypedField(part)) {
      part.declareUtf8(log);
    } else if (untypedEightBit(part, inDigest)) {
      asWritten(part);
      // Under a charset not known here the writers give the text in UTF-8, as it is held, and say so.
      if (part.messageCodePage() == codepage::kNone && isUtf8Text(part.m_body.text())) part.declareUtf8(log);
    } else if (part.m_parts.empty() && part.isTextByType() &&
               (charsetChosen || pageGivenHead(part) ||
                ((labelledUsAscii(part) || labelSaysNothing(part)) && !part.textAsReceived(log)))) {
      asWritten(part);
    }
    for (const auto& child : part.m_parts) self(self, *child, part.isDigest());
  };
  relabel(relabel, *this, false);
  // The fields as they are written, after the writer's own changes to them.
  if (!everyHeaderFitsXml(*this, log)) return std::nullopt;
  const TreeNodeRef root = TreeNode::createRoot("mime_message");
  // Recipients that no field could write, or that a field would give back otherwise, go as their lists too,
  // to be refused where they are sent.
  if (!getEmailXml(*root, !patterns.empty() || unsendableAddress({}) || unmailableAddress({}), log))
    return std::nullopt;
  if (!patterns.empty()) {
    TreeNode& list = root->appendNewChild(kPatternsTag);
    for (const auto& [find, replacement] : patterns) {
      TreeNode& pattern = list.appendNewChild("pattern");
      appendXmlTextElement(pattern, "find", find);
      appendXmlTextElement(pattern, "replace", replacement);
    }
  }
  if (!MimeMessage2::fieldsReadBack(*root, MimeMessage2::BrokenAddress::keptByCaller, log) ||
      !MimeMessage2::writeXmlSignedHeader(
          *root, m_header, messageCodePage(),
          m_header.receivedLabel(!m_parts.empty(), m_common && m_common->m_charsetChosen), log))
    return std::nullopt;
  // Asked after the relabelling above, which a kept body must have survived.
  if (keptBody && keptHeaderSignedBody(log)) {
    root->appendNewChild(kHeaderSignedBodyTag)
        .setContent(ContentCoding::encodeBase64Mime(m_headerSignedBody.view()));
    // The fields go with it even where the tree's read the same, so that the reader gives them as they
    // came, in the quoting that the signature covers, and not as the tree writes them.
    if (m_headerSignedContentFields) {
      MimeHeader fields;
      for (const MimeField& field : *m_headerSignedContentFields) fields.appendFieldCopy(field);
      const std::optional<std::string> lines = fields.getMimeHeader(
          {.received = m_header.receivedLabel(!m_parts.empty(), m_common && m_common->m_charsetChosen)},
          messageCodePage(), log);
      if (!lines) return std::nullopt;
      root->appendNewChild(kHeaderSignedFieldsTag)
          .setContent(ContentCoding::encodeBase64Mime(asBytes(*lines)));
    }
  }
  root->tree().setDocEncoding("utf-8");
  return createXml(*root, {.declaration = emitDeclaration});
}

std::unique_ptr<Email2> Email2::createFromXml(const Ref<_qvEmailCommon>& common, std::string_view xml,
                                              std::optional<ReplacePairs>& patterns, LogBase& log) {
  const std::optional<TreeNodeRef> root = MimeMessage2::parseXmlForm(xml, log);
  if (!root) return nullptr;
  const TreeNode* message = MimeMessage2::findXmlMessage(**root, "mime_message", log);
  if (!message) return nullptr;
  return createFromXmlNode(common, *message, false, patterns, log);
}

std::unique_ptr<Email2> Email2::treeOfXmlNode(const Ref<_qvEmailCommon>& common, const TreeNode& message,
                                              bool unwrap, LogBase& log) {
  auto mime = MimeMessage2::createFromXmlNode(message, false, MimeMessage2::BrokenAddress::keptByCaller, log);
  if (!mime) return nullptr;
  auto email = createFromMimeObject(common, *mime, true, unwrap, log);
  // Blind copies that the signature's lines did not hold are recipients alone, as AddBcc gave them: shown
  // in a field, they would break a signature that covers every field. The list has read them already; Bcc
  // fields read as one (none covered) are left out by the caller anyway.
  if (email) {
    for (size_t left = mime->blindCopiesFromXmlTree(), at = email->m_header.fields().size();
         left != 0 && at-- != 0;) {
      if (!email->m_header.fields()[at].isNamed("bcc")) continue;
      email->m_header.removeFieldAt(at);
      --left;
    }
  }
  return email;
}

// A template's recipients are taken from their lists as written, which the text of a field could not give
// back whole. A document without replace patterns is read as it always was, but for its blind copies.
std::unique_ptr<Email2> Email2::createFromXmlNode(const Ref<_qvEmailCommon>& common, const TreeNode& message,
                                                  bool unwrap, std::optional<ReplacePairs>& patterns,
                                                  LogBase& log) {
  patterns.reset();
  if (const TreeNode* list = message.getChildWithTag(kPatternsTag)) {
    patterns = MimeMessage2::readXmlPatterns(*list, log);
    if (!patterns) return log.fail("The replace patterns of the e-mail cannot be read.");
  }
  auto email = treeOfXmlNode(common, message, unwrap, log);
  if (!email || !email->readXmlHeaderSignedBody(message, log)) return nullptr;
  email->keepFetchRecord();
  // The form's "bcc" holds the blind copies, which no message that is sent may show. A Bcc field that a
  // signature in the header covers stays, as after a MIME load: the sends cannot leave it out without the
  // signature failing, and refuse the message.
  // So does one that the setters' reading cannot read whole, whose list every send refuses: its getters
  // give the field's entries as the direct load does, where its list alone would give other ones.
  const HeaderSignatureCover cover{email->m_header};
  if (std::ranges::none_of(
          email->m_header.fields(),
          [&](const MimeField& field) { return field.isNamed("bcc") && cover.covers(field); }) &&
      std::ranges::none_of(email->m_bcc, &_qvEmailAddress::m_fromUnreadBcc))
    email->m_header.removeMimeField("bcc", true);
  const TreeNode* header = message.getChildWithTag("header");
  if (!header) return email;
  email->keepBrokenAddresses(*header, log);
  for (const auto& [tag, list, stale] : {std::tuple{"to", &email->m_to, &email->m_toFieldStale},
                                         std::tuple{"cc", &email->m_cc, &email->m_ccFieldStale},
                                         std::tuple{"bcc", &email->m_bcc, static_cast<bool*>(nullptr)}}) {
    // A list given in several elements is read from all of them, as its fields are. A field of text, one
    // that names a group, gave the list already; beside another element it could not be read whole.
    const std::vector<const TreeNode*> elements = listElements(*header, tag);
    const bool ofAddresses =
        std::ranges::all_of(elements, [](const TreeNode* element) { return element->getNumChildren() != 0; });
    if (patterns && elements.size() > 1 && !ofAddresses)
      return log.fail("A list of the template is given twice, once as its text; nothing was loaded.", "field",
                      tag);
    if (patterns && !elements.empty() && ofAddresses) {
      *list = readMailboxes(elements);
      if (stale) *stale = true;
    }
    readAloneMarks(elements, *list);
  }
  email->readSenderXml(header->getChildWithTag("from"), log);
  // What is loaded can be written: an address that ends in a line break would come back from the writers of
  // the form cut, so they refuse it, and the load does too.
  if (const char* member = email->addressCutInXml())
    return log.fail("An address of the XML ends in a line break, which the XML form cannot give back whole.",
                    "field", member);
  return email;
}

bool Email2::readXmlHeaderSignedBody(const TreeNode& message, LogBase& log) {
  const TreeNode* element = message.getChildWithTag(kHeaderSignedBodyTag);
  if (!element) return true;
  std::optional<DataBuffer> body = ContentCoding::decodeBase64Exact(element->getContent());
  if (!body || body->empty())
    return log.fail("The signed body of the XML cannot be read whole.", "encoding", "base64");
  if (!signedInHeader()) {
    log.logInfo("The XML keeps a signed body, but its header holds no signature: the parts are written.");
    return true;
  }
  // They go under the content fields that came over them, where the form gives the tree others: none, where
  // the element is empty.
  std::optional<std::vector<MimeField>> cameWith;
  if (const TreeNode* fields = message.getChildWithTag(kHeaderSignedFieldsTag)) {
    cameWith = MimeMessage2::readXmlContentFields(*fields, log);
    if (!cameWith) return true;
  }
  std::optional<Digest> tree = keptBodyReadsAsTree(body->view(), cameWith, log);
  if (!tree) return true;
  m_headerSignedBody = std::move(*body);
  m_headerSignedAsText.forget();
  m_headerSignedContentFields = std::move(cameWith);
  m_headerSignedFields = contentFieldsAsTheyStand();
  m_headerSignedTree = std::move(*tree);
  return true;
}

std::optional<Digest> Email2::keptBodyReadsAsTree(ByteView body,
                                                  const std::optional<std::vector<MimeField>>& cameWith,
                                                  LogBase& log) const {
  // A multipart body is made of its parts as they are: an encoding over it would name one that no reader
  // of the tree compared can see.
  if (cameWith &&
      std::ranges::any_of(*cameWith,
                          [](const MimeField& field) {
                            return equalsIgnoreCase(field.name(), "Content-Type") &&
                                   isMultipartMediaType(lowercaseMediaType(field.value()));
                          }) &&
      std::ranges::any_of(*cameWith, [](const MimeField& field) {
        const std::string_view coding = trimmed(field.value());
        return equalsIgnoreCase(field.name(), "Content-Transfer-Encoding") &&
               !equalsIgnoreCase(coding, "7bit") && !equalsIgnoreCase(coding, "8bit") &&
               !equalsIgnoreCase(coding, "binary");
      })) {
    log.logInfo(
        "The content fields of the signed body in the XML encode a multipart body: the parts are written.");
    return std::nullopt;
  }
  // The bytes are written in place of the tree, and must show what it shows: the message that they make
  // under this header, read as an e-mail's load reads it (with the repair of a related part's nesting that
  // it makes, or without), or as a MIME object's load does (whose form this may be), and taken through the
  // form as this one was, writes the body that the tree writes, but for the boundaries that the repairs of
  // a load make up, which the bytes do not hold.
  LogNull quiet{log};
  MimeHeader asCame{m_header};
  if (cameWith) asCame.replaceContentFieldsWith(*cameWith);
  const std::optional<std::string> header = asCame.getMimeHeader({}, 0, quiet);
  const Digest tree = writtenBodyDigest(log);
  enum class Reading { AsLoaded, Repaired, AsMime };
  const auto readsAsTree = [&](Reading reading) {
    if (!header) return false;
    DataBuffer text;
    text.append(asBytes(*header));
    text.appendStr("\r\n\r\n");
    text.append(body);
    const std::optional<std::string> form =
        reading == Reading::AsMime ? MimeMessage2::keptBodyFormOf(text.view(), quiet)
                                   : keptBodyFormOf(text.view(), reading == Reading::Repaired, quiet);
    const std::optional<TreeNodeRef> root = form ? MimeMessage2::parseXmlForm(*form, quiet) : std::nullopt;
    const TreeNode* again = root ? MimeMessage2::findXmlMessage(**root, "mime_message", quiet) : nullptr;
    std::unique_ptr<Email2> read =
        again ? treeOfXmlNode(makeRef<_qvEmailCommon>(), *again, false, quiet) : nullptr;
    if (!read) return false;
    read->adoptBoundariesOf(*this, quiet);
    read->adoptParameterOrderOf(*this);
    return tree.matches(read->writtenBodyDigest(quiet).view());
  };
  // Bytes that the tree itself writes, under the same content fields, show what it shows: they are read again
  // only where they differ.
  const bool writtenByTree =
      headerSignedBodyFields(asCame) == headerSignedBodyFields(m_header) && tree.matches(sha256(body).view());
  if (writtenByTree || readsAsTree(Reading::AsLoaded) || readsAsTree(Reading::Repaired) ||
      readsAsTree(Reading::AsMime))
    return tree;
  log.logInfo(
      "The signed body of the XML does not read as its parts: the parts are written, which the "
      "signature does not cover.");
  return std::nullopt;
}

std::optional<std::string> Email2::keptBodyFormOf(ByteView mime, bool repaired, LogBase& log) {
  std::unique_ptr<Email2> read = createFromMimeDb(makeRef<_qvEmailCommon>(), mime, false, log);
  // The load keeps them only where every part in them reads alike to every reader.
  if (!read || read->m_headerSignedBody.empty()) return std::nullopt;
  if (repaired && !repairNestingAsLoaded(*read, log)) return std::nullopt;
  // The form is read back only as a tree, which takes nothing from the kept body: it is left out.
  return read->getXml(false, {}, log, false);
}

void Email2::adoptBoundariesOf(const Email2& other, LogBase& log) {
  if (m_parts.size() != other.m_parts.size()) return;
  if (!m_parts.empty() && !other.m_contentType.m_boundary.empty() &&
      m_contentType.m_boundary != other.m_contentType.m_boundary) {
    m_contentType.m_boundary = other.m_contentType.m_boundary;
    refreshContentTypeHeader(log);
  }
  for (size_t i = 0; i < m_parts.size(); ++i) m_parts[i]->adoptBoundariesOf(*other.m_parts[i], log);
}

void Email2::adoptParameterOrderOf(const Email2& other) {
  adoptParameterOrder(m_header, m_parts, other.m_header, other.m_parts, &Email2::adoptParameterOrderOf);
}

bool Email2::senderAwaitsMerge() const {
  return !trimmed(m_from.m_address).empty() && !m_header.hasField("From");
}

// The sender as the document holds it: one that waits for a merge, which no field gave, and the mark of an
// address that its setter took alone.
void Email2::readSenderXml(const TreeNode* element, LogBase& log) {
  if (!element) return;
  if (markedYes(*element, kPendingAttribute)) {
    const std::vector<_qvEmailAddress> mailboxes = readMailboxes(*element);
    if (mailboxes.size() == 1 && !containsChar(mailboxes.front().m_address, '@') &&
        !breaksSmtpLine(mailboxes.front().m_address)) {
      m_from = mailboxes.front();
      rebuildFromHeader(log);
    }
  }
  if (!trimmed(m_from.m_address).empty()) readAloneMarks(element, std::span{&m_from, 1});
}

// The MIME text that the e-mail is read from cannot hold a line break inside an address, nor a blank inside a
// recipient: such an address is taken from its element whole, so that every send refuses it.
void Email2::keepBrokenAddresses(const TreeNode& header, LogBase& log) {
  for (const auto& [tag, list, stale] :
       {std::tuple{"to", &m_to, &m_toFieldStale}, std::tuple{"cc", &m_cc, &m_ccFieldStale},
        std::tuple{"bcc", &m_bcc, static_cast<bool*>(nullptr)}}) {
    const std::vector<const TreeNode*> elements = listElements(header, tag);
    if (elements.empty()) continue;
    std::vector<_qvEmailAddress> mailboxes = readMailboxes(elements);
    if (!breaksAnyLine(mailboxes) && !holdsUnmailable(mailboxes)) continue;
    *list = std::move(mailboxes);
    if (stale) *stale = true;
  }
  if (const TreeNode* element = header.getChildWithTag("from")) {
    const std::vector<_qvEmailAddress> mailboxes = readMailboxes(*element);
    if (breaksAnyLine(mailboxes)) {
      m_from = mailboxes.front();
      (void)writeFromField(log);
    }
  }
  for (const std::string_view tag : kMailboxTags) {
    const TreeNode* element = header.getChildWithTag(tag);
    if (!element) continue;
    const std::vector<_qvEmailAddress> mailboxes = readMailboxes(*element);
    if (!breaksAnyLine(mailboxes)) continue;
    const _qvEmailAddress& mailbox = mailboxes.front();
    const std::string value = mailbox.quotedText();
    m_header.replaceMimeFieldUtf8(tag, value, log);
    keepBrokenAddress(tag, value);
  }
  // The other fields of addresses are text elements, whose line break at an end the header would hold
  // trimmed. They are read as an address element is: the layout of the document around the text goes, a
  // break that a character reference gives stays. The field that the kept text belongs to is found where
  // it is used.
  for (const TreeNode* element : header.children()) {
    const std::string& tag = element->getTag();
    if (!holdsAddresses(tag) || element->getNumChildren() != 0) continue;
    const std::string given = readXmlAddressText(*element);
    if (breaksSmtpLine(given)) keepBrokenAddress(tag, given);
  }
}

void Email2::setEncodingForCodePage(int codePage, LogBase& log) {
  const bool isWide = (codePage >= 50220 && codePage <= 54936) || (codePage >= 932 && codePage <= 950);
  setTransferEncoding(codePage == codepage::kUsAscii ? "7bit" : isWide ? "base64" : "quoted-printable", log);
}

void Email2::prepareTransferEncodings(LogBase& log, bool inDigest, KeptAsItStands kept) {
  // A part written as its signed bytes is left as it was loaded; one changed since goes as its tree. Bytes
  // whose header holds a NUL stay, for the writer to refuse them. A writer that keeps the signed tree leaves
  // a part that stands as signed with a NUL in its bytes too: the writer gives those bytes, or refuses the
  // NUL where it cannot carry one, and never a re-encoded body that the signature does not cover.
  if (!m_signedContent.empty()) {
    if (keepsSignedContent(log) || signedNulField(log)) return;
    if (kept.signedTree && m_signedTree.matches(writtenTreeDigest(log).view())) return;
    dropSignedContent();
  }
  // A body that goes as it came under a signature in the header keeps the encodings it came in.
  if (keptHeaderSignedBody(log)) return;
  for (const auto& part : m_parts) part->prepareTransferEncodings(log, isDigest(), kept);
  if (kept.receivedText && keepsReceivedEncoding(log)) return;
  prepareOwnTransferEncoding(log, inDigest, kept.binary);
}

bool Email2::keepsReceivedEncoding(LogBase& log) const {
  if (!m_parts.empty() || !isTextByType()) return false;
  // The field must say what the part is read as: one that says more (a NUL in it) is written again.
  const std::optional<std::string_view> field = m_header.getMimeFieldUtf8("Content-Transfer-Encoding");
  if (field
          ? containsChar(*field, '\0') || !equalsIgnoreCase(transferEncodingWord(*field), m_transferEncoding)
          : !m_transferEncoding.empty())
    return false;
  // A text attachment is held in the bytes that came, which no charset reads again: while the field that
  // came stands, it keeps its 8bit or binary as the same text inline does, so that a signature over the
  // message still holds. Bytes with a NUL are no lines that either says, and are encoded.
  if (isStrictAttachment(log)) {
    const MimeField* received = m_header.findMimeField("Content-Transfer-Encoding");
    return received && received->isAsReceived() &&
           (equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary")) &&
           std::ranges::find(m_body, uint8_t{0}) == m_body.end();
  }
  // Text of 8-bit bytes that came under no Content-Type is given the type and the label of the charset that
  // writes it, and keeps the 8bit or binary that it came with, as typed text does, while it is the text that
  // came and no charset was chosen since: its bytes are lines of text at every depth.
  if (!m_header.findMimeField("Content-Type") && !m_receivedBytes.empty() &&
      !is7bit(m_receivedBytes.text())) {
    const MimeField* received = m_header.findMimeField("Content-Transfer-Encoding");
    return received && received->isAsReceived() && !(m_common && m_common->m_charsetChanged) &&
           (equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary")) &&
           std::ranges::find(m_body, uint8_t{0}) == m_body.end() && bodyIsAsItCame(log);
  }
  return textAsReceived(log).has_value();
}

void Email2::prepareOwnTransferEncoding(LogBase& log, bool inDigest, bool keepsBinary) {
  if (equalsIgnoreCase(m_transferEncoding, "quoted-printable") ||
      equalsIgnoreCase(m_transferEncoding, "base64"))
    return;
  // A message of a digest goes as lines, as a message/rfc822 part does (RFC 2046, section 5.2.1).
  if (inDigest && m_parts.empty() && contentType().empty()) return;

  const int codePage = messageCodePage();
  const auto choose = [&] {
    if (codePage == codepage::kNone) {
      setTransferEncoding("quoted-printable", log);
    } else {
      setEncodingForCodePage(codePage, log);
    }
  };
  const std::string& type = contentType();
  if (equalsIgnoreCase(type, "text/html")) {
    // Received 7-bit HTML left alone goes as it came, under no encoding, as it is written in its own bytes.
    const std::optional<ByteView> received = textAsReceived(log);
    const bool asCame = m_transferEncoding.empty() && received && is7bit(asText(*received));
    // Under us-ascii HTML goes under no encoding while it is 7-bit; 8-bit bytes, or a label that says it
    // holds them, take a 7-bit encoding as other text does.
    const bool eightBit = equalsIgnoreCase(m_transferEncoding, "8bit") ||
                          equalsIgnoreCase(m_transferEncoding, "binary") || !is7bit(m_body.text());
    if ((codePage != codepage::kUsAscii || eightBit) && !asCame) choose();
  } else if (!readsAsText(type)) {
    // Kept binary, the bytes go as they are; the writer gives base64 to those that are no lines.
    if (equalsIgnoreCase(m_transferEncoding, "binary") && !keepsBinary) setTransferEncoding("base64", log);
  } else if (equalsIgnoreCase(m_transferEncoding, "8bit") || equalsIgnoreCase(m_transferEncoding, "binary")) {
    choose();
  } else if (!is7bit(m_body.text()) && !type.starts_with("multipart")) {
    choose();
  }
}

}  // namespace quorvan
