#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "crypto/hash/digest.h"
#include "mime/content_type.h"
#include "mime/email_address.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"
#include "text/convert/charset.h"

namespace quorvan {

class LogBase;
class TreeNode;
class TreeNodeRef;

// Whether the bytes cannot go out as the lines of a 7-bit or 8-bit body: a line, its CR LF aside, longer than
// the 998 characters that one may hold (RFC 5322, section 2.1.1), or a NUL, which neither may hold (RFC 2045,
// sections 2.7 and 2.8). Only LF ends a line, as mail transports count.
bool unfitForLines(ByteView bytes);
// Whether a line of the bytes, its CR LF aside, is longer than 998 characters.
bool holdsOverlongLine(ByteView bytes);
// Whether SMTP DATA carries a multipart's preamble or epilogue as it was read: false, after a log line, where
// it holds a NUL, a line over 998 characters, or a CR alone, which the writers would make a line end. No
// reader shows such text, and a send leaves it out; the writers of bytes keep it. `loneCrFits`: the frame
// goes to a writer that makes a CR alone a line end, as the readers read it (MIME sent as given).
bool frameFitsData(std::string_view frame, LogBase& log, bool loneCrFits = false);

// A Content-Transfer-Encoding value as its token: its first word outside comments and blanks, in lower case
// (RFC 2045, section 6.1), so that "7Bit (as sent)" is "7bit". Every reader of the field reads it so.
std::string transferEncodingToken(std::string_view value);
// The same word in the case it was written in, which the parts keep as their encoding: "Base64 (c)" is
// "Base64".
std::string_view transferEncodingWord(std::string_view value);
// Whether a leaf of the type in the encoding is written with its lines as they are, so that a longer line
// than that bound makes it quoted-printable: a 7-bit or 8-bit body, or one without an encoding, the encoding
// read as its token. A message or multipart type keeps its encoding (RFC 2046, sections 5.1.1 and 5.2.1).
bool limitsLineLength(std::string_view type, std::string_view encoding);

// Within it the writers of MIME give a leaf of data (neither text nor a message) whose bytes are not all
// 7-bit in base64, as a text result holds it, which they do in every text result too.
class DataAsBase64Scope {
public:
  // Given false, no leaf is given base64 for it within until the scope ends, whatever encloses it.
  explicit DataAsBase64Scope(bool active = true);
  ~DataAsBase64Scope();
  DataAsBase64Scope(const DataAsBase64Scope&) = delete;
  DataAsBase64Scope& operator=(const DataAsBase64Scope&) = delete;
  static bool active();

private:
  bool m_outer;
};

// One MIME entity, a header and a body, with its sub-parts: a whole message is a tree of them. Text bodies
// are held in UTF-8 and converted to their charset only when written. The Content-Type, Content-Disposition,
// Content-Transfer-Encoding and Content-ID fields are also kept taken apart, and both sides stay in step.
class MimeMessage2 {
public:
  // Deeper trees are refused when they are read, so that nothing that walks one can run out of stack.
  static constexpr size_t kMaxNesting = 64;

  static constexpr std::string_view kPreamble = "This is a multi-part message in MIME format.";

  MimeMessage2();
  MimeMessage2(const MimeMessage2&) = delete;
  MimeMessage2& operator=(const MimeMessage2&) = delete;
  ~MimeMessage2();

  // Unique in the process, and never 0.
  uint32_t id() const { return m_id; }

  // Everything but the charset and the two flags.
  void clear();

  // The part and its sub-parts as they are held: text, bytes as they came, fields and flags, so that every
  // reader and writer of the copy gives what the part gives. Null, after a log line, for a part that the
  // writer refuses (a field that would be written with a NUL, a charset that lacks a character of the text).
  std::unique_ptr<MimeMessage2> clonePart(LogBase& log) const;

  // Takes the other's header, body and sub-parts; the sub-parts move.
  void takeFrom(MimeMessage2& other);

  // The part tree. A bad index gives null or does nothing.

  size_t getNumParts() const { return m_parts.size(); }
  // A part of a message's type without a byte of the message, which is no message to add.
  bool isEmptyMessage() const;
  // No field, no body and no part: what an empty stretch between two delimiter lines reads as.
  bool isEmptyEntity() const { return m_header.getNumFields() == 0 && m_body.empty() && m_parts.empty(); }
  MimeMessage2* getPart(size_t index) const;
  void addPart(std::unique_ptr<MimeMessage2> part);
  void insertPartFirst(std::unique_ptr<MimeMessage2> part);
  std::unique_ptr<MimeMessage2> detachPartAt(size_t index);
  void removePart(size_t index);
  void removeAllParts() {
    const Edit edit;
    m_parts.clear();
  }

  // The part becomes the content of its S/MIME layer: it keeps its own fields other than the content fields,
  // takes the content's fields in their place, and its body and sub-parts.
  void adoptUnwrappedContent(MimeMessage2& content, LogBase& log);

  // Returns the part that stood there.
  std::unique_ptr<MimeMessage2> replacePartAt(size_t index, std::unique_ptr<MimeMessage2> part);

  // The part found is told its level in this tree (this part at `level`).
  MimeMessage2* findPartById(uint32_t id, size_t level = 0);
  // The levels of parts below this one, counted no further than one past `limit`.
  size_t levelsBelow(size_t limit) const;
  // Whether `tree`, placed `below` levels under this part, keeps every part of the tree that holds this one
  // within the nesting limit; false after a log line otherwise.
  bool nestsWithin(const MimeMessage2& tree, size_t below, LogBase& log) const;
  // Whether this part, written as a message of its own, has parts deeper than a loader reads; no writer
  // walks such a tree.
  bool nestedTooDeepToWrite(LogBase& log) const;
  // A multipart that holds a body of its own and no parts: its body becomes its first part, as a leaf's
  // content does when a part is appended to it (text where it is text), so that no part appended after it
  // takes its place. False, after a log line, when that part cannot be read back.
  bool bodyBecomesFirstPart(LogBase& log);
  // The charset of the text/plain part that a multipart's own body becomes, for Email and Mime alike: the
  // one that stood on the multipart, or, where none did, what the bytes hold (us-ascii for 7-bit bytes,
  // utf-8 for UTF-8), otherwise none, and the bytes go under no charset as they are. A label on the
  // multipart that names no charset known here (`unknownLabel`) goes on the part as it stands, over the
  // bytes as they came, and the code page is none.
  static int ownBodyCodePage(int multipartCodePage, std::string_view unknownLabel, ByteView bytes);
  // Whether a body written in `transferEncoding` may hold a line that begins with "--" and the boundary,
  // which a reader takes for a delimiter (many readers whatever follows it on the line): the boundary kept
  // from a load is not one that divides such a body from the parts after it.
  static bool mayHoldDelimiter(ByteView bytes, std::string_view boundary, std::string_view transferEncoding);
  // Whether a reader of a multipart's own body, `written` in `transferEncoding` and `decoded` from it, finds
  // a close delimiter of `boundary` before any other, in the bytes or, under base64 or quoted-printable, in
  // the text that they carry: the multipart closes without parts, with the text before it its preamble and
  // the text after it its epilogue.
  static bool closesWithoutParts(ByteView written, ByteView decoded, std::string_view boundary,
                                 std::string_view transferEncoding);
  // A multipart with no part whose own body a reader takes for a preamble, a close delimiter and an
  // epilogue, as written, decoded or as it was loaded: it is signed as it stands, as the reader finds it.
  bool signsAsRead() const;
  // A multipart that is to hold parts and names no boundary to delimit them (one loaded so) gets a fresh
  // one in its Content-Type, as a new multipart does, so that its parts are written where a reader finds
  // them. False, after a log line, when there is no randomness for one.
  bool delimitsParts(LogBase& log);
  MimeMessage2* findPartByContentType(std::string_view type, MimeMessage2** parent);
  MimeMessage2* findMultipartRelated();

  // The text/html part that a reader would show.
  MimeMessage2* findHtmlPart();
  bool getHtmlBodyDb(DataBuffer& out) const;

  // The resource fork of a multipart/appledouble entity.
  std::unique_ptr<MimeMessage2> detachAppleDoubleData();

  // The header.

  const MimeHeader& header() const { return m_header; }
  // The fields go to `out`, and this part keeps none; its type, disposition and the like stay.
  void giveHeaderFieldsTo(MimeHeader& out) {
    const Edit edit;
    out.takeFieldsFrom(m_header);
  }
  size_t getNumHeaderFields() const { return m_header.getNumFields(); }
  std::optional<std::string> getHeaderFieldName(size_t index) const;
  int getHeaderCodePage() const { return m_header.getHeaderCodePage(); }

  // With `decode`, encoded words are decoded.
  std::optional<std::string> getHeaderFieldValue(size_t index, bool decode, LogBase& log) const;
  std::optional<std::string> getHeaderFieldUtf8(std::string_view name, LogBase& log,
                                                bool decode = true) const;
  std::optional<std::string> getHeaderFieldAttribute(std::string_view field,
                                                     std::string_view attribute) const;

  // Both trim. Adding appends even when a field of the name exists; setting replaces the first and removes
  // the others, or with an empty value removes them all. False when the name is refused.
  bool addHeaderField(std::string_view name, std::string_view value, LogBase& log);
  // A field of another entity, its name as it stands there.
  void copyHeaderField(const MimeField& field, LogBase& log);
  bool setHeaderField(std::string_view name, std::string_view value, LogBase& log);
  // False, after a log line, when the Content-Type value would make this part, of no body and no parts, an
  // attached message: one of nothing, which no member attaches. Every setter of the type asks it first.
  bool refusesEmptyMessageType(std::string_view typeValue, LogBase& log) const;
  // False, after a log line, for a Content-Type over a part that holds parts, which it would leave under no
  // type (`takesType`); the part is then as it was.
  bool removeHeaderField(std::string_view name, bool all, LogBase& log);
  // Whether the part takes the Content-Type value: false, after a log line, where it holds parts and the
  // value, none or empty among them, is no multipart type as every reader takes one, so that the parts would
  // be lost to them. Every member that sets, replaces or removes the type of a part asks it first.
  bool takesType(std::string_view typeValue, LogBase& log) const;
  // Whether a body set on the part would be written: false, after a log line, where it holds parts, which the
  // writers put out in place of a body of its own, or is a multipart without parts, whose body readers take
  // for a preamble. Every member that sets the body of a part asks it first.
  bool takesBody(LogBase& log) const;
  void collapseHeaderFields(std::string_view name, LogBase& log);
  void moveHeaderFieldToEnd(std::string_view name) {
    const Edit edit;
    m_header.moveFieldToEnd(name);
  }
  void keepContentFieldsOnly() {
    const Edit edit;
    m_header.keepContentFieldsOnly();
  }

  // Written in the code page of the charset, without a line end after the last field. Its
  // Content-Transfer-Encoding is the one that the body is written in; `inDigest` when the entity is a part
  // of a multipart/digest. `asItCame`: the fields as they stand, none rewritten for the body that the tree
  // writes, as a body kept as it came goes under them.
  std::optional<std::string> getHeaderText(LogBase& log, bool inDigest = false, bool asItCame = false) const;
  // Whether the body is a caller's 8-bit UTF-8 text in a leaf of a text type, or of none, under no charset
  // parameter: its header is written with the label utf-8.
  bool carriesUnlabelledUtf8(bool inDigest) const;
  // The Content-Type that every writer of the part, the MIME text and the XML form alike, puts in place of
  // the part's own over a caller's text: with the label utf-8 when `carriesUnlabelledUtf8`, and with the
  // label of the charset that writes the bytes where the part's label names one only as this reader reads
  // it (`_qvCharset::labelReadOnlyHere`) or one that it does not know. Null otherwise.
  std::optional<std::string> typeOfCallersText(bool inDigest) const;

  std::vector<_qvEmailAddress> getAddressList(std::string_view fieldName, LogBase& log) const;

  // The blind copies, whose field goes.
  std::vector<_qvEmailAddress> extractBcc(LogBase& log);

  // Content type, charset, disposition, transfer encoding and id. The setters rewrite their fields.

  const std::string& getContentType() const { return m_contentType.m_mediaType; }
  const _qvContentType& contentType() const { return m_contentType; }
  // False, with the part as it was, where the parts that its body holds under the new type nest too deep,
  // or where the part does not take the type (`takesType`).
  bool setContentType(std::string_view type, bool rebuild, LogBase& log);
  void setName(std::string_view name, LogBase& log);
  void setProtocol(std::string_view protocol, LogBase& log);
  void setMicalg(std::string_view micalg, LogBase& log);
  void setBoundary(std::string_view boundary, LogBase& log);
  void setSmimeType(std::string_view smimeType, LogBase& log);
  void setRelatedType(std::string_view relatedType, LogBase& log);

  // Each value that is given is set, and the field is written once. No boundary clears it, except for a
  // multipart type. False, the part as it was, for a type that it does not take (`takesType`).
  struct ContentTypeFields {
    std::optional<std::string_view> type, name, protocol, micalg, boundary, smimeType, relatedType;
  };
  bool setContentTypeFields(const ContentTypeFields& fields, LogBase& log);

  const _qvCharset& charset() const { return m_charset; }
  std::string_view getCharsetName() const { return m_charset.getName(); }
  // The charset that the part is read in, or, where its body is held as the bytes that came (an attachment's
  // is), the one that its Content-Type names; empty where neither names one known here.
  std::string labelledCharsetName() const;
  int getCodePage() const { return m_charset.getCodePage(); }
  // The charset that the Content-Type field names, read as the loader reads it; 0 for none or an unknown
  // name. An attachment's text, which the loader keeps in its bytes, is in it.
  int labelledCodePage(LogBase& log) const;
  void appendTextCharset(std::string& out) const;

  // False for a name that is not a charset, which changes nothing.
  bool setCharset(std::string_view name, LogBase& log);
  // The same code page again changes nothing, unless `relabel` asks for the label to be made again: the
  // caller chose the charset, and received 8-bit header fields are then made in it.
  void setCharsetFrom(const _qvCharset& charset, LogBase& log, bool relabel = false);
  void removeCharset(LogBase& log);
  bool getFormatFlowed() const { return m_contentType.m_formatFlowed; }
  // A received part given the type that it was read as (text/plain for want of one) keeps the lines that it
  // came in, which were not written flowed: its field says no format=flowed.
  void keepFormatAsReceived(LogBase& log);

  const std::string& getTransferEncoding() const { return m_transferEncoding; }
  void setTransferEncoding(std::string_view encoding, LogBase& log);
  // A part labelled 7bit that is given text outside ASCII becomes 8bit, which carries its bytes.
  void carryEightBitText(std::string_view utf8, LogBase& log);

  const std::string& getDisposition() const { return m_disposition; }
  const std::string& getFilename() const { return m_filename; }
  const std::string& getContentId() const { return m_contentId; }

  // Both empty remove the field.
  void setDisposition(std::string_view type, std::string_view filename, LogBase& log);
  void setDispositionType(std::string_view type, LogBase& log);

  // A name without a disposition makes the part an attachment.
  void setFilename(std::string_view name, LogBase& log);

  // File names and name parameters lose their directories, in the whole tree.
  void stripFilenamePaths(LogBase& log);

  bool getUseMmDescription() const { return m_useMmDescription; }
  void setUseMmDescription(bool use) {
    const Edit edit;
    m_useMmDescription = use;
  }
  // The preamble and epilogue of a multipart as they were read (see `m_preambleAsRead`).
  const std::string& preambleAsRead() const { return m_preambleAsRead; }
  const std::string& epilogueAsRead() const { return m_epilogueAsRead; }
  bool closedWithoutParts() const { return m_closedWithoutParts; }
  bool closedAroundText() const { return m_closedAroundText; }

  bool isAttachment() const;
  // The type that the part is read as: a leaf whose Content-Type names no type that can be read (a bare word,
  // parameters alone, no field) is text/plain, whose field is kept as it came.
  std::string_view typeAsRead() const;
  bool isMultipart() const;
  bool isMultipartMixed() const;
  bool isMultipartAlternative() const;
  bool isMultipartRelated() const;
  bool isMultipartVoiceMessage() const;
  bool isMultipartSigned() const;
  bool isPkcs7Signature() const;
  // The last Bcc fields of a header read from the XML form's kept signed lines, as many as this, give
  // blind copies of the form's tree that those lines did not hold: an e-mail takes them as recipients,
  // never as fields.
  size_t blindCopiesFromXmlTree() const { return m_blindCopiesFromXmlTree; }

  // The S/MIME layers.
  bool isSignedData(LogBase& log) const;
  bool isEncrypted() const;
  bool isEnvelopedData() const;
  bool containsEncryptedParts() const;
  bool containsSignedParts(LogBase& log) const;

  // The decoded body.

  const DataBuffer& getBodyDb() const { return m_body; }
  // The body's bytes as they are written before the transfer encoding: a text in its own charset. The first
  // form is for choices that look at them; the second is for what hands them out, and is null, after a log
  // line naming the charset, where the charset lacks a character of a text set on the part.
  DataBuffer getBodyBytesAsWritten() const;
  // The label of the body as it goes out in `codePage`: text converted here begins with no mark.
  std::string_view labelOfBodyAsWritten(int codePage) const;
  // Whether `label` stays over the body as it goes out in `codePage` (`CharsetNaming::keepsLabel`).
  bool bodyKeepsLabel(std::string_view label, int codePage) const;
  std::optional<DataBuffer> getBodyBytesAsWritten(LogBase& log) const;
  // The text body in the code page, whole, as the writers put it; null after a log line as above.
  std::optional<DataBuffer> textInCodePage(int codePage, LogBase& log) const;
  // Whether every writer can put the body out: false, after that log line, where its charset lacks a
  // character of a text set on the part.
  bool bodyIsInCharset(LogBase& log) const;
  void getBodyCopy(DataBuffer& out) const { out = m_body; }
  void takeBody(DataBuffer& out);
  void clearBody() { setBodyBytes({}); }
  void setBody(std::string_view utf8) { setBodyBytes(asBytes(utf8)); }
  void setBodyBytes(ByteView bytes) {
    const Edit edit;
    m_body = DataBuffer{bytes};
    m_receivedBody.clear();
    m_receivedInGivenCharset = false;
    m_utf8ReadUnder = 0;
    m_isHeldAsReceived = false;
    m_bodyAsLoaded = false;
    m_textFromCaller = false;
  }
  // The body just set is a caller's text, held in UTF-8, until another body is set.
  void markTextFromCaller() {
    const Edit edit;
    m_textFromCaller = true;
  }

  // A text body that was converted to UTF-8 as it was read, in its own charset: the bytes as they came
  // after the transfer encoding was undone. Empty when the body was stored without a conversion.
  const DataBuffer& getReceivedBody() const { return m_receivedBody; }
  // The code page that `getReceivedBody` was read in.
  int getReceivedCodePage() const { return m_receivedCodePage; }
  // The bytes that came, where the body's label still reads them as they were read: those are what a writer
  // puts back, with every byte that the reading kept. Null where the text must be written anew.
  const DataBuffer* receivedBodyUnderLabel() const;
  // Whether those bytes hold one of the five that windows-1252 leaves undefined, which the reading kept as
  // the control characters of the same numbers.
  bool keepsUndefinedBytes() const;
  // Whether the body is the 8-bit bytes that came, taken as the UTF-8 that they are under a single-byte
  // label (`readsAsUtf8Text`), and that label still stands: a writer puts them back as they are where the
  // label's charset lacks their text.
  bool keepsUtf8AsRead() const;
  // Whether those bytes are UTF-16 or UTF-32 that lead with their byte-order mark, which a writer of the text
  // under the label would not put back as they are.
  bool keepsByteOrderMark() const;

  // The part's bytes are those that its own charset wrote, and are kept as they are, under its label: its XML
  // form said so.
  bool keepsOwnCharset() const { return m_keepsOwnCharset; }
  bool endsAtDelimiter() const { return m_endsAtDelimiter; }
  std::optional<size_t> lineEndsAtDelimiter() const { return m_lineEndsAtDelimiter; }
  // Whether the writing of this part ends in a line end that stands for the delimiter's CRLF after it.
  bool writesDelimiterLineEnd() const;
  // Whether this part is a base64 body read from a message, which `writeReceivedBase64` writes.
  bool writesReceivedBase64() const;
  void keepOwnCharset() {
    const Edit edit;
    m_keepsOwnCharset = true;
  }

  // A text body that came in bytes that are not all text in its charset is held as it came, in that charset,
  // rather than lose those that are not; it is written as it is held, and read as text only whole.
  bool isHeldAsReceived() const { return m_isHeldAsReceived; }
  bool receivedInGivenCharset() const { return m_receivedInGivenCharset && !m_receivedBody.empty(); }
  // Text that named no charset and is not text in the one given for such text, held as it came.
  bool notTextInGivenCharset() const { return m_receivedInGivenCharset && m_isHeldAsReceived; }

  // Text in the charset, held as UTF-8.
  void setBodyFromText(std::string_view text, const _qvCharset& charset);
  // Text read from `bytes` in `codePage`, held as `utf8`; the writers put back those bytes while the label
  // reads them.
  void setBodyReadFrom(ByteView bytes, std::string_view utf8, int codePage) {
    setBodyBytes(bytes);
    keepReceivedAndSet(DataBuffer{asBytes(utf8)}, codePage);
  }

  // Makes the entity text/plain, in UTF-8 unless it is ASCII or already has a charset. False, the entity as
  // it was, where it holds parts (`takesType`).
  bool setBodyFromPlainText(std::string_view utf8, LogBase& log);

  // The exact bytes of the first part of a multipart/signed body, which are written again unchanged while the
  // entity is as it was read from them.
  const DataBuffer& getSignedContentDb() const { return m_signedContent; }
  // Whether the message was loaded with a DKIM-Signature or DomainKey-Signature field in its own header over
  // a body, which the signature covers whole: its preamble, epilogue and part headers as well as the bodies.
  bool signedInHeader() const { return m_signedInHeader; }
  // Whether such a signature, in the entity's own header or in that of a message around it, covers the
  // entity's header as it was loaded.
  bool headerUnderSignature() const { return m_headerUnderSignature; }
  // Marks the entity and every part below it as lying under such a signature: a message read again from
  // bytes that one around it covers.
  void markUnderSignature();
  // The fields of such a message's own header whose names begin with "Content-", as the load read them:
  // the body that the signature covers goes under them, whatever a reader of the message makes of its parts
  // since. Empty for any other message.
  std::span<const MimeField> contentFieldsAsLoaded() const { return m_contentFieldsAsLoaded; }
  // That body as the load read it into this entity from `loaded`, the bytes of the whole message: with the
  // line ends that the reading of the header gives it. None where no body follows a header, and none, after
  // a log line, where the message's own header, a part in it, or a message that a part carries (its header
  // or a part, at any depth), holds a content field twice or a Content-Type that readers take two ways (see
  // `MimeHeader::repeatedContentField`), or a carried message does not load: its bytes would show another
  // reader content other than the parts read here, which are written in their place.
  std::optional<DataBuffer> headerSignedBodyOf(ByteView loaded, LogBase& log) const;
  // Keeps that body as it came in `loaded`, the bytes that the entity was just loaded from, where the load
  // found such a signature: the writers of MIME then put it out in place of the tree, as the e-mail's
  // writers do, while the header still holds the signature, the Content-Type and Content-Transfer-Encoding
  // fields are those that came, and the tree still writes the body that it wrote when it was loaded. After
  // any other change the tree is written, and the signature no longer holds.
  void keepHeaderSignedBody(ByteView loaded, LogBase& log);
  // The body that `keepHeaderSignedBody` kept; empty where none was.
  const DataBuffer& keptHeaderSignedBody() const { return m_headerSignedBody; }
  // Keeps `bytes` as the signed content of the entity as it stands now.
  void setSignedContent(ByteView bytes, LogBase& log);
  // Whether the signed content still stands for the entity: its tree writes the bytes that it wrote when they
  // were kept. False without signed content, after any change to the entity or its parts, and where the tree
  // can no longer be written; the writers then write the tree. Bytes holding a NUL stand only where
  // `nulToo`: the writers give them as they were signed (a text result refuses them where they do not read as
  // its text), and the XML form carries them beside the tree.
  bool keepsSignedContent(LogBase& log, bool nulToo = false) const;
  // Whether the entity is as it was read from its signed content, NUL or not: what a signature over the part
  // is checked against. Writers go by `keepsSignedContent`.
  bool standsAsSigned(LogBase& log) const;
  // The field of the signed content's own header that holds a NUL while the part is as it was loaded from
  // those bytes, which no writer puts out in any form; none otherwise.
  std::optional<std::string> signedNulField(LogBase& log) const;
  // Replaces the entity by the first part of a multipart/signed at `depth`, read from the bytes between its
  // delimiter lines as the MIME reader reads it there, and keeps those bytes as its signed content. False, as
  // a load is, where the bytes cannot be read or nest too deep.
  [[nodiscard]] bool loadSignedContent(ByteView content, size_t depth, LogBase& log);

  // Each clears the entity first. False without randomness for a boundary.
  bool newMultipartMixed(LogBase& log) { return newMultipart("multipart/mixed", log); }
  bool newMultipartAlternative(LogBase& log) { return newMultipart("multipart/alternative", log); }
  bool newMultipartRelated(LogBase& log) { return newMultipart("multipart/related", log); }
  bool newMultipartReport(std::string_view reportType, LogBase& log);
  void newMessageRfc822(std::string_view message, LogBase& log);

  // Reading MIME text. Text mode rewrites line ends more freely than binary mode. False when the nesting is
  // too deep or the input is only a header of more than 20 MB.

  bool loadMimeSb(std::string_view text, LogBase& log, bool utf8Input = false);
  // `nestedTooDeep`, where given, is set when the bytes fail for holding parts deeper than the limit.
  bool loadMimeDb(ByteView bytes, LogBase& log, bool* nestedTooDeep = nullptr);

  // Where a body's bytes come from, for the setters below.
  struct BodySource {
    std::string_view encoding;
    const _qvCharset& charset;
    bool isText = true;
    bool utf8Input = false;
  };

  // The body is decoded from its transfer encoding, and text converted to UTF-8 from its label's charset,
  // read alike whatever the transfer encoding.
  void setMimeBodyByEncoding(ByteView data, const BodySource& source, LogBase& log);
  void setMimeBodyBase64(std::string_view text, const _qvCharset& charset, bool isText, LogBase& log);
  // The same from the bytes that the base64 stood for.
  void setDecodedBase64Body(DataBuffer bytes, const _qvCharset& charset, bool isText, LogBase& log);
  void setMimeBodyQP(std::string_view text, const _qvCharset& charset, bool isText, LogBase& log);
  void setMimeBody(ByteView data, const _qvCharset& charset, bool isText, LogBase& log);
  void setBodyFromEncoded(std::string_view encoding, std::string_view text, const _qvCharset& charset,
                          LogBase& log);

  // A body labelled uuencode becomes a base64 one, where it is well-formed uuencode.
  void convertUuencodeToBase64(LogBase& log);

  // Writing MIME text.

  // The encoding that the header names and the body is written in: the part's own, or quoted-printable where
  // its lines would not pass as they are, or 8bit where 7bit is held over 8-bit bytes. A message goes as it
  // is, a part of a digest without a type
  // (`inDigest`) among them.
  std::string_view writtenTransferEncoding(bool inDigest = false) const;
  // The bytes that the MIME text carries for a text body that is held in UTF-8 and labelled with another
  // charset, in that charset; null for any other body, whose bytes go as they are held.
  std::optional<DataBuffer> bodyBytesForWriting() const;

  // False, leaving `out` as it was, after a log line, when a header field holds a broken line.
  // The entity as MIME. `asText` for a text result, which writes a signed part holding a NUL from its tree.
  // The text before the first delimiter and after the closing one of each multipart goes as it was read,
  // in CR LF lines: a preamble or epilogue is part of the message (RFC 2046, section 5.1.1), and the default
  // preamble of `UseMmDescription` stands in only where none was read. A body kept under a signature in the
  // entity's own header goes as it came while it stands (see `keepHeaderSignedBody`).
  bool getMimeTextDb(DataBuffer& out, bool bodyOnly, LogBase& log, bool asText = false) const;
  std::optional<std::string> getMimeTextSb(bool bodyOnly, LogBase& log) const;
  // `beforeDelimiter`: the body is a part's, which its delimiter follows; a base64 body read from a message
  // then ends with the line ends that it came with and the delimiter's CRLF.
  // False, after a log line naming the charset, where the charset lacks a character of a text set on the
  // part.
  [[nodiscard]] bool getMimeBodyEncodedDb(DataBuffer& out, LogBase& log, bool inDigest = false,
                                          bool beforeDelimiter = false) const;
  void getMimeBody8Bit(DataBuffer& out, int codePage, LogBase& log) const;
  std::string getBodyBase64(int codePage) const;
  std::string getBodyQP(int codePage) const;

  // Binary leaves are given base64 for one rendering as text, and get their encodings back afterwards.
  void prepareBinaryForEmit(LogBase& log);
  void restoreAfterEmit(LogBase& log);

  // The charset of the first text part that is written as 8-bit bytes.
  std::optional<std::string> find8bitTextCharset() const;

  // Gives 8-bit and binary leaves a 7-bit transfer encoding.
  void convert8Bit(LogBase& log);

  // The media types of the tree, one a line, or as empty XML elements with format 1.
  void getStructure(int format, size_t indent, std::string& out) const;

  // Leaves with a file name are written into the directory, each under a name of its own. False, after a log
  // line, where one of them was not written: the others are written still, and `paths` lists those written.
  [[nodiscard]] bool extractPartsToFiles(std::vector<std::string>& paths, std::string_view directory,
                                         LogBase& log) const;

  // The body becomes its URL-encoded form in the charset. False for an unknown charset.
  bool urlEncodeBody(std::string_view charsetName, LogBase& log);

  // The XML form.

  // `inDigest` when the entity is a part of a multipart/digest.
  bool getMimeXml(TreeNode& element, LogBase& log, bool inDigest = false) const;
  // Null, after a log line, when a field cannot be written so that the reader takes it back.
  std::optional<std::string> getXmlText(LogBase& log) const;

  // The attribute of a "body" element whose bytes are those of the part's own charset, which it names, rather
  // than the UTF-8 of the XML form's other text bodies.
  static constexpr std::string_view kXmlOwnCharset = "charset";
  // Fills a "body" element of the XML form with a leaf's bytes: in their transfer encoding, as text where XML
  // can carry them as they are, lines that a processor gives back, else in base64, which the element then
  // names (bytes of the binary encoding, which are no lines, too, and lines that all end in LF, which the
  // reader gives CR LF, but where `lfLinesRenderCrLf`: every render of the part writes them so);
  // `ownCharset`, where it is not empty, is the charset that wrote the bytes. The one body rule of every
  // writer of the form, so that each reader takes what any writer wrote.
  static void writeXmlBody(TreeNode& body, ByteView bytes, std::string_view transferEncoding,
                           bool lfLinesRenderCrLf, std::string_view ownCharset);
  // The find and replace pairs of a template's "replace_patterns" element, in order, a later pattern for the
  // same find in place of an earlier; null, after a log line, where the list holds anything that is not
  // read: text beside its patterns, an attribute, or a pattern other than one `find` and one `replace` (a
  // second of either, another element, text beside them, an attribute but a find's or replace's encoding),
  // which would be passed over and the template merged without it.
  static std::optional<std::vector<std::pair<std::string, std::string>>> readXmlPatterns(
      const TreeNode& patterns, LogBase& log);
  // Adds to the element of the first part of a multipart/signed the bytes that were signed, which its
  // tree does not give back exactly; nothing where there are none. Every writer of the form adds them.
  static void writeXmlSignedContent(TreeNode& message, ByteView signedContent);
  // The elements beside the top "header" and "body" that carry a body signed in the message's own header as
  // it came, and the content fields that came over it, in base64: the tree gives other bytes and another
  // quoting of those fields, which the signature does not cover. Every writer of the form adds them while
  // the body goes out as it came, and every reader keeps them while they read as the tree.
  static constexpr std::string_view kXmlHeaderSignedBody = "header_signed_body";
  static constexpr std::string_view kXmlHeaderSignedFields = "header_signed_fields";
  // The top header of a message signed in it, as its lines go out (names in their case, folds, the
  // signature fields' own text), in base64: the tree's elements lower-case the names and rebuild the lines,
  // which the signature does not cover. Every writer of the form adds it under such a header, and every
  // reader takes the header from it while it reads as the tree's (`writeXmlSignedHeader`).
  static constexpr std::string_view kXmlHeaderSignedHeader = "header_signed_header";
  // Adds that element to `message` where `header` holds a DKIM or DomainKey signature; false, after a log
  // line, where its lines cannot be written.
  static bool writeXmlSignedHeader(TreeNode& message, const MimeHeader& header, int codePage,
                                   ReceivedLabel received, LogBase& log);
  // The content fields that such an element holds: none where it is empty, and null, after a log line, where
  // it holds anything but the lines of content fields in base64.
  static std::optional<std::vector<MimeField>> readXmlContentFields(const TreeNode& element, LogBase& log);
  // The XML form of the entity that `mime` makes as a MIME object's load reads it: what the form of a
  // message signed in its header is read back against, as `Email2::keptBodyFormOf` is for an e-mail's
  // reading. None where that load keeps no body as it came.
  static std::optional<std::string> keptBodyFormOf(ByteView mime, LogBase& log);

  // The one reader of the XML form's text, whether it came as a string, a file or bytes: null, after a log
  // line, for a text that holds a NUL, which XML cannot hold and the lenient parser would end the text at.
  static std::optional<TreeNodeRef> parseXmlForm(std::string_view xml, LogBase& log);
  // The text of an XML form's file, for that reader: its bytes read as XML bytes are, in the encoding that
  // their byte-order mark or declaration gives. Null, after a log line, when the file cannot be read or its
  // bytes are not in that encoding.
  static std::optional<std::string> readXmlFormFile(std::string_view path, LogBase& log);
  static std::unique_ptr<MimeMessage2> createFromXml(std::string_view xml, std::string_view tag,
                                                     bool preamble, LogBase& log);
  static void createAllFromXml(std::string_view xml, std::string_view tag,
                               std::vector<std::unique_ptr<MimeMessage2>>& out, bool preamble, LogBase& log);
  // How an address element of the top header that holds a line break or a NUL is read: the load fails, or the
  // address is left as its field's text cannot hold it, for an e-mail that keeps it whole from its element.
  enum class BrokenAddress { refused, keptByCaller };
  static std::unique_ptr<MimeMessage2> createFromXmlNode(const TreeNode& element, bool preamble,
                                                         BrokenAddress broken, LogBase& log);
  // Whether the reader takes back every header field of a written tree, at every depth, as it reads them
  // with `broken`; false, after its log line, where it would refuse one. Writers check with it, so that
  // what they write is what the reader reads.
  static bool fieldsReadBack(const TreeNode& element, BrokenAddress broken, LogBase& log);
  // Whether the header that the element holds names a charset to its reader, as a body marked with one
  // needs: a writer writes no mark that its reader refuses.
  static bool markReadBack(const TreeNode& element);
  // False, after a log line, where a field of the header would not be read back from the XML form as it
  // says (`MimeField::fitsXml`): a NUL outside the fields of addresses, or a parameter named twice.
  static bool fieldsFitXml(const MimeHeader& header, LogBase& log);
  // The elements that those readers build trees from: every one with the tag that is not inside another, in
  // document order, which the elements round them (a bundle's root, a wrapper) hold alone; and the one
  // message of a form of one. False or null, after a log line, for a form that a reader would read in part:
  // text beside the messages, an element round them that holds none, or a form of one that holds other
  // than one.
  static const TreeNode* findXmlMessage(const TreeNode& root, std::string_view tag, LogBase& log);
  static bool collectXmlMessages(const TreeNode& root, std::string_view tag,
                                 std::vector<const TreeNode*>& out, LogBase& log);

  // Whether text needs a CDATA section in XML.
  static bool needsCdata(std::string_view text);

private:
  // The log lines of a body that its charset cannot carry; false.
  bool bodyNotInCharset(LogBase& log) const;
  std::unique_ptr<MimeMessage2> clonePart(size_t depth, LogBase& log) const;
  friend struct MimeLoader;
  friend class MimeWriter;

  // The one count of edits, for every tree: each member that can change what a part or a part below it
  // writes holds an `Edit` while it runs, which counts once as it begins and once as it ends, so that a
  // writing taken in the middle of an edit is not taken for the tree after it. A writer that held the
  // tree's writing against a digest writes it again only once the count has moved. One count serves all
  // trees, since a part may be edited through any object that shares its tree.
  static inline std::atomic<uint64_t> s_edits{1};
  struct Edit {
    Edit() noexcept { s_edits.fetch_add(1, std::memory_order_relaxed); }
    ~Edit() { s_edits.fetch_add(1, std::memory_order_relaxed); }
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
  };
  static uint64_t editCount() noexcept { return s_edits.load(std::memory_order_relaxed); }

  bool newMultipart(std::string_view type, LogBase& log);
  // Whether the body and the fields that say how it is written are as the MIME text gave them.
  bool isAsLoaded() const;
  // Whether the writers put out the body kept by `keepHeaderSignedBody` as it came; `textResult` for a text
  // result, which takes it only where it is all 7-bit.
  bool writesHeaderSignedBody(bool textResult, LogBase& log) const;
  // The digest of the body as the tree writes it, as the writers of bytes write it, the header left out;
  // empty where it cannot be written.
  Digest writtenBodyDigest(LogBase& log) const;
  // `charsetGiven` where a setter has just given the charset, which the field then names.
  void rebuildContentTypeField(LogBase& log, bool charsetGiven = false);
  void refreshCaches(LogBase& log);
  void refreshCache(std::string_view fieldName, LogBase& log);
  void readContentType(LogBase& log);
  void takeMediaType(std::string type);
  void readDisposition(LogBase& log);
  std::string fieldValueDecoded(std::string_view name, LogBase& log) const;
  bool setParameter(std::string _qvContentType::*member, std::string_view value, LogBase& log);
  static std::unique_ptr<MimeMessage2> fromXmlNode(const TreeNode& element, bool preamble,
                                                   BrokenAddress broken, LogBase& log, size_t depth);
  [[nodiscard]] bool readXmlSignedContent(const TreeNode& body, size_t depth, LogBase& log);
  // Keeps the body signed in the header that the top element of the form carries, under the content fields
  // that came with it, where they read as the tree; the tree is written otherwise. False, after a log line,
  // where the element is not base64.
  [[nodiscard]] bool readXmlHeaderSignedBody(const TreeNode& message, LogBase& log);
  // The boundaries of `other`'s multiparts, where this tree has the same shape: those that a load's repairs
  // made up are no part of what a form's kept body is compared by.
  void adoptBoundariesOf(const MimeMessage2& other, LogBase& log);
  // The text of `other`'s Content-Type and Content-Disposition in each part, where this tree has the same
  // shape and the two say the same parameters in another order, which an XML processor may give.
  void adoptParameterOrderOf(const MimeMessage2& other);
  // The header that a body kept as it came goes under: the content fields that came with it.
  MimeHeader headerOverSignedBody() const;
  // False, after a log line, when a body of the XML in base64 cannot be read whole.
  bool loadFromXmlParts(std::string_view headerText, std::string_view bodyText, bool bodyIsBase64,
                        std::vector<std::unique_ptr<MimeMessage2>> parts, bool fromXml, LogBase& log,
                        std::optional<std::string_view> ownCharsetMark = std::nullopt);

  enum class EmitMarker : uint8_t { None, WasBinary, WasEmpty };

  // The converted text becomes the body, and the bytes it was made from are kept beside it.
  void keepReceivedAndSet(DataBuffer utf8, int readIn);
  // Text that no label names a charset for is read under `keepingEveryByte`, so that no byte is lost.
  void convertBodyToUtf8(int codePage, LogBase& log, bool unlabelled = false);
  // The reading of a decoded text body that names no charset.
  void readUnlabelledText(LogBase& log);

  uint32_t m_id;
  _qvCharset m_charset;
  _qvContentType m_contentType;
  DataBuffer m_signedContent;
  // The digest of the tree as written when the signed content was kept; empty where it could not be written.
  Digest m_signedTree;
  bool m_signedInHeader = false;
  bool m_headerUnderSignature = false;
  std::vector<MimeField> m_contentFieldsAsLoaded;
  // The body that came under that signature, where a MIME object's load kept it, with the content fields
  // that came over it and the digest of the body as the tree wrote it then (see `keepHeaderSignedBody`).
  DataBuffer m_headerSignedBody;
  std::string m_headerSignedFields;
  // The content fields that came over that body, where an e-mail's form gave the tree others (the repairs
  // of its load): the body goes under them.
  std::optional<std::vector<MimeField>> m_headerSignedContentFields;
  Digest m_headerSignedTree;
  KeptBodyAsText m_headerSignedAsText;
  // The count of edits (see `Edit`) at which the tree was last found to write the body that
  // `m_headerSignedTree` digests; 0 where it has not been found to since the body was kept.
  mutable std::atomic<uint64_t> m_headerSignedStandsAt{0};
  bool m_rebuildSuppressed = false;
  DataBuffer m_body;
  DataBuffer m_receivedBody;
  int m_receivedCodePage = 0;  // what `m_receivedBody` was read in
  // The code page of the label that `m_receivedBody` came under: us-ascii, though it is read as Latin-1.
  int m_receivedUnder = 0;
  // `m_receivedBody` is text that named no charset, read in the one given for such text
  // (`UnlabelledTextScope`): the body is its text, held and written as if it had come in UTF-8. With
  // `m_isHeldAsReceived`, the body was no text in that charset.
  bool m_receivedInGivenCharset = false;

  // Every change of the part's type passes here. Taken before the change: the body's bytes as its label
  // wrote them, and a boundary for a multipart that is given none. Settled after it: a multipart has a
  // boundary, and a text body that it made a multipart is the parts that those bytes hold, read as a load
  // reads them.
  class BodyAsWritten {
  public:
    // `type` is the media type, or the whole Content-Type value, that the part is about to take.
    BodyAsWritten(MimeMessage2& part, std::string_view type);
    // False, after a log line, when the part cannot take the type, before anything changed.
    bool ready(LogBase& log) const;
    // False, with the part as it was, when the parts that its body now holds would nest too deep.
    bool settle(LogBase& log);

  private:
    MimeMessage2& m_part;
    // What the type change rewrites, kept while the body may still be refused.
    std::optional<MimeHeader> m_header;
    _qvContentType m_contentType;
    _qvCharset m_charset;
    bool m_becomesMultipart = false;
    std::optional<DataBuffer> m_bytes;
    std::optional<std::string> m_boundary;
  };
  // The parts of a body that its new multipart type delimits, loaded as they would be with the message.
  // False, with nothing changed, when they would nest too deep in the tree.
  bool readPartsOfBody(ByteView bytes, LogBase& log);
  // The body's bytes as they came, where it is still the body that a load or a setter gave: those that a
  // charset was read from, not our reading of them; else the bytes as they are written.
  DataBuffer bytesAsTheyCame() const;
  // Parts go as lines: a transfer encoding that carries no parts is dropped.
  void partsGoAsLines(LogBase& log);
  // The level of this part in the tree that last looked it up; 0 for a tree's top entity.
  size_t m_level = 0;
  bool m_keepsOwnCharset = false;
  // The caller chose `m_charset`: received 8-bit header fields are made in it.
  bool m_charsetChosen = false;
  size_t m_blindCopiesFromXmlTree = 0;
  bool m_isHeldAsReceived = false;
  // The code page of the label under which the body's bytes were taken as UTF-8; 0 where they were not.
  int m_utf8ReadUnder = 0;
  // The body is the one that the MIME text gave, which no setter has replaced since.
  bool m_bodyAsLoaded = false;
  bool m_textFromCaller = false;
  // The part came with no line end of its own before the next delimiter: the CRLF there was the delimiter's
  // (RFC 2046, section 5.1.1). A writing that ends in its own line end, as base64 and a closing delimiter
  // do, then serves as the delimiter's, and no empty line is added before it.
  bool m_endsAtDelimiter = false;
  // The line ends that a base64 part's text came with before the delimiter's own CRLF, where it was read from
  // a message (none for a part made here): its body, written again from its bytes, is followed by as many, so
  // that the bytes between parts stay as they came.
  std::optional<size_t> m_lineEndsAtDelimiter;
  MimeHeader m_header{{.m_emailMode = true}};
  bool m_useMmDescription = false;
  // A multipart's preamble and epilogue as read, their line ends included (the one before the first
  // delimiter belongs to the delimiter); every writer of MIME puts them out again, in CR LF lines.
  std::string m_preambleAsRead;
  std::string m_epilogueAsRead;
  // A multipart read as a close delimiter alone, between its preamble and epilogue: written so again while
  // it holds neither parts nor a body of its own.
  bool m_closedWithoutParts = false;
  // A multipart whose loaded body held a close delimiter before any other, with text around it, kept as its
  // own body: signed as it stands, as a reader of those bytes found it.
  bool m_closedAroundText = false;
  std::vector<std::unique_ptr<MimeMessage2>> m_parts;
  EmitMarker m_emitMarker = EmitMarker::None;
  std::string m_disposition;
  std::string m_transferEncoding;
  std::string m_filename;
  std::string m_contentId;
};

// The root of a tree that several API objects share, each by the id of its own entity, under this lock.
class SharedMime : public RefCountedObject {
public:
  MimeMessage2& root() { return m_root; }
  void clear() { m_root.clear(); }
  MimeMessage2* findPartById(uint32_t id) { return m_root.findPartById(id); }

private:
  MimeMessage2 m_root;
};

// The one count of nesting for the messages that a message carries, which the check of attached messages
// where they are loaded or added and every writer share. A message carried as a part's body at level L of a
// message at depth D (its top entity at level 0, each part of a multipart one level below it) lies at depth
// D + L + 1; the first carried message lies at depth 0. None deeper than the nesting limit is read: every
// Email loader refuses such a message, so a writer meets none.
inline size_t carriedMessageDepth(size_t depth, size_t level) {
  return depth + level + 1;
}
inline bool nestedTooDeep(size_t depth) {
  return depth > MimeMessage2::kMaxNesting;
}
// False only where the bytes of one message cannot hold parts nested deeper than a load of it takes: each
// level is a multipart, whose Content-Type names "multipart", so a message that names it no more often than
// the limit holds none so deep. A quick test before a message is read to measure its depth.
bool mayNestPastLimit(std::string_view message);
// Whether `part`, a part of `parent` (null for the top entity), carries a message as its body: a part without
// parts whose type is a message's, as `isMessageMediaType` reads it, or one without a type in a
// multipart/digest (RFC 2046, section 5.1.5).
bool carriesMessage(const MimeMessage2& part, const MimeMessage2* parent);

// The msg-id of a Content-ID field as it is written, angle brackets and all: the blanks and comments before
// its '<' and what follows its '>' (a comment, a ';' and more) are no part of it, and a '>' in a quoted local
// part or a domain literal does not end it. A value without brackets is taken to its first ';'.
std::string_view contentIdValue(std::string_view value);

// The same without its angle brackets.
std::string_view contentIdWithoutBrackets(std::string_view value);
// Each entity of `message`, the top first, with its level and whether it carries a message, until `visit`
// returns false.
void walkEntities(MimeMessage2& message,
                  const std::function<bool(MimeMessage2& part, size_t level, bool carries)>& visit);

// Whether no header of `entity` (a MimeMessage2 or an Email2), at any depth, holds a field that the XML form
// cannot carry; false after a log line.
template <class Entity>
bool everyHeaderFitsXml(const Entity& entity, LogBase& log) {
  if (!MimeMessage2::fieldsFitXml(entity.header(), log)) return false;
  for (size_t i = 0; i < entity.getNumParts(); ++i) {
    if (!everyHeaderFitsXml(*entity.getPart(i), log)) return false;
  }
  return true;
}

// A message or entity written again with every part in the binary encoding that holds a bare CR or LF, at
// any depth, in base64: its bytes are no lines, and the line ends of the rest may then become CR LF. Nothing
// when no such part is found. `tooDeep`, where given, is set when a message that may hold such a part lies
// deeper than the nesting limit, and is not read.
std::optional<std::string> binaryPartsAsBase64(ByteView message, size_t depth = 0, bool* tooDeep = nullptr);
// The signature in a carried message, at any depth, whose signed bytes a text result that holds the message
// as its bytes does not show as they came (`carriedMessageShownAsSigned`): one in a message's header covers
// the whole message, a multipart/signed its signed content. None where it shows them all.
SignatureShownOtherwise carriedSignatureShownOtherwise(ByteView message, size_t depth = 0);
// The same for an entity that is written, which is no carried message: the messages that it carries lie at
// depth 0, as those of an e-mail do.
std::optional<std::string> binaryPartsOfEntityAsBase64(ByteView entity, bool* tooDeep);
// Whether no Content-Type in a carried message, at any depth, names its boundary twice, which the XML form
// cannot carry, as it cannot at the top; false after a log line.
bool carriedBoundariesFitXml(ByteView message, LogBase& log, size_t depth = 0);

// Whether `bytes` begin with a byte-order mark, in either order, of the width of `codePage` (UTF-16 or
// UTF-32).
bool leadsWithByteOrderMark(ByteView bytes, int codePage);

// Whether 8-bit `bytes` under the single-byte label of `codePage` are read as the UTF-8 text that they are:
// they hold a Latin letter in UTF-8 and are no text of that charset, as a mailer that labels UTF-8 wrongly
// writes them. The reader of MIME text and those of the XML forms read them so.
bool readsAsUtf8Text(ByteView bytes, int codePage);

// Whether text under the label of `codePage` is read keeping every byte, as the reader of MIME text reads
// Latin-1 and windows-1252: the five bytes that windows-1252 leaves undefined are the control characters of
// the same numbers. Every reader of a body kept in those charsets reads it so, that no text is lost.
bool readsKeepingEveryByte(int codePage);
// The code page that the reader of MIME text reads text under the label of `codePage` in: US-ASCII is read as
// Latin-1. A writer of such text back into the bytes of its label writes it in this code page.
int readingCodePage(int codePage);

// The line ends at the end of a part's text (CRLF or LF each), which come before the delimiter's own CRLF.
size_t trailingLineEnds(std::string_view content);

// A base64 body of a part read from a message, written again from its bytes: its lines, then the line ends
// that the part came with before its delimiter and the delimiter's own CRLF, so that the writing ends where
// the delimiter line begins. The encoder's empty line after a last line of full length is not among them.
// A part without a body comes after its header's empty line, which a part without one did not have.
[[nodiscard]] bool writeReceivedBase64(ByteView bytes, size_t lineEnds,
                                       const std::function<bool(std::string_view)>& write);

// A preamble or epilogue as read, in the CR LF lines that every writer of MIME puts the rest in; a preamble
// (`beforeDelimiter`) ends in the line end that its delimiter begins with.
std::string framingAsWritten(std::string_view text, bool beforeDelimiter);

}  // namespace quorvan
