#pragma once

#include <memory>
#include <optional>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/hash.h"
#include "runtime/cls_base.h"
#include "runtime/partial.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsPrivateKey;
class ClsStringBuilder;
class Email2;
class MimeMessage2;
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

  // A message parsed from MIME, whose layers are unwrapped with keys from `certs`, which it shares.
  static Ref<ClsEmail> createFromMime(std::string_view mime, const Ref<SystemCerts>& certs, LogBase& log);
  static Ref<ClsEmail> createFromMimeObject(MimeMessage2& mime, const Ref<SystemCerts>& certs, LogBase& log);

  // The model, for the classes that keep e-mails; null only when it could not be made.
  Email2* model() const { return m_email.get(); }

  // Header and sender.
  XString get_Subject() const;
  void put_Subject(const XString& subject);
  XString get_From() const;
  void put_From(const XString& from);
  XString get_FromAddress() const;
  void put_FromAddress(const XString& address);
  XString get_FromName() const;
  void put_FromName(const XString& name);
  XString get_ReplyTo() const;
  void put_ReplyTo(const XString& replyTo);
  XString get_Header() const;
  XString get_Charset() const;
  void put_Charset(const XString& charset);
  int get_NumHeaderFields() const;
  XString get_Mailer() const;
  void put_Mailer(const XString& mailer);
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
  std::optional<XString> GetHeaderField(const XString& name);
  std::optional<XString> GetHeaderFieldName(int index);
  std::optional<XString> GetHeaderFieldValue(int index);
  void RemoveHeaderField(const XString& name);

  // Recipients.
  bool AddTo(const XString& name, const XString& address);
  bool AddCC(const XString& name, const XString& address);
  bool AddBcc(const XString& name, const XString& address);
  bool AddMultipleTo(const XString& list);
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
  XString get_Body() const;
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
  int GetAttachmentSize(int index);
  bool SaveAttachedFile(int index, const XString& directory);
  bool SaveAllAttachments(const XString& directory);
  void DropAttachments();
  int get_NumRelatedItems() const;
  std::optional<XString> AddRelatedData(const XString& filename, ByteView data);
  std::optional<DataBuffer> GetRelatedData(int index);
  std::optional<XString> GetRelatedFilename(int index);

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
  int get_NumReports() const;
  std::optional<XString> GetReport(int index);
  int get_NumDigests() const;
  Ref<ClsEmail> GetDigest(int index);
  std::optional<XString> GenerateFilename();

  // The whole message.
  std::optional<XString> GetMime();
  std::optional<DataBuffer> GetMimeBinary();
  bool GetMimeBd(ClsBinData& out);
  bool SetFromMimeText(const XString& mime);
  bool SetFromMimeBytes(ByteView mime);
  bool SetFromMimeBd(ClsBinData& mime);
  bool LoadEml(const XString& pathOrMime);
  bool SaveEml(const XString& path);
  std::optional<XString> GetXml();
  bool SetFromXmlText(const XString& xml);
  bool LoadXml(const XString& path);
  bool SaveXml(const XString& path);
  void Clear();
  Ref<ClsEmail> Clone();
  Ref<ClsEmail> CreateReply();
  Ref<ClsEmail> CreateForward();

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
  XString get_SigningHashAlg() const { return XString{std::string{hashAlgIdToName(m_signingHash)}}; }
  void put_SigningHashAlg(const XString& name) { m_signingHash = hashAlgNameToId(name); }
  XString get_SigningAlg() const { return m_usePss ? "RSASSA-PSS" : "PKCS1-V1_5"; }
  void put_SigningAlg(const XString& name);
  XString get_Pkcs7CryptAlg() const { return XString{std::string{cipherAlgIdToName(m_cipher)}}; }
  void put_Pkcs7CryptAlg(const XString& name);
  int get_Pkcs7KeyLength() const { return m_keyLength; }
  void put_Pkcs7KeyLength(int bits) { m_keyLength = bits; }
  bool get_OaepPadding() const { return m_oaepPadding; }
  void put_OaepPadding(bool oaep) { m_oaepPadding = oaep; }
  XString get_OaepHash() const { return XString{std::string{hashAlgIdToName(m_oaepHash)}}; }
  void put_OaepHash(const XString& name) { m_oaepHash = hashAlgNameToId(name); }
  XString get_OaepMgfHash() const { return XString{std::string{hashAlgIdToName(m_oaepMgfHash)}}; }
  void put_OaepMgfHash(const XString& name) { m_oaepMgfHash = hashAlgNameToId(name); }

  // "NO_FORMAT_FLOWED" switches format=flowed off for every e-mail of the process.
  void put_UncommonOptions(const XString& options) override;

private:
  bool install(std::unique_ptr<Email2> email);
  // A fresh common for a load, which keeps the repository of keys.
  Ref<_qvEmailCommon> freshCommon() const;
  bool loadMime(ByteView bytes, LogBase& log);
  void mergeCerts(ClsCert& cert, LogBase& log);
  // Run after a message is loaded from MIME.
  void fixNesting(LogBase& log);
  Email2* nthPartOfType(int index, const XString& contentType, bool inlineOnly, bool excludeAttachments);
  // A message that came from elsewhere, which may not name a local file for the mail client to read.
  Ref<ClsEmail> received(std::unique_ptr<Email2> email, LogBase& log);

  std::unique_ptr<Email2> m_email;
  Ref<SystemCerts> m_certs;
  CipherId m_cipher = CipherId::Aes;
  int m_keyLength = 128;
  HashId m_signingHash = HashId::Sha1;
  bool m_usePss = false;
  bool m_oaepPadding = false;
  HashId m_oaepHash = HashId::Sha256;
  HashId m_oaepMgfHash = HashId::Sha1;
};

}  // namespace quorvan
