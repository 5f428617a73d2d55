#pragma once

#include <optional>

#include "core/data_buffer.h"
#include "core/xstring.h"
#include "crypto/cipher/cipher_id.h"
#include "mime/unwrap_info.h"
#include "pki/cms/cls_cades.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"
#include "runtime/partial.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPrivateKey;
class ClsStringBuilder;
class ClsXmlCertVault;
struct QuorvanSysTime;
class ClsStringArray;
class MimeMessage2;
class SharedMime;

// The script's `Mime`: one entity of a MIME tree. `GetPart` gives objects that share the tree with this one,
// each naming its entity, so that a change through either is seen by both; an object whose entity was
// removed fails with a log line.
class ClsMime final : public ClsBase, public SystemCertsHolder {
public:
  ClsMime();
  ~ClsMime() override;

  // Loading and saving. A load that fails leaves the entity as it was.
  bool LoadMime(const XString& mime);
  bool LoadMimeBytes(ByteView mime);
  bool LoadMimeFile(const XString& path);
  std::optional<XString> GetMime();
  std::optional<DataBuffer> GetMimeBytes();
  bool SaveMime(const XString& path);
  std::optional<XString> GetXml();
  bool LoadXml(const XString& xml);

  // The entity's fields.
  XString get_ContentType() const;
  Refusal put_ContentType(const XString& type);
  XString get_Charset() const;
  Refusal put_Charset(const XString& charset);
  XString get_Filename() const;
  Refusal put_Filename(const XString& name);
  XString get_Disposition() const;
  Refusal put_Disposition(const XString& disposition);
  XString get_Encoding() const;
  Refusal put_Encoding(const XString& encoding);
  XString get_Boundary() const;
  XString get_Micalg() const;
  XString get_Protocol() const;
  int get_NumHeaderFields() const;
  std::optional<XString> GetHeaderField(const XString& name);
  bool SetHeaderField(const XString& name, const XString& value);
  bool AddHeaderField(const XString& name, const XString& value);
  Attempt RemoveHeaderField(const XString& name, bool all);
  std::optional<XString> GetHeaderFieldName(int index);
  std::optional<XString> GetHeaderFieldValue(int index);
  std::optional<XString> GetHeaderFieldAttribute(const XString& name, const XString& attrName);
  Attempt AddContentLength();
  XString get_Name() const;
  Refusal put_Name(const XString& name);
  bool get_UseMmDescription() const;
  void put_UseMmDescription(bool use);
  XString get_CurrentDateTime() const;
  XString get_CmsOptions() const { return m_cades.get_CmsOptions(); }
  void put_CmsOptions(const XString& options) { m_cades.put_CmsOptions(options); }

  // The tree.
  int get_NumParts() const;
  Ref<ClsMime> GetPart(int index);
  bool AppendPart(ClsMime& part);
  bool RemovePart(int index);
  bool NewMultipartMixed();
  bool NewMultipartAlternative();
  bool NewMultipartRelated();
  std::optional<XString> GetStructure(const XString& format);
  bool IsMultipart();
  bool IsSigned();
  bool IsEncrypted();
  bool ContainsSignedParts();
  bool ContainsEncryptedParts();
  bool IsMultipartMixed();
  bool IsMultipartAlternative();
  bool IsMultipartRelated();
  bool IsText();
  bool IsPlainText();
  bool IsHtml();
  bool IsXml();
  bool IsImage();
  bool IsAudio();
  bool IsVideo();
  bool IsApplicationData();
  bool IsAttachment();
  bool ConvertToMultipartMixed();
  bool ConvertToMultipartAlt();
  bool NewMessageRfc822(ClsMime& message);

  // Bodies.
  std::optional<XString> GetBodyDecoded();
  std::optional<DataBuffer> GetBodyBinary();
  bool SetBodyFromPlainText(const XString& text);
  bool SetBodyFromBinary(ByteView bytes);
  bool SetBodyFromFile(const XString& path);
  bool AppendPartFromFile(const XString& path);
  bool SaveBody(const XString& path);
  Ref<ClsStringArray> ExtractPartsToFiles(const XString& directory);
  std::optional<XString> GetBodyEncoded();
  std::optional<XString> GetEntireHead();
  std::optional<XString> GetEntireBody();
  Attempt SetBody(const XString& text);
  bool SetBodyFromHtml(const XString& html);
  bool SetBodyFromXml(const XString& xml);
  bool SetBodyFromEncoded(const XString& encoding, const XString& text);
  Attempt UrlEncodeBody(const XString& charset);
  Attempt Convert8Bit();
  bool GetBodyBd(ClsBinData& out);
  std::optional<XString> AsnBodyToXml();
  bool LoadMimeBd(ClsBinData& mime);
  bool LoadMimeSb(ClsStringBuilder& mime);
  bool GetMimeBd(ClsBinData& out);
  bool GetMimeSb(ClsStringBuilder& out);
  bool LoadXmlFile(const XString& path);
  bool SaveXml(const XString& path);

  // S/MIME settings. SHA-1 signs and "x-pkcs7" types label unless they are changed.
  XString get_SigningHashAlg() const { return m_signingHashAlg; }
  void put_SigningHashAlg(const XString& name) { m_signingHashAlg = name; }
  XString get_SigningAlg() const { return m_signingAlg; }
  Refusal put_SigningAlg(const XString& name);
  XString get_Pkcs7CryptAlg() const;
  Refusal put_Pkcs7CryptAlg(const XString& name);
  int get_Pkcs7KeyLength() const { return m_keyLength; }
  void put_Pkcs7KeyLength(int bits) { m_keyLength = bits; }
  bool get_OaepPadding() const { return m_oaepPadding; }
  void put_OaepPadding(bool oaep) { m_oaepPadding = oaep; }
  XString get_OaepHash() const { return m_oaepHash; }
  void put_OaepHash(const XString& name) { m_oaepHash = name; }
  XString get_OaepMgfHash() const { return m_oaepMgfHash; }
  void put_OaepMgfHash(const XString& name) { m_oaepMgfHash = name; }
  bool get_UseXPkcs7() const { return m_useXPkcs7; }
  void put_UseXPkcs7(bool use) { m_useXPkcs7 = use; }
  bool get_UnwrapExtras() const { return m_unwrapExtras; }
  void put_UnwrapExtras(bool extras) { m_unwrapExtras = extras; }

  // Signing and encrypting the entity in place.
  bool ConvertToSigned(ClsCert& cert);
  bool AddDetachedSignature(ClsCert& cert) { return AddDetachedSignature2(cert, false); }
  bool AddDetachedSignature2(ClsCert& cert, bool transferHeaderFields);
  bool ConvertToSignedPk(ClsCert& cert, ClsPrivateKey& key);
  bool AddDetachedSignaturePk(ClsCert& cert, ClsPrivateKey& key) {
    return AddDetachedSignaturePk2(cert, key, false);
  }
  bool AddDetachedSignaturePk2(ClsCert& cert, ClsPrivateKey& key, bool transferHeaderFields);
  bool Encrypt(ClsCert& cert);
  bool AddEncryptCert(ClsCert& cert);
  void ClearEncryptCerts() { m_encryptCerts.clear(); }
  int get_NumEncryptCerts() const { return static_cast<int>(m_results.m_decryptCerts.size()); }
  bool EncryptN();

  // Removing the layers, and what it found.
  bool UnwrapSecurity();
  bool Verify();
  bool Decrypt();
  bool AddPfxSourceData(ByteView pfx, const XString& password);
  bool AddPfxSourceFile(const XString& path, const XString& password);
  int get_NumSignerCerts() const { return static_cast<int>(m_results.m_signerCerts.size()); }
  Ref<ClsCert> GetSignerCert(int index);
  Ref<ClsCertChain> GetSignerCertChain(int index);
  std::optional<XString> GetSignatureSigningTimeStr(int index);
  bool HasSignatureSigningTime(int index);
  Ref<ClsCert> GetEncryptCert(int index);
  bool Decrypt2(ClsCert& cert, ClsPrivateKey& key);
  bool DecryptUsingCert(ClsCert& cert);
  bool DecryptUsingPfxData(ByteView pfx, const XString& password);
  bool DecryptUsingPfxFile(const XString& path, const XString& password);
  bool AddDecryptCert(ClsCert& cert);
  bool SetVerifyCert(ClsCert& cert);
  bool UseCertVault(ClsXmlCertVault& vault);
  Ref<ClsCert> FindIssuer(ClsCert& cert);

private:
  MimeMessage2* entity() const;
  MimeMessage2* requireEntity(LogBase& log) const;
  bool loadInto(ByteView bytes, bool asText, LogBase& log);
  bool signWithKey(ClsCert& cert, ClsPrivateKey& key, bool detached, bool transfer, LogBase& log);
  bool decryptMime(LogBase& log);
  std::optional<QuorvanSysTime> signingTime(int index, LogBase& log) const;
  bool setTextBody(const XString& text, std::string_view type, LogBase& log);
  // A text body goes out in the part's charset: text that the charset cannot carry fails the call and leaves
  // the part as it was. A part without a charset is given UTF-8, which carries any text.
  static bool charsetCarries(const MimeMessage2& part, std::string_view text, LogBase& log);
  bool convertToMultipart(std::string_view type, LogBase& log);
  // Readies the selected part to take `appended` as its last part: within the nesting limit, a multipart,
  // and its own content kept as its first part. False, with the part as it was, after a log line.
  bool readyForPart(MimeMessage2& part, const MimeMessage2& appended, LogBase& log);
  // The MIME of the entity, or its body alone, as a string: 8-bit text is read in its own charset.
  static std::optional<XString> mimeAsText(const MimeMessage2& part, bool bodyOnly, LogBase& log);
  // False, after a log line, where text set under ISO-8859-1 holds a C1 control (U+0080 to U+009F), in the
  // part or, with `parts`, below it. It is written as the byte of its number, which a text result reads, as
  // it reads received Latin-1, as windows-1252's character at that byte: such a text is no text result.
  static bool readsBackAsText(const MimeMessage2& part, bool parts, LogBase& log);
  bool sign(MimeMessage2& part, ClsCert& cert, bool detached, bool transfer, LogBase& log);
  bool envelope(MimeMessage2& part, const CertList& recipients, LogBase& log);
  bool unwrap(UnwrapInfo& info, bool outerOnly, LogBase& log);
  std::string_view opaqueType() const;
  std::string_view signatureType() const;
  // The result lists that signing and encrypting add to: emptied first while they hold an unwrapping's.
  UnwrapInfo& resultsToAddTo();

  Ref<SharedMime> m_shared;
  uint32_t m_entityId = 0;
  _clsCades m_cades;

  XString m_signingHashAlg{"sha1"};
  XString m_signingAlg{"pkcs1-v1_5"};
  CipherId m_cryptAlg = CipherId::Aes;
  int m_keyLength = 128;
  bool m_oaepPadding = false;
  XString m_oaepHash{"sha256"};
  XString m_oaepMgfHash{"sha1"};
  bool m_useXPkcs7 = true;
  bool m_unwrapExtras = true;
  CertList m_encryptCerts;  // The recipients of EncryptN.
  UnwrapInfo m_results;
  bool m_resultsFromUnwrap = false;
};

}  // namespace quorvan
