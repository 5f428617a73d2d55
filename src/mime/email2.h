#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/digest.h"
#include "crypto/hash/hash_id.h"
#include "files/time/sys_time.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/email_addresses.h"
#include "mime/email_charsets.h"
#include "mime/email_common.h"
#include "mime/email_envelope.h"
#include "mime/email_fetch_record.h"
#include "mime/email_signed_state.h"
#include "mime/expression.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"
#include "mime/signed_bytes.h"
#include "pki/x509/certificate.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"

namespace quorvan {

class Email2;

class MimeMessage2;
class MimeSink;
class SystemCerts;
class _qvIoParams;
class _qvOutput;
class TreeNode;
class _clsCades;
struct _qvSymSettings;
struct UnwrapInfo;

// Where an enclosure was found: its parent (none when it is the part searched from), its index there, and
// how deep it lies.
struct _qvParentEmailPtr {
  Email2* parent = nullptr;
  int index = 0;
  int depth = 0;
};

// One part of an e-mail, and with its sub-parts the whole message. Besides the header, the fields that the
// library works with most are also kept taken apart, and the setters change both together. Text bodies are
// held in UTF-8 and converted to the message charset when the message is written. What a part keeps of its
// addresses, its charsets and its signatures, and what a fetch recorded of it, is declared with its bases
// (email_addresses.h, email_charsets.h, email_signed_state.h, email_fetch_record.h); the state that the parts
// of one message share is in email_common.h.
class Email2 : public ExpressionTermSource,
               public EmailAddresses,
               public EmailCharsets,
               public EmailFetchRecord,
               public EmailSignedState {
public:
  enum class Enclosure { Mixed, Alternative, Related };

  // A part without header fields.
  static std::unique_ptr<Email2> createPart(const Ref<_qvEmailCommon>& common);

  // A new message: MIME-Version, Date, Message-ID, Content-Type, Content-Transfer-Encoding and X-Priority.
  static std::unique_ptr<Email2> createEmail(const Ref<_qvEmailCommon>& common, LogBase& log);
  static std::unique_ptr<Email2> createEmail(LogBase& log);

  Email2(const Email2&) = delete;
  Email2& operator=(const Email2&) = delete;
  ~Email2() override;

  // For filter expressions: "body" is the text body, any other term the first header field of its name.
  std::string getTermValue(std::string_view term) const override;

  _qvEmailCommon* common() const { return m_common.get(); }
  const Ref<_qvEmailCommon>& commonRef() const { return m_common; }

  // Ands the results of one unwrap into those of the message.
  void recordUnwrapResults(const UnwrapInfo& info);

  // A tree with a common of its own. With `shareBinaryBodies`, images and PDF documents borrow their bytes,
  // so the source must outlive the clone.
  std::unique_ptr<Email2> clone_v3(bool shareBinaryBodies, LogBase& log) const;
  // The same, with every pair applied in order throughout the copy, as `replaceStrings` does.
  std::unique_ptr<Email2> cloneAndReplace(bool shareBinaryBodies,
                                          const std::vector<std::pair<std::string, std::string>>& pairs,
                                          LogBase& log) const;

  // The tree.

  size_t getNumParts() const { return m_parts.size(); }
  Email2* getPart(size_t index) const { return index < m_parts.size() ? m_parts[index].get() : nullptr; }
  // A multipart that is to hold parts and names no boundary to delimit them (one loaded so) gets a fresh
  // one in its Content-Type, as a new multipart does, so that its parts are written where a reader finds
  // them. False, after a log line, when there is no randomness for one. Every adder of a part passes it.
  bool delimitsParts(LogBase& log);
  // A loaded multipart's own body, where it holds no parts, becomes its first part: text/plain under the
  // charset of `MimeMessage2::ownBodyCodePage`, in its bytes and transfer encoding.
  // True where it did.
  bool bodyBecomesFirstPart(LogBase& log);
  // Whether it is a multipart that holds such a body.
  bool holdsOwnBody() const;
  // Whether that body, where there is one, reads whole as text in the charset that its part would take.
  bool ownBodyReadsAsText(LogBase& log) const;
  // A body kept in its own charset takes `text` (UTF-8) in that charset, and in the form that its bytes
  // came in (a byte order mark stays). False, with nothing changed, where it keeps none or the text is
  // not all in it.
  bool replaceOwnText(std::string_view text, LogBase& log);
  // The code page of the charset that the Content-Type names, none where it names none known here.
  int declaredCodePage() const;
  void addPart(std::unique_ptr<Email2> part, LogBase& log);
  void insertPart(size_t index, std::unique_ptr<Email2> part, LogBase& log);
  std::unique_ptr<Email2> detachPart(size_t index);

  // The part that stood at the index goes back to the caller.
  std::unique_ptr<Email2> replacePart(size_t index, std::unique_ptr<Email2> part);
  static void swapParts(Email2& a, Email2& b) { std::swap(a.m_parts, b.m_parts); }
  static void swapContentTypes(Email2& a, Email2& b) { std::swap(a.m_contentType, b.m_contentType); }

  // The members.

  const MimeHeader& header() const { return m_header; }
  // The header with the To and Cc fields written from the recipient lists, as it is saved.
  const MimeHeader& currentHeader() const;
  const DataBuffer& body() const { return m_body; }
  void setBodyBytes(ByteView bytes) {
    m_body = DataBuffer{bytes};
    m_keepsOwnCharset = false;
    m_madeFromText = false;
    m_bodyLead = CharsetNaming::Lead::AsTheyAre;
  }
  // The body becomes new text in UTF-8: bytes held as they came in their own charset go with the text they
  // held, and the part is written in the message's charset, whose label carries the text.
  void setBodyText(DataBuffer text) {
    m_body = std::move(text);
    m_keepsOwnCharset = false;
    m_bodyLead = CharsetNaming::Lead::AsTheyAre;
  }
  const std::string& contentType() const { return m_contentType.m_mediaType; }
  // The type the part is read as: a leaf whose field names no type that can be read (a bare `text`,
  // `multipart` or `image`, parameters alone, no field) is text/plain, as RFC 2045 takes a field that is
  // not valid. Every reader, counter, adder and remover asks this, never the raw type.
  std::string_view typeAsRead() const;
  // Whether the part is a multipart by its type, as the loaders read it (`isMultipartMediaType`): a bare
  // `multipart`, or `multipart/` with no subtype, is a text leaf.
  bool isMultipart() const { return isMultipartMediaType(contentType()); }
  // The charset label of the Content-Type where it names no charset known here and can be written again
  // (printable US-ASCII), as it is written: quoted where it is no token. Empty otherwise.
  std::string labelNotKnownHere() const;
  const _qvContentType& contentTypeParams() const { return m_contentType; }
  const std::string& disposition() const { return m_disposition; }
  const std::string& filename() const { return m_filename; }
  const std::string& transferEncoding() const { return m_transferEncoding; }
  const std::string& contentId() const { return m_contentId; }
  // The recipients of another message, without touching the header: for an envelope that finds its
  // recipients' certificates by address.
  void copyRecipientsFrom(const Email2& other) {
    m_to = other.m_to;
    m_cc = other.m_cc;
    m_bcc = other.m_bcc;
  }
  // The digest that a signature of this message is to use, named as in micalg (RFC 8551, section 3.5.3).
  void setMicalg(std::string_view name) { m_contentType.m_micalg = name; }
  // The time of the Date field, read when it is first asked for; the current time when there is no field or
  // it cannot be read.
  const QuorvanSysTime& date() const;
  // A Content-Type field kept as it came takes the new charset into its own charset parameter.
  void setAttachmentCodePage(int codePage, LogBase& log);

  // The body is bytes that `codePage` wrote: it is written as it is, under the label that `lead` gives
  // with them (`CharsetNaming::labelFor`).
  void keepOwnCharset(int codePage, LogBase& log, CharsetNaming::Lead lead = CharsetNaming::Lead::AsTheyAre) {
    m_keepsOwnCharset = true;
    m_bodyLead = lead;
    setAttachmentCodePage(codePage, log);
  }
  // The body, held as UTF-8 text, goes out in UTF-8 as it is; a page's META names UTF-8 then, whatever
  // charset the page was made for.
  void keepOwnUtf8Text(LogBase& log);
  void rewriteText(int codePage, DataBuffer bytes, CharsetNaming::Lead lead, LogBase& log) {
    m_body = std::move(bytes);
    keepOwnCharset(codePage, log, lead);
  }

  // The body as UTF-8 text, converted from the attachment's own charset where it keeps one.
  std::string bodyText(WholeText* whole = nullptr) const;
  // Text held in the 8-bit bytes that came under us-ascii, which reads none of them, becomes the text that
  // it reads as once the caller names a charset for the message or a text type for the part: the writers
  // then give that text in the charset that they label it with, as after a MIME load, rather than keep a
  // label that says nothing of the bytes. Attachments and related items keep their bytes.
  void readHeldUsAsciiAsText(LogBase& log);
  // Text read from 8-bit bytes under a label that names no charset (blank, all comment, backslashes) or
  // under us-ascii, which reads none of them, is their reading in a code page that nobody named: once the
  // caller names a charset for the message, a part still so read is the text that its bytes hold, UTF-8
  // where they are that, and not that reading converted to the new charset.
  void readUnnamedBytesAsText(LogBase& log);
  // A leaf whose field names no type that can be read is text/plain, kept in the bytes that came under the
  // field that came: under a charset label that names no charset (blank, all comment), once the caller names
  // a charset for the message, it becomes the text that the bytes read as, written in the message's charset
  // as its text/plain twin is, the label made to say so. Bytes that no label here reads whole stay as they
  // are.
  void readHeldUntypedAsText(LogBase& log);
  // The three over every text leaf of the message.
  void readHeldUsAsciiAsTextAtAnyDepth(LogBase& log);

  // Header fields and the members they feed. Values lose their line breaks.

  bool setHeaderField(std::string_view name, std::string_view value, LogBase& log);
  bool setHeaderFieldEx(std::string_view name, std::string_view value, bool prepend, LogBase& log);
  // The field as given, whatever its name: no member reads it.
  bool setPlainHeaderField(std::string_view name, std::string_view value, LogBase& log) {
    return m_header.replaceMimeField(name, value, {.allowEmpty = true}, log);
  }

  // A field of a name that has no member of its own is added beside those of the same name, first with
  // `prepend`; the others go to their setters, which replace. False for a name that is refused.
  bool addHeaderFieldEx(std::string_view name, std::string_view value, bool prepend, LogBase& log);
  bool addHeaderField(std::string_view name, std::string_view value, LogBase& log) {
    return addHeaderFieldEx(name, value, false, log);
  }
  // The same with the message charset first chosen to hold the value, in which its names are then written;
  // a field refused leaves the charset as it was, and so the message.
  bool addHeaderFieldInCharset(std::string_view name, std::string_view value, bool prepend, LogBase& log);
  // False, after a log line and with the message as it was, for the Content-Type of a part that holds parts,
  // which would leave them under no type, as its setters refuse a type that is no multipart.
  bool removeHeaderField(std::string_view name, LogBase& log);
  // A caller's removal: as `removeHeaderField`, and false too, after a log line and with the message as it
  // was, for a Content-Type or Content-Transfer-Encoding that the writers would write again, as the body
  // needs it to be read (its charset, its 8-bit bytes, its encoding).
  bool removeCallersHeaderField(std::string_view name, LogBase& log);
  // Every field whose name begins with `prefix`, which names no field that the e-mail reads.
  void removeHeaderFieldsWithPrefix(std::string_view prefix) { m_header.removeFieldsWithPrefix(prefix); }
  void removeHeaderFieldAt(size_t at) { m_header.removeFieldAt(at); }
  void reserveHeaderFields(size_t more) { m_header.reserveFields(more); }
  std::optional<std::string> getHeaderField(std::string_view name) const;
  // The field's text as it is held: for a field of addresses given with a line break at an end, which the
  // header holds trimmed, the text as it was given. Null, after a log line, for a To or Cc field whose list
  // holds an address with CR, LF or NUL, which the field's text cannot give whole; null without the field.
  std::optional<std::string> getHeldField(std::string_view name, LogBase& log) const;
  std::optional<std::string> heldValue(const MimeField& field, LogBase& log) const;
  // The top-level header as MIME text, its Content-Type as the MIME writer makes it, refused as that writer
  // refuses the message.
  std::optional<std::string> getHeaderText(LogBase& log) const;

  struct ContentTypeParams {
    std::string_view contentType, name, protocol, micalg;
    int codePage = 0;
    std::string_view boundary, smimeType;
  };
  void setContentTypeParams(const ContentTypeParams& params, LogBase& log);
  void refreshContentTypeHeader(LogBase& log);
  // The Content-Type field made to say what `value` says, its other parameters kept as they stand.
  // `label` is the charset that the text goes under, which a field whose type could not be read takes alone.
  void writeContentType(std::string_view value, LogBase& log, std::string_view label = {});
  bool writtenAsHeldBytes(LogBase& log) const;
  bool commonLabelReadsBytes() const;
  void labelMadeFromBytes(LogBase& log);
  void labelGivenBytes(LogBase& log);
  void declareUtf8(LogBase& log);
  void setDisposition(std::string_view disposition, LogBase& log);
  // A whole Content-Disposition given by a caller, read as the setters read a file name given in it.
  void setDispositionField(std::string_view value, LogBase& log);
  void writeDisposition(const GivenDisposition& given, LogBase& log);
  // False, changing nothing, for a file name that holds a CR or LF before its end.
  bool setDispositionAndFilename(std::string_view disposition, std::optional<std::string_view> filename,
                                 LogBase& log);
  bool setFilename(std::string_view filename, LogBase& log);
  // The text that a header field is made of with a line end after it left out; none, after a log line
  // naming the field, when it holds a CR or LF before its end, which would start a field of its own.
  static std::optional<std::string_view> headerText(std::string_view text, std::string_view field,
                                                    LogBase& log);
  void setTransferEncoding(std::string_view encoding, LogBase& log);
  void setContentId(std::string_view contentId, LogBase& log);
  bool generateContentId(LogBase& log);
  bool generateMessageId(LogBase& log);
  // A new Message-ID: a send gives it to the copy that goes out, and to the e-mail only once that copy
  // is written.
  static std::optional<std::string> newMessageId(LogBase& log);
  void setMessageId(std::string_view id, LogBase& log);
  // Gives the e-mail the Message-ID `id` where no DKIM or DomainKey signature in its header covers the
  // field: in place of its own, or where it has none, at the end, or above the first DomainKey signature
  // without h= where that one would cover it at the end. False, with a log line and the e-mail left as it
  // was, where a signature covers its own Message-ID (which stays as signed) or, through an h= that names
  // the field, one added anywhere.
  bool placeMessageId(std::string_view id, LogBase& log);
  void setDate(std::string_view text, LogBase& log);
  bool setFrom(std::string_view text, LogBase& log);
  void setFromName(std::string_view name, LogBase& log);
  bool setReplyTo(std::string_view text, LogBase& log);
  bool setFromAddress(std::string_view address, LogBase& log);
  // False, with the address as it was, for a text that holds a character that no mailbox may hold or a
  // quoted local part, as AddHeaderField refuses them for QVX-Bounce-Address.
  [[nodiscard]] bool setBounceAddress(std::string_view address, LogBase& log);
  void removeTraceHeaders();
  void setTextPartsTransferEncoding(std::string_view encoding, LogBase& log);

  // This part's member in any case, its field and those of the parts below only for text and EDIFACT.
  void setTransferEncodingDeep(std::string_view encoding, LogBase& log);

  // The sender as the header shows it, and its name alone.
  std::string getFromFull(LogBase& log) const;
  std::string getFromName() const;

  // Recipients. False for an address that would not stay one address in the header.
  bool addTo(std::string_view name, std::string_view address, LogBase& log);
  bool addCc(std::string_view name, std::string_view address, LogBase& log);
  bool addBcc(std::string_view name, std::string_view address, LogBase& log);

  // Copies of another e-mail's header: every field and member, or the fields other than those that describe
  // how the content is sent, or the recipients alone.
  void copyHeaderFrom(const Email2& source, LogBase& log);
  void copyRecipientsFrom(const Email2& source, LogBase& log);

  // Kind 1 To, 2 Cc, 3 Bcc, as the value of an address field in the message charset; empty for other kinds.
  std::string emitRecipientField(int kind, LogBase& log) const;

  // A sender without '@', such as a replace pattern, which no From field writes until a merge makes it an
  // address: MIME text cannot carry it.
  bool senderAwaitsMerge() const;
  // Such a field's value as `readMailboxList` reads it, written again; nothing where it is refused.
  std::optional<std::string> readAddressField(std::string_view name, std::string_view value,
                                              LogBase& log) const;
  // The addresses of one list (kind 1 To, 2 Cc, 3 Bcc) with the pairs applied, each once whatever its case,
  // appended to `out`. An address that a replacement gives a line break is refused.
  bool getAllRecipientAddressesA(int kind, std::vector<std::string>& out, const ReplacePairs& pairs,
                                 LogBase& log) const;

  // The sites that the bodies link to: "http://host" and "https://host", repeats kept.
  void collectLinkedDomains(std::vector<std::string>& domains);

  // Kind 1 To, 2 Cc, 3 Bcc. The number of addresses added.
  size_t addMultipleRecipients(int kind, std::string_view addresses, LogBase& log,
                               bool splitsAtBlanks = false);
  void clearRecipients(int kind);

  // Classifying parts.

  bool isEmailAttachment(bool underMixed, LogBase& log) const;
  bool isStrictAttachment(LogBase& log) const;
  bool isMixedEnclosure() const;
  bool isEnclosureOf(Enclosure kind) const;

  // The e-mail itself, a sub-part, or one at most four levels further down.
  Email2* findEnclosure(Enclosure kind);

  // The same search from `depth`, which also says where the enclosure sits.
  Email2* findEnclosureWithParent(Enclosure kind, int depth, _qvParentEmailPtr& out);

  std::vector<Email2*> getAttachments(LogBase& log);
  size_t getNumAttachments(LogBase& log) { return getAttachments(log).size(); }

  // The body of the plain-text or HTML alternative, or of the e-mail when it has no sub-parts.
  Email2* findBodyPart(std::string_view contentType);
  // The charset that the message's body goes out under: the label that the writer gives the plain-text body,
  // or else the HTML body, in lower case ("ms932", "utf-16le"). Empty where there is no such body, where it
  // goes under no label that reads, where the message cannot be written, or where `codePage` is none.
  std::string bodyLabel(int codePage) const;

  // Reading. Each list is built by one walk, and the removal of entry i removes what the getter of i gives.

  // The part whose body `getBodyData` reads: down the first body parts, else the first leaf of a part's
  // list; `leafOfList` says the second, whose type is not looked at.
  struct MainBody {
    const Email2* part;
    bool leafOfList;
  };
  MainBody mainBodyPart() const;
  // The first text a reader would see; empty when it is an image or other binary data.
  void getBodyData(DataBuffer& out, WholeText* whole = nullptr) const;
  bool getPlainTextBody(std::string& out) const;
  bool getHtmlBody(std::string& out) const;
  // The part's file name, else its type's name, else its Content-Location where that holds a '.' (then
  // `fromLocation` is set), else one made from its type.
  std::string getAttachmentFilename(LogBase& log, bool* fromLocation = nullptr) const;
  // The file name of a part of the type ("application/pdf") that names none: "attachedFile." and the type's
  // extension, "dat" where it has none. Every reader that names such a part names it so.
  static std::string unnamedFileName(std::string_view contentType);

  // At most one part of each content type, the first found: the alternatives a reader chooses from.
  std::vector<Email2*> getAlternatives();
  int getAlternativeIndex(std::string_view contentType);
  int getHtmlAlternativeIndex() { return getAlternativeIndex("text/html"); }
  int getPlainTextAlternativeIndex() { return getAlternativeIndex("text/plain"); }

  std::vector<Email2*> getRelatedItems();
  void dropRelatedItem(size_t index);
  void dropRelatedItems();
  void removeAttachedMessages();

  // File names keep only their last element, in the whole tree.
  void removeAttachmentPaths(LogBase& log);

  // Attached messages, each read into an e-mail of its own: it shares nothing with this one.
  std::vector<Email2*> getAttachedMessageParts();
  std::unique_ptr<Email2> getAttachedMessage(size_t index, LogBase& log);
  bool removeAttachedMessage(size_t index);

  // Delivery and disposition reports, and the other message/ parts.
  std::vector<Email2*> getReportParts();
  std::optional<std::string> getReport(size_t index);
  bool removeAttachment(size_t index, LogBase& log);

  // The delivery status (RFC 3464), else the disposition notification (RFC 8098), else the feedback report
  // (RFC 5965): its text, one of its fields, or the final recipients it reports on.
  const Email2* findDeliveryStatusPart() const;
  std::optional<std::string> getDeliveryStatusText(LogBase& log) const;
  std::optional<std::string> getDeliveryStatusField(std::string_view name, LogBase& log);
  std::optional<std::vector<std::string>> getDsnFinalRecipients(LogBase& log) const;

  // Depth first, this part first.
  Email2* findPartByContentType(std::string_view contentType);

  // Whether a field of the name has a value that the '*' pattern matches.
  bool hasHeaderMatching(std::string_view name, std::string_view pattern, bool ignoreCase) const;
  std::string getHeaderSubField(std::string_view field, std::string_view parameter) const;

  // Every To, Cc and Bcc address, in that order, joined by ','.
  std::string getAllRecipientsCsv() const;

  // Text in a code page; below 1, or 65001, is UTF-8 as it is held.
  DataBuffer getBodyDataInCodePage(int codePage) const;
  std::optional<DataBuffer> getAlternativeBody(size_t index, int codePage, WholeText* whole = nullptr);

  // The plain-text or HTML body, as the first parts lead to it, in quoted-printable.
  std::optional<std::string> getPlainTextBodyQuotedPrintable() const {
    return getBodyQuotedPrintable("text/plain");
  }
  std::optional<std::string> getHtmlBodyQuotedPrintable() const {
    return getBodyQuotedPrintable("text/html");
  }

  size_t getNumAttachedMessages(LogBase& log);

  // A parameter of a header field of attached message i; its file name for Content-Disposition's filename.
  std::optional<std::string> getAttachedMessageAttr(size_t index, std::string_view field,
                                                    std::string_view parameter);

  static std::optional<std::string> extensionForContentType(std::string_view contentType);
  static std::optional<std::string> contentTypeForExtension(std::string_view extension);

  // One nested context for each part, named after its content type.
  void logMimeStructure(LogBase& log, size_t depth = 0) const;
  // Breadth first, leaves only; `count` is the number of matches met, at most index + 1.
  Email2* getNthPartOfType(size_t index, std::string_view contentType, bool inlineOnly,
                           bool excludeAttachments, size_t& count, LogBase& log);

  // Composing. Enclosures are made as needed, so that any order of calls gives mixed { alternative
  // { text/plain, related { text/html, item ... } }, attachment ... }.

  bool convertToMultipartX(std::string_view multipartType, LogBase& log);
  // Under multipart/mixed the enclosure takes the body that the mixed part begins with, unless the caller
  // places that body itself (`takesFirstBody` false).
  bool addAlternativeEnclosure(LogBase& log, bool takesFirstBody = true);
  // The part of the alternative (or related) enclosure that took the body, or null.
  Email2* addAlternativeBody(DataBuffer body, bool isText, std::string_view contentType, LogBase& log);

  // An empty content type is taken from the file name's extension.
  static std::unique_ptr<Email2> createDataAttachment(const Ref<_qvEmailCommon>& common,
                                                      std::string_view filename, std::string_view contentType,
                                                      ByteView data, LogBase& log);
  bool addDataAttachment(std::string_view filename, std::string_view contentType, int codePage, ByteView data,
                         LogBase& log, bool fromText = false,
                         CharsetNaming::Lead lead = CharsetNaming::Lead::AsTheyAre);
  bool addFileAttachmentX(std::string_view path, std::string_view contentType, LogBase& log);
  bool addAttachmentPart(std::unique_ptr<Email2> part, LogBase& log);

  // A related item referred to by its new Content-ID, or by its name in Content-Location.
  static std::unique_ptr<Email2> createRelatedFromData(const Ref<_qvEmailCommon>& common,
                                                       std::string_view name, std::string_view contentType,
                                                       ByteView data, bool byCid, LogBase& log);
  static std::unique_ptr<Email2> createRelatedFromFile(const Ref<_qvEmailCommon>& common,
                                                       std::string_view path, std::string_view name,
                                                       std::string_view contentType, bool byCid,
                                                       LogBase& log);
  void addRelatedPart(std::unique_ptr<Email2> part, LogBase& log);

  // A text/calendar alternative (RFC 5545) with its iTIP method, in place of any calendar there was.
  bool addICalendarAlternative(DataBuffer body, std::string_view method, int codePage, LogBase& log);

  // A field of attachment i or related item i, by the numbering of their lists.
  bool setAttachmentHeaderField(size_t index, std::string_view name, std::string_view value, LogBase& log);
  bool setRelatedHeaderField(size_t index, std::string_view name, std::string_view value, LogBase& log);
  bool attachMessage(ByteView mime, LogBase& log);

  // Editing.

  // The body for a content type, in the alternative or related enclosure where there is one. A multipart
  // type is refused and replaced. The part that holds the body is returned.
  Email2* setBody(DataBuffer body, bool isText, std::string& contentType, LogBase& log);
  void replaceBody(DataBuffer body, bool isText, int codePage, std::string_view contentType, LogBase& log);
  bool removeAlternative(std::string_view contentType, LogBase& log);
  void dropAttachments(LogBase& log);
  // The Content-IDs that the page's "cid:" links and style url()s name, read as the unpackers read them:
  // references read, and each also percent-decoded.
  static std::unordered_set<std::string> namedContentIds(std::string_view html);
  void dropUnreferencedAttachments(std::string_view html, LogBase& log);
  void dropUnreferencedAttachments(std::string_view html, const std::unordered_set<std::string>& named,
                                   LogBase& log);
  std::unique_ptr<Email2> extractAttachment(size_t index, LogBase& log);

  // Throughout the tree, in bodies of text, header values, and addresses. What goes into a header or an
  // address loses its line breaks, so that no replacement can add a field. The merged bodies then take the
  // charset, transfer encoding and HTML META that setting their text would give them.
  // False, after a log line, when a replacement that holds a NUL would go into the header.
  bool replaceStrings(const std::vector<std::pair<std::string, std::string>>& pairs, LogBase& log);

  // A forward or a reply that quotes this message, made in place of it (on a clone, as a rule): the bodies
  // begin with the old header, the subject gains "FW: " or "RE: ", and recipients and trace fields go.
  // False, after a log line, when a body to be quoted is not all text in its charset.
  [[nodiscard]] bool convertToForward(LogBase& log) { return convertToForwardOrReply(false, log); }
  [[nodiscard]] bool convertToReply(LogBase& log) { return convertToForwardOrReply(true, log); }

  // A copy that a browser can show: attachments that `htmlText` does not refer to by Content-ID are left
  // out, and a plain-text body becomes HTML.
  std::unique_ptr<Email2> cloneToMht2(std::string_view htmlText, LogBase& log) const;

  // Writing.

  // The message charset for a text about to be stored: the first that needs one decides, and a later one
  // that it cannot hold moves it to one that can.
  void chooseCharsetIfNecessary(std::string_view utf8, LogBase& log);
  bool convertBodyToUtf8(int codePage, LogBase& log);

  // Fields whose names begin with `excludedFieldPrefix` are left out at every level.
  struct EmitOptions {
    std::string_view excludedFieldPrefix = {};
    bool contentFieldsOnly = false;
    bool inDigest = false;  // The part is one of a multipart/digest.
    // Bodies in base64 or quoted-printable, which are 7-bit lines whatever they hold, are left out: for a
    // writing that only looks into what goes as it is.
    bool skipsEncodedBodies = false;
    bool beforeDelimiter = false;  // The part is one of a multipart, which its delimiter follows.
    bool headerOnly = false;       // The writing ends with the part's header and its blank line.
    bool bodyOnly = false;         // The part's own header and its blank line are left out.
    // Given, each leaf written as it is (in neither base64 nor quoted-printable) is looked into.
    RawLeafCheck* rawLeaves = nullptr;
    // The writing goes into SMTP DATA, or gives what goes there (the renders of a send): a preamble that DATA
    // cannot carry is left out (`frameFitsData`), and a binary body holding a NUL goes base64.
    bool framesForData = false;
    // Given, with `framesForData`, the name of a header field that DATA cannot carry is put here where the
    // writing refuses it (`refuseFieldUnfitForData`).
    std::string* unfitField = nullptr;
    // Given too, where the writing refuses a body that goes as it is with a line too long for DATA (under a
    // transfer encoding that the writer does not know), its part's type and encoding, as "type; encoding":
    // `unfitField` then names the Content-Transfer-Encoding.
    std::string* unfitBodyPart = nullptr;
  };
  // Every writer of a message's MIME refuses one that holds an address with CR, LF or NUL
  // (`unsendableAddress`), which the header would write cut: false, or null, after a log line, with nothing
  // written. The content fields alone hold no address and are always written.
  // Both fail, with the reason logged, where a part cannot be written (a carried message nested too deep).
  [[nodiscard]] bool assembleMimeBody(std::string& out, const EmitOptions& options, LogBase& log);
  // The name of a header field, at any depth, whose line no fold brings within the 998 characters that DATA
  // carries (a Received or an address holding a word that long, a field of an attached message that came so),
  // as the sends write the message: they refuse it before they connect, and the renders give no text for it.
  // A body that goes as it is with such a line, under a transfer encoding that the writer does not know,
  // is refused the same way, its Content-Transfer-Encoding named.
  std::optional<std::string> fieldUnfitForData(LogBase& log);
  std::optional<std::string> getMime(LogBase& log);
  // The MIME that GetMime gives, written from a copy in the transfer encodings that the writer chooses, so
  // that the e-mail is left as it was and a send after it writes what one before it writes.
  // With `asItStands`, as the writers of the message's bytes give it: binary bodies and a part that stands
  // as signed go as they stand, in the bytes that were signed.
  std::optional<std::string> writtenMime(LogBase& log, bool asItStands = false) const;
  // A copy for one writer to change as it writes: its bodies borrow the e-mail's bytes.
  std::unique_ptr<Email2> writingCopy(LogBase& log) const;
  // The same for the writers of the e-mail's stored text (its MIME, its header and its XML form), whose text
  // loaded again names the UIDL that a fetched e-mail keeps, however its header was changed since. The sends
  // and the append write the header as it stands.
  std::unique_ptr<Email2> storingCopy(LogBase& log) const;
  // Writes the From field of a sender set to a word without '@' (a pattern that a merge makes an address) as
  // it was set, in a copy that GetMime or the Header gives, so that the message loaded again keeps it for its
  // merge; the sends and renders write no field for such a word.
  void writeSenderWord(LogBase& log);

  // The same text written to an output part by part, base64 and quoted-printable bodies encoded as they go,
  // so that a large message is never held whole. False when the output refuses a write; what was written
  // stays written.
  bool writeMime(_qvOutput& output, const EmitOptions& options, bool dotStuffing, _qvIoParams& io,
                 LogBase& log);

  // The XML form, which `createFromXml` reads back: a "header" element with one element for each field and
  // the blind copies, and a "body" element with the body in its transfer encoding or the sub-parts. The
  // template of a mail merge also keeps its replace patterns, in a "replace_patterns" element after the
  // body, and its recipients as their lists hold them. A message signed in its own header whose body the
  // writers give as it came (see `keptHeaderSignedBody`) keeps those bytes too, in base64 in a
  // "header_signed_body" element, for no tree gives them back.
  // Null, after a log line, when a field cannot be written so that the reader takes it back.
  // `keptBody` false leaves the "header_signed_body" element out, for a form that is read back only as
  // its tree.
  std::optional<std::string> getXml(bool emitDeclaration, const ReplacePairs& patterns, LogBase& log,
                                    bool keptBody = true);
  bool getEmailXml(TreeNode& node, bool isTemplate, LogBase& log) const;
  // `patterns` receives the replace patterns of a template, and stays unset for a document without them.
  // Null, after a log line, when the patterns are there and cannot be read whole.
  static std::unique_ptr<Email2> createFromXml(const Ref<_qvEmailCommon>& common, std::string_view xml,
                                               std::optional<ReplacePairs>& patterns, LogBase& log);
  static std::unique_ptr<Email2> createFromXmlNode(const Ref<_qvEmailCommon>& common, const TreeNode& message,
                                                   bool unwrap, std::optional<ReplacePairs>& patterns,
                                                   LogBase& log);
  // The e-mail that the form's header and body elements give, and nothing else of the form.
  static std::unique_ptr<Email2> treeOfXmlNode(const Ref<_qvEmailCommon>& common, const TreeNode& message,
                                               bool unwrap, LogBase& log);
  // The body that the form kept under a header signature, taken as the body kept by a MIME load while it
  // reads as the form's tree does; otherwise, after a log line, the tree is written. False, after a log
  // line, when the element is not exactly base64.
  [[nodiscard]] bool readXmlHeaderSignedBody(const TreeNode& message, LogBase& log);
  // Whether `body`, kept by a form under a header signature with the content fields `cameWith` (none: the
  // tree's), shows what this e-mail, read from that form's header and body, shows: the digest of the body
  // that the tree writes where it does; none, after a log line, where not. The rule by which the readers of
  // either XML form, an e-mail's and a MIME object's, take the bytes back.
  std::optional<Digest> keptBodyReadsAsTree(ByteView body,
                                            const std::optional<std::vector<MimeField>>& cameWith,
                                            LogBase& log) const;
  // The XML form, the kept body left out, of the e-mail that `mime` makes as an e-mail's load reads it
  // (with the repair of a related part's nesting that the load makes, where `repaired`): what the form of
  // a message signed in its header is read back against. None where that load keeps no body as it came.
  static std::optional<std::string> keptBodyFormOf(ByteView mime, bool repaired, LogBase& log);

  // Gives 8-bit text a transfer encoding that suits the message charset, and binary parts base64, but for
  // what `kept` keeps. `inDigest`: the part is one of a multipart/digest.
  void prepareTransferEncodings(LogBase& log, bool inDigest = false, KeptAsItStands kept = KeptAsItStands{});
  // The same choice for this entity alone, its parts left as they are.
  void prepareOwnTransferEncoding(LogBase& log, bool inDigest = false, bool keepsBinary = false);
  // Text of 8-bit characters under no type, or under a text type that names no charset known here, is
  // typed as the writers give it: text/plain (where no type came), quoted-printable where it names no
  // encoding. True where it is such text, which the writers then label with the charset that writes it.
  // The caller has passed over a part written in the bytes that came and a carried message.
  bool typeEightBitText(LogBase& log);
  void setEncodingForCodePage(int codePage, LogBase& log);

  // The SMTP envelope: the reverse path, and every recipient once. With pairs, the reverse path is merged,
  // and a candidate that they empty is passed over.
  std::string getSmtpReversePath(const ReplacePairs& pairs = {}) const;
  std::vector<std::string> getSmtpRecipients() const;
  // The member whose address, with the replace pairs applied, holds a CR, LF or NUL where the mail client
  // would write it: into the envelope, where it would end the SMTP command or cut the address short, or into
  // an address field of the header, where it would start a field or put a NUL on the wire. "BounceAddress",
  // "From", "ReplyTo", "Sender", "To", "CC" or "Bcc"; null when none.
  const char* unsendableAddress(const ReplacePairs& pairs) const;
  // The member whose address with a line break the XML form would write cut: one kept beside its field,
  // whose break at an end the field does not hold. Null when there is none.
  const char* addressCutInXml() const;
  // The member whose address in the envelope, merged, is no single mailbox (`isEnvelopeMailbox`): the text
  // that MAIL FROM or RCPT TO would carry, which a copy of the message read back from its MIME would read
  // otherwise. Null when every one is.
  const char* unmailableAddress(const ReplacePairs& pairs) const;
  // Whether the From field holds a group, as a received one may; its mailboxes, if any, are the sender's.
  bool holdsSenderGroup() const;
  // Why the header's fields of addresses, as they stand, are no mailboxes as their setters read them; none
  // when they are.
  std::optional<std::string> unreadableAddressField() const;
  // Why the mail client must not send the message merged with the pairs, as a log line: an address as
  // `unsendableAddress` finds it, an address that the merge makes anything but one address (the check of
  // the recipient setters), or a header field that holds a NUL, which the message would carry onto the
  // wire. None when it may.
  std::optional<std::string> whyUnsendable(const ReplacePairs& pairs) const;
  // The member of a field of addresses that the merge writes otherwise than its mailboxes merged one by one
  // read: the field's text, merged as it goes out and read again, gives other mailboxes than the envelope
  // (To, Cc) or the checks of `whyUnsendable` take, as where a pattern stands across a quote, a comment or
  // angle brackets. Null when each gives the same.
  const char* mergedApart(const ReplacePairs& pairs) const;
  // Why a message must not be loaded or attached: messages attached inside one another deeper than the check
  // of their headers goes, which `whyUnsendable` would refuse. None when they are not.
  // `inDigest`: this part is one of a multipart/digest.
  std::optional<std::string> attachedMessageTooDeep(bool inDigest = false) const;
  // Whether the part carries a message as its body, as `carriesMessage` reads a MIME entity: `inDigest` when
  // it is one of the parts of a multipart/digest, where a part without a type is a message.
  bool carriesMessage(bool inDigest) const;
  bool isDigest() const;

  // Whether what the writer sends of the message holds a byte above 0x7F, in a header or a body at any
  // depth: read from a writing of it, which stops at the first such byte.
  bool writes8bitBytes(LogBase& log);

  // Whether what the writer sends of the message, with `options`, holds a NUL (see NulFinder); if so, where
  // it stands is logged, and `what` as the error. The text result scope of the caller applies. A body in
  // base64 or quoted-printable holds none as written and is not written.
  [[nodiscard]] bool refusesNul(const EmitOptions& options, std::string_view what, LogBase& log);

  // The same with the replace pairs applied to each address, as for mail merged from a template.
  std::vector<std::string> getAllRecipientAddresses(const ReplacePairs& pairs, LogBase& log) const;

  // The message as SMTP DATA: without the QVX- fields, dot-stuffed, and ended by the terminator line (RFC
  // 5321, section 4.5.2). The second writes it to the connection's output as it is made.
  std::optional<std::string> getSmtpData(LogBase& log);
  bool writeSmtpData(_qvOutput& output, _qvIoParams& io, LogBase& log);

  // S/MIME. The given e-mail is not changed; the new one carries the header of the message outside the
  // signature or encryption, and the content inside with only its content fields.
  std::unique_ptr<Email2> createMultipartSigned(const SigningOptions& options, const _clsCades& cades,
                                                SystemCerts& certSources, LogBase& log);
  std::unique_ptr<Email2> createSignedData(const SigningOptions& options, const _clsCades& cades,
                                           SystemCerts& certSources, LogBase& log);

  std::unique_ptr<Email2> createPkcs7Mime(const EncryptionOptions& options, SystemCerts& certSources,
                                          LogBase& log);

  // Every body of the tree, or none: a failure leaves the e-mail as it was.
  bool email_aesEncrypt(CipherId cipher, _qvSymSettings& settings, LogBase& log);
  bool email_aesDecrypt(CipherId cipher, bool bodyIsBinary, const _qvSymSettings& settings, LogBase& log);

  // Whether the signed content still stands for this part: its tree writes the bytes that it wrote when they
  // were kept. False without signed content, after any change to the part, its parts or the charset that
  // they go out in, and where the tree can no longer be written; the writers then write the tree.
  // Bytes holding a NUL stand only where `nulToo`: the writers give them as they were signed (a text result
  // refuses them where they do not read as its text), and the XML form carries them beside the tree.
  bool keepsSignedContent(LogBase& log, bool nulToo = false) const;
  // The signed content as the writers put it out: as it was signed where its lines end in CR LF, a bare CR
  // or LF among them, otherwise (a message kept with LF line ends) and in a text result with CR LF line
  // ends, which a verifier reads it with (RFC 8551, section 3.1.1).
  std::string signedContentAsWritten() const;
  // The first part, at any depth, that goes out as the bytes that were signed and holds in them a NUL, a
  // bare CR or a bare LF, which no transport of lines carries as they are, a line longer than the 998 bytes
  // that SMTP carries, or, for a transport of 7 bits, a byte above 0x7F, which a 7-bit writing would change;
  // so too a carried message holding such bytes under a DKIM or DomainKey signature or a signed part, in it
  // or in a message that it carries, at any depth; and, at the top, what `unfitUnderHeaderSignature` finds.
  // None otherwise. `headerOnly`: only what a signature in the header of a message, at any depth, covers.
  std::optional<UnfitSignedPart> signedPartUnfitForLines(LogBase& log, bool sevenBit = false,
                                                         bool headerOnly = false) const;
  // In a message signed in its own header (DKIM, DomainKeys), a signature over the whole of it, what a
  // transport of lines would not carry as it was signed: a NUL or a bare CR (an LF alone its verifiers read
  // as CR LF) and, for SMTP, a line longer than 998 bytes, anywhere in the body that goes as it came (see
  // `keptHeaderSignedBody`), or, once that body has changed, in the first body that came in no base64 or
  // quoted-printable (an attached message among them), which the writers give in another form. None
  // otherwise.
  std::optional<UnfitSignedPart> unfitUnderHeaderSignature(LogBase& log,
                                                           LineLimit limit = LineLimit::Smtp) const;
  // Whether the writers put out the body of a message signed in its own header as it was read: every byte
  // as it came (preamble, epilogue, part headers and each body in the encoding and lines it came in), with
  // CR LF line ends where it came with LF alone, which its verifiers read as CR LF. Only while the header
  // holds a DKIM-Signature or DomainKey-Signature field and nothing that the body's writing shows has
  // changed; never in a text result for a body that is not all 7-bit. Asked once for each message in a
  // `HeaderSignedWriteScope`.
  bool keptHeaderSignedBody(LogBase& log) const;
  // The field of the signed content's own header that holds a NUL while the part is as it was loaded from
  // those bytes: no writer puts such a part out, nor does a send. None otherwise.
  std::optional<std::string> signedNulField(LogBase& log) const;
  // Whether this part or one inside it holds signed content, a multipart/signed that a load left signed.
  bool holdsSignedContent() const;
  // Drops each preamble and epilogue that SMTP DATA cannot carry (`frameFitsData`), at every depth, after a
  // log line, the frames of attached messages among them: for a copy about to be signed or encrypted for a
  // send, whose bytes are then sealed. Parts that hold signed content are left as they are.
  void leaveOutFramesUnfitForData(LogBase& log);
  // Whether a preamble or epilogue read, at any depth, holds a CR alone, or an attached message holds one
  // anywhere: the sends leave such a frame out, where the writers of MIME put the CR out as a line end.
  bool holdsFrameWithLoneCr() const;

  // A file name for the message, "e_YYYYMMDD_hhmmss_" and 17 more characters, different on every call.
  std::string generateFilename() const;
  static std::string generateFilenameForTime(const QuorvanSysTime& time);

  // The size in MIME form, and an estimate for progress while sending.
  uint32_t getSize() const;
  uint32_t estimateSendSize() const;
  bool getReceivedSigned() const;
  bool getReceivedEncrypted() const;

  // The messages of a multipart/digest, each read into an e-mail of its own.
  size_t getNumDigests() const;
  std::unique_ptr<Email2> getDigest(size_t index, LogBase& log) const;

  // Loading.

  // A multipart/signed that is not unwrapped writes its first part again in the bytes that the tree kept of
  // it, while that part is as it was loaded.
  // `loaded`, where given, is the bytes that `mime` was loaded from: a message signed in its own header
  // keeps its body as it came from them (see `keptHeaderSignedBody`).
  static std::unique_ptr<Email2> createFromMimeObject(const Ref<_qvEmailCommon>& common, MimeMessage2& mime,
                                                      bool takeBodies, bool unwrap, LogBase& log,
                                                      ByteView loaded = {});
  static std::unique_ptr<Email2> createFromMimeText(const Ref<_qvEmailCommon>& common, std::string_view text,
                                                    bool unwrap, LogBase& log);
  static std::unique_ptr<Email2> createFromMimeDb(const Ref<_qvEmailCommon>& common, ByteView bytes,
                                                  bool unwrap, LogBase& log);

  // Repairs a parsed tree before it becomes an e-mail: repeated recipient fields, a message that is a lone
  // attachment, and a text and an HTML body side by side in multipart/mixed. A message signed in its own
  // header is repaired too, for its readers and editors: its body still goes as it came, under the content
  // fields that it came with, while nothing changes it (see `keptHeaderSignedBody`).
  static void loadFromMimeTextProcessing(MimeMessage2& mime, LogBase& log);
  // A message that is nothing but an attachment made a multipart/mixed of an empty text and the attachment,
  // as every loader of a whole message does (files, text, mbox, POP3), so that each reads it alike.
  static void splitLoneAttachmentOnLoad(MimeMessage2& mime, LogBase& log);

  // Room for an HTML alternative beside the plain text of a multipart/mixed e-mail.
  void moveMtMixedPlainTextToAlt(LogBase& log);

  // The HTML alternative without declarations, and with the links inside its anchors decoded.
  // False, with the body as it was, when the HTML is not all text in its charset.
  bool unSpamify(LogBase& log);

  // The HTML body's META charset made to agree with the message charset; false without either.
  bool fixHtmlMetaCharset(LogBase& log);

  // Text in the message charset holding uuencoded files: the text round them becomes the plain-text body, a
  // file whose name holds ".htm" the HTML alternative, and the others attachments. False without a whole
  // block, and then nothing changes.
  static bool setBodyWithUuencodedParts(ByteView text, Email2& email, LogBase& log);

  // A loaded body that names no charset is made UTF-8, and the message charset is set.
  void detectAndSetCharset(LogBase& log);

  // Attachments that the HTML body refers to by Content-ID become its related items.
  void fixRelated(LogBase& log);

  // The bytes of a RETR answer, with the terminator and the dot-stuffing.
  static std::unique_ptr<Email2> createFromPop3(const Ref<_qvEmailCommon>& common, ByteView retrData,
                                                bool unwrap, LogBase& log);

private:
  // `signedPartUnfitForLines` for this part and the parts in it, the top-level signature aside.
  std::optional<UnfitSignedPart> signedPartUnfitBelow(LogBase& log, bool sevenBit, bool headerOnly) const;
  // See `unfitUnderHeaderSignature`: this body, or the first one in the parts under it.
  std::optional<UnfitSignedPart> bodyUnfitForLines(LogBase& log, LineLimit limit) const;
  // The reverse path and the member it came from.
  std::pair<std::string, const char*> reversePath(const ReplacePairs& pairs) const;
  friend struct EmailLoadAccess;

  explicit Email2(const Ref<_qvEmailCommon>& common);
  // With `borrowEveryBody`, every body borrows its bytes, for a copy that lives no longer than one call.
  std::unique_ptr<Email2> clonePart(const Ref<_qvEmailCommon>& common, bool shareBinaryBodies,
                                    bool borrowEveryBody = false) const;
  // A text body of the message's own, not an attachment nor one that keeps its own charset.
  bool isOwnTextBody(LogBase& log) const;
  // Whether a text body is still our reading of the bytes that it came in.
  bool bodyIsAsItCame(LogBase& log) const;
  // The bytes that a text body came in, where it is still our reading of them; none otherwise.
  std::optional<DataBuffer> bodyBytesAsTheyCame(LogBase& log) const;
  // Those bytes, for a received text leaf whose Content-Type is as it came and reads them as they were read:
  // such a part is written with its field and bytes as they came.
  std::optional<ByteView> textAsReceived(LogBase& log) const;
  // Whether the part's type is text, or it came with no Content-Type and is text by default (RFC 2045,
  // section 5.1), as a part of a digest is not.
  bool isTextByType() const;
  // Those of a text leaf held in the bytes that came because they are not all text in its label's charset:
  // while the bytes, the label and the message's charset are as they came.
  std::optional<ByteView> heldTextAsReceived(LogBase& log) const;
  // Whether the body is bytes that are no UTF-8, kept as they came under a label naming a charset that is not
  // known here: they go out as they are under that label, which is the one thing that says what they are.
  bool heldUnderUnknownLabel() const;
  // Whether this part is such a text leaf, or a text attachment whose 8bit or binary field stands as it came,
  // under a Content-Transfer-Encoding field that says what it is read as: it keeps the transfer encoding that
  // it came with.
  bool keepsReceivedEncoding(LogBase& log) const;
  // Those bytes, else the body as the message's charset writes it.
  DataBuffer bodyBytesAsWritten(LogBase& log) const;
  std::optional<std::vector<std::unique_ptr<Email2>>> partsOfBodyAs(std::string_view type, ByteView bytes,
                                                                    LogBase& log) const;
  bool emitPart(MimeSink& sink, const EmitOptions& options, LogBase& log);
  // Whether this part, written with `options`, is a base64 body read from a message, which
  // `writeReceivedBase64` writes with the line ends it came with before its delimiter.
  bool writesReceivedBase64(const EmitOptions& options) const;
  bool refuseBrokenAddress(const EmitOptions& options, LogBase& log) const;
  static std::unique_ptr<Email2> createRelatedPart(const Ref<_qvEmailCommon>& common, std::string_view name,
                                                   std::string_view contentType, ByteView data, bool byCid,
                                                   bool fromFile, LogBase& log);
  void makeMixed(LogBase& log);
  Email2* findEnclosureAt(Enclosure kind, int depth);
  void collectAttachments(bool underMixed, std::vector<Email2*>& out, LogBase& log);
  void collectAttachedMessages(std::vector<Email2*>& out);
  void collectReports(std::vector<Email2*>& out);
  void collectAlternatives(const Email2& root, std::vector<Email2*>& out, size_t depth);
  bool removePart(const Email2* part);
  [[nodiscard]] bool convertToForwardOrReply(bool reply, LogBase& log);
  const Email2* findTypedBodyPart(std::string_view contentType) const;
  std::optional<std::string> getBodyQuotedPrintable(std::string_view contentType) const;
  [[nodiscard]] bool holdBodyAsUtf8(LogBase& log);
  // A field of mailboxes that a merge changed, and which of the fields of its name it is.
  struct MergedField {
    std::string name;
    size_t occurrence = 0;
    std::vector<_qvEmailAddress> mailboxes;
    // A field that holds groups, merged piece by piece, in place of the mailboxes.
    std::optional<std::string> text = {};
  };
  // The address fields of a part that a merge changed, written again from their mailboxes once the message
  // charset is known: the From and recipient members, and the fields that are kept as text alone.
  struct MergedAddresses {
    Email2* part = nullptr;
    bool from = false;
    bool fromEmptied = false;  // The From address that the merge turned into none.
    std::vector<MergedField> fields;
  };
  // The replacements of `replaceStrings` in this part and those below it, which add the parts whose bodies
  // changed to `changed`, and those whose addresses changed to `addressed`.
  bool replaceInPart(const ReplacePairs& pairs, std::vector<Email2*>& changed,
                     std::vector<MergedAddresses>& addressed, LogBase& log);
  void writeMergedAddresses(const MergedAddresses& merged, LogBase& log);
  bool writeFromField(LogBase& log);
  // The To (kind 1) or Cc (kind 2) list read from a field's value, as a loaded message's list is.
  void readRecipientField(int kind, std::string_view value, LogBase& log);
  void readSenderXml(const TreeNode* element, LogBase& log);
  void keepBrokenAddresses(const TreeNode& header, LogBase& log);
  // The text given for the field with CR, LF or NUL, while the field still holds it; null otherwise.
  const std::string* brokenAddress(std::string_view name) const;
  _qvEmailAddress::EmitOptions recipientEmitOptions() const;
  // The sub-part that took the body.
  Email2* replaceOrInsertBodyPart(DataBuffer body, std::string_view contentType, bool relatedMode,
                                  LogBase& log);
  void rebuildFromHeader(LogBase& log);
  void syncRecipientFields(LogBase& log);
  // The mailboxes added to the list of To (kind 1) or Cc (2), which the field is written from, or after the
  // text of a field that came as no list of mailboxes.
  void recipientsAdded(int kind, std::span<const _qvEmailAddress> added, LogBase& log);
  bool addRecipient(std::vector<_qvEmailAddress>& list, std::string_view field, std::string_view name,
                    std::string_view address, LogBase& log);
  void fixUtf16TextBody(LogBase& log);
  void fixUtf16HtmlBody(LogBase& log);
  // Keeps, for every part that holds signed content, the digest of its tree as loaded, inner ones first.
  void keepSignedTrees(LogBase& log);

public:
  // Takes the tree as it stands, once a load has repaired it, for the one that the body kept under the
  // signature in the header was read as (see `keptHeaderSignedBody`): the first writing then still gives the
  // body as it came.
  void keepHeaderSignedTree(LogBase& log);
  // Related enclosures side by side become one, as a load from bytes leaves them; false where there were
  // none to merge.
  bool mergeRelatedEnclosures();

private:
  Digest writtenTreeDigest(LogBase& log) const;
  // The digest of the body as the tree writes it, the header left out.
  Digest writtenBodyDigest(LogBase& log) const;
  // A copy to write the tree from, for one call: its bodies borrow this one's, and none goes as it came.
  std::unique_ptr<Email2> treeWritingCopy() const;
  // Whether the header holds a DKIM-Signature or DomainKey-Signature field, a signature over the whole body.
  bool signedInHeader() const;
  // The values of the Content-Type and Content-Transfer-Encoding fields, each marked present or not, and,
  // where the kept body goes under the content fields that came over it, every field named "Content-*".
  std::string contentFieldsAsTheyStand() const;
  // Gives each multipart the boundary of its place in `other`, a tree of the same shape: where the repairs of
  // a load made one up, two readings of the same bytes differ in it alone.
  void adoptBoundariesOf(const Email2& other, LogBase& log);
  // Gives each part's Content-Type and Content-Disposition the text of its place in `other`, a tree of the
  // same shape, where the two say the same parameters in another order: an XML processor may give the
  // attributes that carry them in any order, and two readings of one body differ in that alone.
  void adoptParameterOrderOf(const Email2& other);
  void dropSignedContent();
  void prepHtmlBody(DataBuffer& body, LogBase& log);
  void labelBytesWritten(int codePage, ByteView bytes, CharsetNaming::Lead lead, LogBase& log);
  // The page with a head whose META names `codePage`, the charset it is written in.
  std::string prepareHtmlForCharset(std::string html, int codePage, LogBase& log) const;
  // A page written in UTF-8 whose META names another charset names UTF-8 there; false where it names none
  // or UTF-8 already. No head is added.
  static bool renameHeadCharsetUtf8(std::string& html, LogBase& log);
  int messageCodePage() const { return m_common ? m_common->m_charset.getCodePage() : 0; }

  bool encryptBodies(CipherId cipher, _qvSymSettings& settings, LogBase& log);
  bool decryptBodies(CipherId cipher, bool bodyIsBinary, const _qvSymSettings& settings, LogBase& log);
  Ref<Certificate> findSigningCert(SystemCerts& certSources, bool verbose, LogBase& log);
  // `forData`: the content goes into SMTP DATA as it is written (a detached signature's), so it is written
  // as DATA carries it.
  bool signsFoundParts(LogBase& log);
  std::optional<std::string> contentToProtect(bool excludeQvx, LogBase& log, bool forData = false);
  std::unique_ptr<Email2> wrapCms(DataBuffer der, std::string_view smimeType, std::string_view micalg,
                                  std::string_view filename, LogBase& log) const;

  Ref<_qvEmailCommon> m_common;
  // The Content-Type field came with a type that cannot be read, or a part of a digest came with none: it is
  // written as it came, with the body's bytes as they came, so that what the label says of them stays true.
  bool m_typeAsReceived = false;
  // A DKIM or DomainKey signature in the header of the part or of a message around it covered the header as
  // it came (see MimeMessage2::headerUnderSignature).
  bool m_headerUnderSignature = false;
  // The part came with no line end of its own before the next delimiter (see MimeMessage2).
  bool m_endsAtDelimiter = false;
  // Set on the copy that the XML form is written from (see `getXml`): received text whose renders give its
  // bare CR and LF as CR LF lines, in the transfer encoding that it came with.
  bool m_rendersCrLfLines = false;
  // The preamble and epilogue of a multipart as they were read, at any depth (see MimeMessage2); written
  // around the parts while they are parts.
  std::string m_preambleAsRead;
  std::string m_epilogueAsRead;
  // A multipart read as a close delimiter alone (see MimeMessage2), written so while it holds nothing.
  bool m_closedWithoutParts = false;
  // A multipart whose loaded body held a close delimiter first, with text around it (see MimeMessage2).
  bool m_closedAroundText = false;
  // The line ends that the part came with before the delimiter's own CRLF (see MimeMessage2).
  std::optional<size_t> m_lineEndsAtDelimiter;
  DataBuffer m_body;
  // The body part of `type` as a reader of the written message finds it.
  static const Email2* writtenBodyPart(const Email2& part, std::string_view type);
  std::vector<std::unique_ptr<Email2>> m_parts;
  MimeHeader m_header{{.m_emailMode = true}};
  // The date and the Date text that it was read from. The field is read again whenever its text has changed,
  // so that no edit of the header (set, add, remove, load, a replace pattern) leaves an old date behind.
  mutable QuorvanSysTime m_date;
  mutable std::optional<std::string> m_dateText;
  std::string m_disposition;
  std::string m_transferEncoding;
  std::string m_contentId;
  _qvContentType m_contentType;
  std::string m_filename;
};

// Whether a part is the body of the media type `type`: a part of that type, or, for text/plain, a leaf whose
// field names no type that can be read, as the body setters take it. Every reader, adder, remover and counter
// of bodies asks this.
bool isBodyOfType(const Email2& part, std::string_view type);
// Whether two parts are bodies of one type by that rule.
bool isOfOneBodyType(const Email2& a, const Email2& b);

// Repairs a loaded message whose multipart/related encloses its alternative or its mixed part, as an
// e-mail's MIME loads do (see cls_email_nesting.cpp): whether it moved anything.
bool repairRelatedNesting(Email2& root, LogBase& log);
// The same repair as an e-mail's MIME loads leave the message, with the tree that a body kept under the
// signature in the header is written for taken as it leaves it; every reading of bytes as those loads read
// them repairs so.
bool repairNestingAsLoaded(Email2& root, LogBase& log);

}  // namespace quorvan
