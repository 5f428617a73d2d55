#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash.h"
#include "runtime/cls_base.h"
#include "runtime/partial.h"
#include "runtime/refusal.h"
#include "text/convert/charset_naming.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsDateTime;
class ClsXmlCertVault;
class ClsPrivateKey;
class ClsStringArray;
class ClsStringBuilder;
class Email2;
struct WholeText;
class MimeMessage2;
class TreeNode;
class SystemCerts;
class _qvEmailCommon;

// The script's `Email`: one message, composed or loaded, over the e-mail model. A loaded message that is
// signed or encrypted is unwrapped as it loads, and the results stay readable until the next load.
class ClsEmail final : public ClsBase {
public:
  ClsEmail();
  ~ClsEmail() override;

  // A new object that holds `email`, which it owns from now on.
  static Ref<ClsEmail> createNewCls(std::unique_ptr<Email2> email);

  // A message parsed from MIME, whose layers are unwrapped with keys from `certs`, which it shares; null when
  // the MIME cannot be made into one.
  static Ref<ClsEmail> createFromMime(std::string_view mime, const Ref<SystemCerts>& certs, LogBase& log);
  static Ref<ClsEmail> createFromMimeObject(MimeMessage2& mime, const Ref<SystemCerts>& certs, LogBase& log);
  // A message read from MIME as SetFromMimeBytes reads it, with every repair of that load; null when the
  // MIME cannot be made into one.
  static Ref<ClsEmail> loadedFromMime(ByteView mime, const Ref<SystemCerts>& certs, LogBase& log);
  // A message read from its XML form, with the replace patterns that the form keeps; null, after a log line,
  // when the element cannot be made into one.
  static Ref<ClsEmail> createFromXmlNode(const TreeNode& message, const Ref<SystemCerts>& certs,
                                         LogBase& log);
  // The XML form, with the replace patterns.
  // Null when the message holds an address that no writer may cut (`refuseBrokenAddress`), or when it is to
  // be sent signed or encrypted, which the form has no place for (`securedWhenSent`).
  std::optional<std::string> xmlForm(bool emitDeclaration, LogBase& log) const;
  // Whether the mail client is to sign or encrypt the message when it sends it (`SendSigned`,
  // `SendEncrypted`). Only the sends and renders of the mail client carry the request out: a copy of the
  // message that keeps neither it nor its keys and choices would go out, or be stored, in the clear.
  bool securedWhenSent() const;
  // False, with the log's reason, when the message holds an address that the XML form would write cut.
  bool refuseBrokenAddress(LogBase& log) const;
  // The bytes of an EML file as MIME: UTF-16 with a byte-order mark becomes UTF-8, a UTF-8 mark is dropped.
  static DataBuffer withoutByteOrderMark(ByteView bytes, LogBase& log);
  // An attachment's or related item's bytes as text, the one reading for every member that gives them as
  // text: 8-bit bytes that are UTF-8 (or marked so) are read as UTF-8, the rest in `charset`. Null, with the
  // charset logged and `what` naming the part, for bytes that are not text in it or a name that no converter
  // knows. `label` is the part's own charset label: under one that names the byte order of UTF-16 or UTF-32,
  // a leading U+FEFF is a character, as the writer put no mark.
  static std::optional<XString> attachmentText(ByteView bytes, std::string_view charset,
                                               std::string_view label, LogBase& log,
                                               std::string_view what = "attachment");
  // The file that an attachment's body still labelled uuencode (`encoding`) holds, read as the loader reads
  // it; any other body is its file as it is. Null, with the reason logged, for a uuencoded block that cannot
  // be read whole, rather than part of the file.
  static std::optional<DataBuffer> attachmentFile(std::string_view encoding, DataBuffer body, LogBase& log,
                                                  bool* wasUuEncoded = nullptr);
  // The name under which attachment `index` is saved where its own name leaves none that a file can have.
  static std::string genericAttachmentName(size_t index) {
    return "attach" + std::to_string(index + 1) + ".dat";
  }
  // The file of the attachment at `index`, as GetAttachmentBd gives it.
  std::optional<DataBuffer> attachmentFileAt(int index, LogBase& log);

  // The model, for the classes that keep e-mails; null only when it could not be made.
  Email2* model() const { return m_email.get(); }

  // What a mail client sends (a mail merge): a copy of the message with every replace pattern, in order,
  // replaced in the text bodies, the header and the addresses; null without a message. The object is not
  // changed.
  std::unique_ptr<Email2> cloneWithReplacements(bool shareBinaryBodies, LogBase& log) const;
  bool hasReplacePatterns() const { return !m_replacePatterns.empty(); }
  const std::vector<std::pair<std::string, std::string>>& replacePatterns() const {
    return m_replacePatterns;
  }
  // The SMTP envelope of the message, with the replace patterns applied.
  std::string getReversePath() const;
  std::vector<std::string> getAllRecipients(LogBase& log) const;
  // The member whose address, with the replace patterns applied, the mail client must not write
  // (`Email2::unsendableAddress`); null when there is none, or no message.
  const char* unsendableAddress() const;
  // The member whose envelope address, merged, is no single mailbox (`Email2::unmailableAddress`).
  const char* unmailableAddress() const;
  // Why the mail client must not send the message merged (`Email2::whyUnsendable`); none when it may, or
  // when there is no message.
  std::optional<std::string> whyUnsendable() const;

  // Header and sender.
  XString get_Subject() const;
  Refusal put_Subject(const XString& subject);
  XString get_From() const;
  void put_From(const XString& from);
  XString get_FromAddress() const;
  void put_FromAddress(const XString& address);
  XString get_FromName() const;
  Refusal put_FromName(const XString& name);
  XString get_ReplyTo() const;
  void put_ReplyTo(const XString& replyTo);
  std::optional<XString> get_Header();
  XString get_Charset() const;
  Refusal put_Charset(const XString& charset);
  int get_NumHeaderFields() const;
  XString get_Mailer() const;
  Refusal put_Mailer(const XString& mailer);
  XString get_EmailDateStr() const;
  void put_EmailDateStr(const XString& date);
  XString get_Uidl() const;

  // The pseudo fields that tell the mail client how to send: the bounce address, a file that lists further
  // recipients, and whether to ask for a receipt.
  XString get_BounceAddress() const;
  void put_BounceAddress(const XString& address);
  XString get_Sender() const;
  void put_Sender(const XString& address);
  XString get_FileDistList() const;
  void put_FileDistList(const XString& path);
  bool get_ReturnReceipt() const;
  void put_ReturnReceipt(bool ask);
  int get_Size() const;

  Attempt AddHeaderField(const XString& name, const XString& value);
  Attempt AddHeaderField2(const XString& name, const XString& value);
  std::optional<XString> GetHeaderField(const XString& name);
  std::optional<XString> GetHeaderFieldName(int index);
  std::optional<XString> GetHeaderFieldValue(int index);
  Attempt RemoveHeaderField(const XString& name);
  bool HasHeaderMatching(const XString& fieldName, const XString& valuePattern, bool caseSensitive);
  int GetImapUid();
  bool UidlEquals(ClsEmail& other);
  XString get_LocalDateStr() const;
  void put_LocalDateStr(const XString& date);
  int get_NumDaysOld() const;
  Ref<ClsDateTime> GetDt();
  bool SetDt(ClsDateTime& dateTime);
  XString get_PreferredCharset() const;
  Refusal put_PreferredCharset(const XString& charset);
  bool get_PrependHeaders() const { return m_prependHeaders; }
  void put_PrependHeaders(bool prepend) { m_prependHeaders = prepend; }
  bool get_OverwriteExisting() const;
  void put_OverwriteExisting(bool overwrite);

  // Encoded words (RFC 2047) of bytes in a charset, or of text converted into it.
  std::optional<XString> BEncodeBytes(ByteView bytes, const XString& charset);
  std::optional<XString> BEncodeString(const XString& text, const XString& charset);
  std::optional<XString> QEncodeBytes(ByteView bytes, const XString& charset);
  std::optional<XString> QEncodeString(const XString& text, const XString& charset);

  // The pairs of a mail merge: each pattern is replaced by its text in the copy that is sent.
  bool SetReplacePattern(const XString& pattern, const XString& replacement);
  std::optional<XString> GetReplacePattern(int index);
  std::optional<XString> GetReplaceString(int index);
  std::optional<XString> GetReplaceString2(const XString& pattern);
  int get_NumReplacePatterns() const { return static_cast<int>(m_replacePatterns.size()); }

  // Recipients.
  bool AddTo(const XString& name, const XString& address);
  bool AddCC(const XString& name, const XString& address);
  bool AddBcc(const XString& name, const XString& address);
  bool AddMultipleTo(const XString& list);
  bool AddMultipleCC(const XString& list);
  bool AddMultipleBcc(const XString& list);
  int get_NumTo() const;
  int get_NumCC() const;
  int get_NumBcc() const;
  std::optional<XString> GetTo(int index);
  XString GetToAddr(int index);
  XString GetToName(int index);
  std::optional<XString> GetCC(int index);
  XString GetCcAddr(int index);
  XString GetCcName(int index);
  std::optional<XString> GetBcc(int index);
  XString GetBccAddr(int index);
  XString GetBccName(int index);
  void ClearTo();
  void ClearCC();
  void ClearBcc();

  // Bodies.
  XString get_Body();
  void put_Body(const XString& body);
  void SetHtmlBody(const XString& html);
  void SetTextBody(const XString& text, const XString& contentType);
  bool AddPlainTextAlternativeBody(const XString& text);
  bool AddHtmlAlternativeBody(const XString& html);
  std::optional<XString> GetPlainTextBody();
  std::optional<XString> GetHtmlBody();
  bool HasPlainTextBody();
  bool HasHtmlBody();
  int get_NumAlternatives() const;
  void AppendToBody(const XString& text);
  bool SetMbHtmlBody(const XString& charset, ByteView body);
  bool SetBinaryBody(ByteView data, const XString& contentType, const XString& disposition,
                     const XString& filename);
  void SetEdifactBody(const XString& message, const XString& name, const XString& filename,
                      const XString& charset);
  bool AddiCalendarAlternativeBody(const XString& body, const XString& method);
  bool GetAlternativeBodyBd(int index, ClsBinData& out);
  std::optional<XString> GetAlternativeBodyByContentType(const XString& contentType);
  std::optional<XString> GetAltHeaderField(int index, const XString& fieldName);

  // Bodies and fields as bytes in a charset, such as "iso-8859-1".
  std::optional<DataBuffer> GetMbPlainTextBody(const XString& charset);
  std::optional<DataBuffer> GetMbHeaderField(const XString& name, const XString& charset);
  bool SetMbPlainTextBody(const XString& charset, ByteView body);
  std::optional<XString> GetAttachmentString(int index, const XString& charset);

  // Attachments and related items.
  bool AddStringAttachment(const XString& filename, const XString& content);
  bool AddDataAttachment(const XString& filename, ByteView data);
  bool AddDataAttachment2(const XString& filename, ByteView data, const XString& contentType);
  std::optional<XString> AddFileAttachment(const XString& path);
  int get_NumAttachments() const;
  std::optional<XString> GetAttachmentFilename(int index);
  std::optional<XString> GetAttachmentContentType(int index);
  std::optional<DataBuffer> GetAttachmentData(int index);
  // The charset that the attachment's Content-Type names, or "" where it names none.
  std::string attachmentCharset(int index);
  int GetAttachmentSize(int index);
  bool SaveAttachedFile(int index, const XString& directory);
  bool SaveAllAttachments(const XString& directory);
  void DropAttachments();
  bool AddAttachmentBd(const XString& filename, ClsBinData& data, const XString& contentType);
  bool AddFileAttachment2(const XString& path, const XString& contentType);
  bool AddStringAttachment2(const XString& filename, const XString& text, const XString& charset);
  void AddAttachmentHeader(int index, const XString& fieldName, const XString& value);
  std::optional<XString> GetAttachmentContentID(int index);
  std::optional<XString> GetAttachmentHeader(int index, const XString& fieldName);
  std::optional<XString> GetAttachmentAttr(int index, const XString& fieldName, const XString& attrName);
  bool GetAttachmentBd(int index, ClsBinData& out);
  std::optional<XString> GetAttachmentStringCrLf(int index, const XString& charset);
  bool SetAttachmentFilename(int index, const XString& filename);
  bool SetAttachmentDisposition(int index, const XString& disposition);
  bool SetAttachmentCharset(int index, const XString& charset);
  bool DropSingleAttachment(int index);
  int get_NumRelatedItems() const;
  std::optional<XString> AddRelatedData(const XString& filename, ByteView data);
  std::optional<DataBuffer> GetRelatedData(int index);
  std::optional<XString> GetRelatedFilename(int index);
  std::optional<XString> AddRelatedBd(const XString& filename, ClsBinData& data);
  Attempt AddRelatedData2(ByteView data, const XString& filenameInHtml);
  bool AddRelatedBd2(ClsBinData& data, const XString& filenameInHtml);
  std::optional<XString> AddRelatedFile(const XString& path);
  bool AddRelatedFile2(const XString& path, const XString& filenameInHtml);
  std::optional<XString> AddRelatedString(const XString& filename, const XString& content,
                                          const XString& charset);
  Attempt AddRelatedString2(const XString& filenameInHtml, const XString& content, const XString& charset);
  void AddRelatedHeader(int index, const XString& fieldName, const XString& value);
  std::optional<XString> GetRelatedContentID(int index);
  std::optional<XString> GetRelatedContentLocation(int index);
  std::optional<XString> GetRelatedContentType(int index);
  std::optional<XString> GetRelatedAttr(int index, const XString& fieldName, const XString& attrName);
  std::optional<XString> GetRelatedString(int index, const XString& charset);
  std::optional<XString> GetRelatedStringCrLf(int index, const XString& charset);
  bool SetRelatedFilename(int index, const XString& filename);
  bool SaveRelatedItem(int index, const XString& directory);
  void DropRelatedItem(int index);
  void DropRelatedItems();
  bool ZipAttachments(const XString& zipFilename);
  bool UnzipAttachments();

  // Parts by type, alternatives, attached messages, reports and digests.
  int GetNumPartsOfType(const XString& contentType, bool inlineOnly, bool excludeAttachments);
  std::optional<XString> GetNthTextPartOfType(int index, const XString& contentType, bool inlineOnly,
                                              bool excludeAttachments);
  std::optional<DataBuffer> GetNthBinaryPartOfType(int index, const XString& contentType, bool inlineOnly,
                                                   bool excludeAttachments);
  std::optional<XString> GetAlternativeBody(int index);
  std::optional<XString> GetAlternativeContentType(int index);
  void RemoveHtmlAlternative();
  void RemovePlainTextAlternative();
  void RemoveAttachmentPaths();
  int get_NumAttachedMessages() const;
  Ref<ClsEmail> GetAttachedMessage(int index);
  bool AttachMessage(ByteView mime);
  std::optional<XString> GetAttachedMessageAttr(int index, const XString& fieldName, const XString& attrName);
  std::optional<XString> GetAttachedMessageFilename(int index);
  void RemoveAttachedMessage(int index);
  void RemoveAttachedMessages();
  int get_NumReports() const;
  std::optional<XString> GetReport(int index);
  int get_NumDigests() const;
  Ref<ClsEmail> GetDigest(int index);
  std::optional<XString> GenerateFilename();
  std::optional<DataBuffer> GetFileContent(const XString& path);
  void UnSpamify();
  bool ApplyFixups(const XString& fixups);
  Ref<ClsStringArray> GetLinkedDomains();

  // The HTML body and files: inline images as related items, the message as a web archive, and the HTML
  // with its related items unpacked into a folder.
  bool ConvertInlineImages();
  std::optional<XString> CreateTempMht(const XString& inPath);
  bool UnpackHtml(const XString& unpackDir, const XString& htmlFilename, const XString& partsDir);
  bool AspUnpack(const XString& prefix, const XString& saveDir, const XString& urlPath, bool cleanFiles);
  std::optional<DataBuffer> AspUnpack2(const XString& prefix, const XString& saveDir, const XString& urlPath,
                                       bool cleanFiles);
  bool get_UnpackUseRelPaths() const { return m_unpackUseRelPaths; }
  void put_UnpackUseRelPaths(bool relative);
  std::optional<DataBuffer> GetMbHtmlBody(const XString& charset);

  // The language or script of the subject and body, such as "latin1", "russian" or "japanese".
  XString get_Language() const;

  // The whole message.
  std::optional<XString> GetMime();
  std::optional<DataBuffer> GetMimeBinary();
  bool GetMimeBd(ClsBinData& out);
  bool SetFromMimeText(const XString& mime);
  bool SetFromMimeBytes(ByteView mime);
  bool SetFromMimeBd(ClsBinData& mime);
  bool SetFromMimeBytes2(ByteView mime, const XString& charset);
  bool SetFromMimeSb(ClsStringBuilder& mime);
  bool GetMimeSb(ClsStringBuilder& out);
  bool LoadXmlString(const XString& xml);
  bool LoadEml(const XString& pathOrMime);
  bool SaveEml(const XString& path);
  std::optional<XString> GetXml();
  bool SetFromXmlText(const XString& xml);
  bool LoadXml(const XString& path);
  bool SaveXml(const XString& path);
  void Clear();
  Ref<ClsEmail> Clone();
  // What Clone gives, without a log context of its own; null without a message.
  Ref<ClsEmail> copyOf(LogBase& log) const;
  // The cipher, key length, hash, PSS and OAEP choices of a signed or encrypted send, given to another
  // e-mail.
  void copySecuringChoicesTo(ClsEmail& other) const;
  Ref<ClsEmail> CreateReply();
  Ref<ClsEmail> CreateForward();

  // Delivery status and disposition notifications (RFC 3464, RFC 8098).
  Ref<ClsEmail> CreateDsn(const XString& explanation, const XString& statusFieldsXml, bool headerOnly);
  Ref<ClsEmail> CreateMdn(const XString& explanation, const XString& statusFieldsXml, bool headerOnly);
  std::optional<XString> GetDeliveryStatusInfo(const XString& fieldName);
  Ref<ClsStringArray> GetDsnFinalRecipients();
  bool IsMultipartReport();

  // Password encryption of every body, and the key that identifies the message.
  bool AesEncrypt(const XString& password);
  bool AesDecrypt(const XString& password);
  std::optional<XString> ComputeGlobalKey2(const XString& encoding, bool fold);

  // S/MIME results of the last load, and the keys that loading decrypts with.
  bool get_SignaturesValid() const;
  bool get_Decrypted() const;
  bool get_ReceivedSigned() const;
  bool get_ReceivedEncrypted() const;
  XString get_SignedBy() const;
  XString get_EncryptedBy() const;
  Ref<ClsCert> GetSignedByCert();
  Ref<ClsCert> GetEncryptedByCert();
  bool AddPfxSourceData(ByteView pfx, const XString& password);
  bool AddPfxSourceFile(const XString& path, const XString& password);
  bool SetDecryptCert(ClsCert& cert);
  bool SetDecryptCert2(ClsCert& cert, ClsPrivateKey& key);
  Ref<ClsCert> FindIssuer(ClsCert& cert);
  Ref<ClsCertChain> GetSignedByCertChain();
  bool UseCertVault(ClsXmlCertVault& vault);

  // What sending is to do, which the mail client reads: sign, encrypt, with which certificates and
  // algorithms. SHA-1 and PKCS #1 v1.5 unless they are changed.
  bool get_SendSigned() const;
  void put_SendSigned(bool sign);
  bool get_SendEncrypted() const;
  void put_SendEncrypted(bool encrypt);
  bool SetSigningCert(ClsCert& cert);
  bool SetSigningCert2(ClsCert& cert, ClsPrivateKey& key);
  Ref<ClsCert> GetSigningCert();
  bool AddEncryptCert(ClsCert& cert);
  void ClearEncryptCerts();
  bool SetEncryptCert(ClsCert& cert);
  Ref<ClsCert> GetEncryptCert();
  XString get_SigningHashAlg() const { return XString{m_signingHash.name()}; }
  void put_SigningHashAlg(const XString& name) { m_signingHash.set(name); }
  XString get_SigningAlg() const { return m_usePss ? "RSASSA-PSS" : "PKCS1-V1_5"; }
  Refusal put_SigningAlg(const XString& name);
  XString get_Pkcs7CryptAlg() const;
  CipherId pkcs7Cipher() const { return m_cipher; }
  Refusal put_Pkcs7CryptAlg(const XString& name);
  int get_Pkcs7KeyLength() const { return m_keyLength; }
  void put_Pkcs7KeyLength(int bits) { m_keyLength = bits; }
  bool get_OaepPadding() const { return m_oaepPadding; }
  void put_OaepPadding(bool oaep) { m_oaepPadding = oaep; }
  XString get_OaepHash() const { return XString{m_oaepHash.name()}; }
  void put_OaepHash(const XString& name) { m_oaepHash.set(name); }
  XString get_OaepMgfHash() const { return XString{m_oaepMgfHash.name()}; }
  void put_OaepMgfHash(const XString& name) { m_oaepMgfHash.set(name); }

  // "NO_FORMAT_FLOWED" switches format=flowed off for every e-mail of the process.
  void put_UncommonOptions(const XString& options) override;

private:
  ClsEmail(Ref<SystemCerts> certs, std::unique_ptr<Email2> email);

  bool install(std::unique_ptr<Email2> email);
  bool installFromXml(std::string_view xml, LogBase& log);
  // A fresh common for a load, which keeps the repository of keys.
  Ref<_qvEmailCommon> freshCommon() const;
  // `unlabelledCodePage`, where given, is that of the text that names no charset (`UnlabelledTextScope`).
  bool loadMime(ByteView bytes, LogBase& log, int unlabelledCodePage = 0);
  bool loadMimeText(std::string_view text, LogBase& log);
  void mergeCerts(ClsCert& cert, LogBase& log);
  // Run after a message is loaded from MIME.
  void fixNesting(LogBase& log);
  Email2* nthPartOfType(int index, const XString& contentType, bool inlineOnly, bool excludeAttachments,
                        LogBase& log);
  bool unpackHtml(std::string_view prefix, std::string_view unpackDir, std::string_view partsDir,
                  std::string_view urlPath, std::string_view htmlFilename, bool wholePage,
                  std::string* htmlOut, LogBase& log);
  std::optional<std::string> aspUnpack(const XString& prefix, const XString& saveDir, const XString& urlPath,
                                       bool cleanFiles, bool returnHtml, LogBase& log);
  static void deleteUnpackedFiles(std::string_view directory, std::string_view prefix, LogBase& log);
  // A message that came from elsewhere, which may not name a local file for the mail client to read.
  Ref<ClsEmail> received(std::unique_ptr<Email2> email, LogBase& log);
  Ref<ClsEmail> createReport(std::string_view reportType, std::string_view statusType,
                             const XString& explanation, const XString& statusXml, bool headerOnly,
                             LogBase& log);
  std::optional<DataBuffer> attachmentBytes(const Email2& part, LogBase& log,
                                            bool* wasUuEncoded = nullptr) const;
  static std::string safeSaveName(std::string_view name);
  static std::string safeSaveName(std::string_view name, bool fromLocation);
  static std::string shownMime(std::string mime, LogBase& log);
  static std::optional<XString> mimeAsText(std::string_view mime, LogBase& log);
  static std::string zipEntryName(std::string_view filename, bool fromLocation, size_t index,
                                  std::unordered_set<std::string>& taken);
  static std::string contentIdOf(const Email2& part);
  std::optional<std::string> saveIntoDirectory(const XString& directory, const std::string& name,
                                               ByteView bytes, bool keepSame, LogBase& log);
  Email2* relatedItem(int index, LogBase& log);
  std::optional<XString> addRelated(const XString& name, ByteView data, bool byCid, LogBase& log,
                                    int codePage = 0,
                                    CharsetNaming::Lead lead = CharsetNaming::Lead::AsTheyAre);
  // Text as bytes in a charset given by name, and the code page that wrote them: UTF-8 for a name that
  // selects no charset ("default", "x-user-defined"). The part is labelled with that code page.
  struct CharsetText {
    DataBuffer bytes;
    int codePage = 0;
    // `Mark` where the charset's mark was written before the text.
    CharsetNaming::Lead lead = CharsetNaming::Lead::Text;
  };
  static std::optional<CharsetText> textInCharset(const XString& text, const XString& charsetName,
                                                  LogBase& log);
  Email2* attachmentAt(int index, LogBase& log);
  bool addMultiple(int kind, const XString& list, LogBase& log);
  // The attachments in index order. Between calls that may change state the list is kept, so that a loop
  // over the index accessors walks the tree once.
  const std::vector<Email2*>& attachmentList(LogBase& log) const;
  std::optional<XString> attachedMessageAttr(int index, std::string_view fieldName, std::string_view attrName,
                                             LogBase& log);
  bool setMbTextBody(const XString& charset, ByteView bytes, std::string type, LogBase& log);
  bool keepGivenCharset(Email2* part, ByteView bytes, int codePage, int charsetBefore, LogBase& log);
  void ownBodyBecomesPart(LogBase& log);
  static XString charsetOfGivenBytes(const XString& charset, ByteView bytes, LogBase& log);

  // The readers of the bodies. Each appends to `out` and converts line ends to CRLF, except where it says
  // otherwise.
  enum class BodySource { Html, PlainText, Main };
  // The HTML body, else the plain text, else the main body without CRLF conversion.
  // With `whole`, a body that is not all text in its charset clears its `isWhole`. With `bodyLeafOnly`, the
  // plain text is that of the body leaf alone, without the inline texts after it that a reader joins to it.
  // `readFrom`, where given, is set to the part whose plain text was read.
  BodySource readBody(std::string& out, LogBase& log, WholeText* whole = nullptr, bool bodyLeafOnly = false,
                      const Email2** readFrom = nullptr);
  bool getHtmlBodyUtf8(std::string& out, LogBase& log, WholeText* whole = nullptr);
  bool getTextBodyByContentType(std::string_view contentType, std::string& out, LogBase& log,
                                WholeText* whole = nullptr, bool bodyLeafOnly = false,
                                const Email2** readFrom = nullptr);
  // The plain text as bytes in `charset`; an unknown charset gives the UTF-8 bytes. No CRLF conversion.
  // `shown`: what the charset of the body lacks reads as U+FFFD, as `WholeText::shown` says.
  bool getMbPlainTextBodyDb(std::string_view charset, DataBuffer& out, LogBase& log, bool shown = false);
  static std::optional<DataBuffer> bytesInCharset(std::string_view charset, std::string_view utf8,
                                                  LogBase& log);
  // Without an HTML body, the main body with its line ends as they are.
  // False, after a log line naming the charset, when the body is not all text in it.
  bool getHtmlOrMainBodyUtf8(std::string& out, LogBase& log);
  bool hasPlainTextBody(LogBase& log);
  std::optional<XString> relatedString(int index, const XString& charset, bool crlf, LogBase& log);

  std::unique_ptr<Email2> m_email;
  Ref<SystemCerts> m_certs;
  CipherId m_cipher = CipherId::Aes;
  int m_keyLength = 128;
  HashSetting m_signingHash{HashId::Sha1};
  bool m_usePss = false;
  bool m_oaepPadding = false;
  HashSetting m_oaepHash{HashId::Sha256};
  HashSetting m_oaepMgfHash{HashId::Sha1};
  bool m_prependHeaders = false;
  std::vector<std::pair<std::string, std::string>> m_replacePatterns;
  std::atomic<bool> m_unpackUseRelPaths = true;
  mutable std::vector<Email2*> m_attachments;
  mutable const Email2* m_attachmentsOf = nullptr;
  mutable uint64_t m_attachmentsEpoch = 0;
};

}  // namespace quorvan
