/*
 * Gathers encryption, hashing, signing and encoding behind one object whose setters fill state
 * that later calls read. Methods that work on data chain private steps over optional byte buffers:
 * an argument becomes bytes, an operation maps bytes to bytes, and the outcome becomes text or an
 * encoded string, with an empty optional carrying a failure to the end of the chain. Encryption
 * and decryption in memory meet in `transform`, which keeps an unfinished message between calls
 * when the chunk flags ask for it. Keys, passwords and certificates therefore have to be set
 * before the call that uses them.
 */
#pragma once

#include <map>

#include "crypto/cipher/crypt_context.h"
#include "crypto/hash/hasher.h"
#include "crypto/hash/mac_id.h"
#include "crypto/secure/secure_data.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/cls_last_signer_certs.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"
#include "runtime/partial.h"
#include "runtime/refusal.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {

class ClsHttp;
class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPrivateKey;
class ClsSecureString;
class ClsStream;
class ClsStringBuilder;
class ClsXmlCertVault;
class MethodFrame;
class StreamPipe;

// `Crypt2`: encryption, signatures, hashes, MACs, key derivation and encodings under one set of settings.
// Each group of methods has a file of its own.
class ClsCrypt2 final : public ClsBase,
                        public _clsCades,
                        public _clsLastSignerCerts,
                        public SystemCertsHolder {
public:
  // Defined in net/http/.
  void SetTsaHttpObj(ClsHttp& http);

  using Bytes = std::optional<DataBuffer>;
  using Text = std::optional<XString>;

  ClsCrypt2();

  int get_BCryptWorkFactor() const;
  void put_BCryptWorkFactor(int value);
  int get_BlockSize() const;
  XString get_Charset() const;
  void put_Charset(const XString& value);
  XString get_CipherMode() const;
  Refusal put_CipherMode(const XString& value);
  XString get_CryptAlgorithm() const;
  Refusal put_CryptAlgorithm(const XString& value);
  XString get_EncodingMode() const;
  void put_EncodingMode(const XString& value);
  bool get_FirstChunk() const;
  // To pass a message in three calls, set `FirstChunk` to true and `LastChunk` to false, then both
  // to false, then `LastChunk` alone to true. While both are true, as they are at the start, each
  // call is a complete message.
  void put_FirstChunk(bool value);
  XString get_HashAlgorithm() const;
  void put_HashAlgorithm(const XString& value);
  int get_HavalRounds() const;
  void put_HavalRounds(int value);
  bool get_IncludeCertChain() const;
  void put_IncludeCertChain(bool value);
  int get_InitialCount() const;
  void put_InitialCount(int value);
  int get_IterationCount() const;
  void put_IterationCount(int value);
  DataBuffer get_IV() const;
  void put_IV(ByteView value);
  int get_KeyLength() const;
  void put_KeyLength(int value);
  bool get_LastChunk() const;
  // A piece may return fewer bytes than it was given, even none, because incomplete blocks are
  // held back. The outputs have to be joined in call order, and the call made with this flag on
  // finishes the cipher.
  void put_LastChunk(bool value);
  XString get_MacAlgorithm() const;
  void put_MacAlgorithm(const XString& value);
  XString get_OaepHash() const;
  void put_OaepHash(const XString& value);
  XString get_OaepMgfHash() const;
  void put_OaepMgfHash(const XString& value);
  bool get_OaepPadding() const;
  void put_OaepPadding(bool value);
  int get_PaddingScheme() const;
  void put_PaddingScheme(int value);
  XString get_PbesAlgorithm() const;
  void put_PbesAlgorithm(const XString& value);
  XString get_PbesPassword() const;
  void put_PbesPassword(const XString& value);
  XString get_Pkcs7CryptAlg() const;
  Refusal put_Pkcs7CryptAlg(const XString& value);
  int get_Rc2EffectiveKeyLength() const;
  void put_Rc2EffectiveKeyLength(int value);
  DataBuffer get_Salt() const;
  void put_Salt(ByteView value);
  DataBuffer get_SecretKey() const;
  void put_SecretKey(ByteView value);
  XString get_SigningAlg() const;
  Refusal put_SigningAlg(const XString& value);
  XString get_UuFilename() const;
  void put_UuFilename(const XString& value);
  XString get_UuMode() const;
  void put_UuMode(const XString& value);

  // Encryption in memory
  Bytes EncryptBytes(ByteView data);
  Text EncryptBytesENC(ByteView data);
  Bytes EncryptString(const XString& text);
  Text EncryptStringENC(const XString& text);
  Text EncryptEncoded(const XString& encodedData);
  bool EncryptBd(ClsBinData& data);
  bool EncryptSb(const ClsStringBuilder& text, ClsBinData& out);
  Text EncryptSecureENC(const ClsSecureString& text);
  Bytes DecryptBytes(ByteView data);
  Bytes DecryptBytesENC(const XString& encodedData);
  Text DecryptString(ByteView data);
  Text DecryptStringENC(const XString& encodedData);
  Text DecryptEncoded(const XString& encodedData);
  bool DecryptBd(ClsBinData& data);
  bool DecryptSb(ClsBinData& data, ClsStringBuilder& out);
  bool DecryptSecureENC(const XString& encodedData, ClsSecureString& out);

  // Streams and files
  bool EncryptStream(ClsStream& stream, ProgressEvent* events);
  bool DecryptStream(ClsStream& stream, ProgressEvent* events);
  bool QvEncryptFile(const XString& inputFile, const XString& outputFile, ProgressEvent* events);
  bool QvDecryptFile(const XString& inputFile, const XString& outputFile, ProgressEvent* events);

  // The key and the other inputs of a cipher
  Attempt SetEncodedKey(const XString& keyText, const XString& encoding);
  Attempt SetEncodedIV(const XString& data, const XString& encoding);
  Attempt SetEncodedSalt(const XString& data, const XString& encoding);
  bool SetEncodedAad(const XString& data, const XString& encoding);
  bool SetEncodedAuthTag(const XString& data, const XString& encoding);
  XString GetEncodedKey(const XString& encoding);
  XString GetEncodedIV(const XString& encoding);
  XString GetEncodedSalt(const XString& encoding);
  XString GetEncodedAad(const XString& encoding);
  XString GetEncodedAuthTag(const XString& encoding);
  Attempt RandomizeKey();
  Attempt RandomizeIV();

  // Passwords and key wrap
  Text Pbkdf1(const XString& password, const XString& charset, const XString& hashAlg, const XString& salt,
              int iterationCount, int outputKeyBitLen, const XString& encoding);
  Text Pbkdf2(const XString& password, const XString& charset, const XString& hashAlg, const XString& salt,
              int iterationCount, int outputKeyBitLen, const XString& encoding);
  Attempt SetSecretKeyViaPassword(const XString& password);
  Bytes GenerateSecretKey(const XString& password);
  Text GenEncodedSecretKey(const XString& password, const XString& encoding);
  Text MySqlAesEncrypt(const XString& text, const XString& password);
  Text MySqlAesDecrypt(const XString& hexData, const XString& password);
  Text AesKeyWrap(const XString& kek, const XString& keyData, const XString& encoding);
  Text AesKeyUnwrap(const XString& kek, const XString& wrappedKey, const XString& encoding);
  Text BCryptHash(const XString& password);
  // A bcrypt string carries its own cost and salt, so the work factor set on the object matters
  // when hashing and not when verifying.
  bool BCryptVerify(const XString& password, const XString& bcryptHash);

  // Hashes and checksums
  Bytes HashBytes(ByteView data);
  Text HashBytesENC(ByteView data);
  Bytes HashString(const XString& text);
  Text HashStringENC(const XString& text);
  Text HashBdENC(const ClsBinData& data);
  Bytes HashFile(const XString& path, ProgressEvent* events);
  Text HashFileENC(const XString& path, ProgressEvent* events);
  bool HashBeginBytes(ByteView data);
  bool HashBeginString(const XString& text);
  bool HashMoreBytes(ByteView data);
  bool HashMoreString(const XString& text);
  Bytes HashFinal();
  Text HashFinalENC();
  // A plain number leaves no room for a failure: 0 is also a valid checksum and can't serve as a
  // sign of error. `CrcFile` returns a `Partial` instead, since reading a file can fail.
  uint32_t CrcBytes(const XString& crcName, ByteView data);
  Partial<uint32_t> CrcFile(const XString& crcName, const XString& path, ProgressEvent* events);

  // MACs and one-time passwords
  bool SetMacKeyBytes(ByteView key);
  bool SetMacKeyEncoded(const XString& key, const XString& encoding);
  bool SetMacKeyString(const XString& key);
  Bytes MacBytes(ByteView data);
  Text MacBytesENC(ByteView data);
  Bytes MacString(const XString& text);
  Text MacStringENC(const XString& text);
  Text MacBdENC(const ClsBinData& data);
  Text Hotp(const XString& secret, const XString& secretEncoding, const XString& counterHex, int numDigits,
            int truncOffset, const XString& hashAlg);
  // TOTP is HOTP with the time as its counter: the seconds since the start divided by `timeStep`,
  // rounded down. With a step of 30, second 59 gives counter 1 and second 60 gives counter 2.
  Text Totp(const XString& secret, const XString& secretEncoding, const XString& startTime,
            const XString& currentTime, int timeStep, int numDigits, int truncOffset, const XString& hashAlg);

  // Encodings and utilities
  Text Encode(ByteView data, const XString& encoding);
  Bytes Decode(const XString& encodedText, const XString& encoding);
  Text EncodeString(const XString& text, const XString& charset, const XString& encoding);
  Text DecodeString(const XString& encodedText, const XString& charset, const XString& encoding);
  Text ReEncode(const XString& encodedData, const XString& fromEncoding, const XString& toEncoding);
  Text EncodeInt(int value, int numBytes, bool littleEndian, const XString& encoding);
  Text BytesToString(ByteView data, const XString& charset);
  Bytes StringToBytes(const XString& text, const XString& charset);
  DataBuffer ByteSwap4321(ByteView data);
  XString TrimEndingWith(const XString& text, const XString& ending);
  Bytes ReadFile(const XString& path);
  bool WriteFile(const XString& path, ByteView data);
  Text GenerateUuid();
  Text GenRandomBytesENC(int numBytes);

  // Compression
  Bytes CompressBytes(ByteView data);
  // ENC marks the side that is text in `EncodingMode`: the result when compressing, the argument
  // when inflating.
  Text CompressBytesENC(ByteView data);
  Bytes CompressString(const XString& text);
  Text CompressStringENC(const XString& text);
  Bytes InflateBytes(ByteView data);
  Bytes InflateBytesENC(const XString& encodedData);
  // Fails not only on damaged data but also when the inflated bytes are not text in `Charset`.
  // Data that was compressed from arbitrary bytes belongs in `InflateBytes`.
  Text InflateString(ByteView data);
  Text InflateStringENC(const XString& encodedData);

  // Certificates and their keys
  bool AddSigningCert(const ClsCert& cert);
  // Replaces the whole list, whereas `AddSigningCert` extends it. For several signers, call this
  // for the first and `AddSigningCert` for the others.
  bool SetSigningCert(const ClsCert& cert);
  // The certificate is not const because the key is attached to the caller's own object, which
  // keeps it after the call.
  bool SetSigningCert2(ClsCert& cert, const ClsPrivateKey& key);
  void ClearSigningCerts();
  bool SetVerifyCert(const ClsCert& cert);
  Attempt AddEncryptCert(const ClsCert& cert);
  bool SetEncryptCert(const ClsCert& cert);
  void ClearEncryptCerts();
  bool SetDecryptCert(const ClsCert& cert);
  // The key is held apart from the certificate, in `m_decryptKey`; unlike `SetSigningCert2`, this
  // leaves the caller's certificate object as it was.
  bool SetDecryptCert2(const ClsCert& cert, const ClsPrivateKey& key);
  // What a failed SetDecryptCert or SetDecryptCert2 leaves, and a refused one too: no decryption
  // certificate and no key given for it.
  void dropDecryptCert();
  // Reports `m_lastDecryptCert`, not the certificate given to `SetDecryptCert`, so the two can
  // differ.
  Ref<ClsCert> GetDecryptCert();
  // Fills the object's certificate store, from which `withKnownKey` can take the private key for a
  // certificate that came without one.
  bool AddPfxSourceData(ByteView pfxData, const XString& password);
  bool AddPfxSourceFile(const XString& pfxPath, const XString& password);
  bool UseCertVault(const ClsXmlCertVault& vault);

  // Signing
  Bytes SignBytes(ByteView data, ProgressEvent* events);
  Text SignBytesENC(ByteView data, ProgressEvent* events);
  Bytes SignString(const XString& text, ProgressEvent* events);
  Text SignStringENC(const XString& text, ProgressEvent* events);
  Text SignSbENC(const ClsStringBuilder& text, ProgressEvent* events);
  Bytes OpaqueSignBytes(ByteView data, ProgressEvent* events);
  Text OpaqueSignBytesENC(ByteView data, ProgressEvent* events);
  Bytes OpaqueSignString(const XString& text, ProgressEvent* events);
  Text OpaqueSignStringENC(const XString& text, ProgressEvent* events);
  Text SignBdENC(ClsBinData& data, ProgressEvent* events);
  bool OpaqueSignBd(ClsBinData& data, ProgressEvent* events);
  bool CreateDetachedSignature(const XString& inFile, const XString& sigFile);
  bool CreateP7S(const XString& inFilename, const XString& outFilename, ProgressEvent* events);
  bool CreateP7M(const XString& inPath, const XString& outPath, ProgressEvent* events);

  // Verifying
  bool VerifyBytes(ByteView data, ByteView signature);
  bool VerifyBytesENC(ByteView data, const XString& encodedSignature);
  bool VerifyString(const XString& text, ByteView signature);
  bool VerifyStringENC(const XString& text, const XString& encodedSignature);
  bool VerifySbENC(const ClsStringBuilder& text, const XString& encodedSignature);
  bool VerifyBdENC(const ClsBinData& data, const XString& encodedSignature);
  bool VerifyDetachedSignature(const XString& inFile, const XString& sigFile);
  bool VerifyP7S(const XString& inFile, const XString& p7sFile);
  bool VerifyP7M(const XString& p7mPath, const XString& destPath);
  Partial<DataBuffer> OpaqueVerifyBytes(ByteView signedData);
  Partial<DataBuffer> OpaqueVerifyBytesENC(const XString& encodedSignedData);
  Text OpaqueVerifyString(ByteView signedData);
  Text OpaqueVerifyStringENC(const XString& encodedSignedData);
  bool OpaqueVerifyBd(ClsBinData& signedData);
  Ref<ClsCert> GetSignerCert(int index);
  Ref<ClsCert> GetLastCert();
  Ref<ClsCertChain> GetSignerCertChain(int index);
  bool HasSignatureSigningTime(int index);
  Text GetSignatureSigningTimeStr(int index);
  bool GetSignedAttributes(int signerIndex, const ClsBinData& cmsData, ClsStringBuilder& json);

private:
  // A detached signature leaves the signed content out, so verifying needs the data again; an
  // opaque one carries the content inside.
  enum class Signature { Detached, Opaque };

  // The content of an opaque signature, which "CMS_ALWAYS_EXTRACT" delivers even when that does not verify,
  // and whether the signature was checked at all.
  struct Extracted : Partial<Bytes> {
    // Starts as false, so a path that gives up before the check reports an unchecked signature
    // without further steps.
    bool checked = false;
  };

  // A message that is encrypted or decrypted in pieces. Its cipher starts once it is known whether the
  // message begins with OpenSSL's header.
  struct Message {
    // Fixed when the message begins; `transform` refuses a later piece that goes the other way.
    CipherDirection direction;
    // Up to 16 bytes held back from the start of a message that is decrypted under a password. If
    // they prove to be a header they are used up for their salt; otherwise they go to the cipher
    // ahead of the remaining data.
    DataBuffer head;
    // Empty until `startCipher` succeeds. `transformPiece` takes the emptiness as the sign that
    // the start of the message is still undecided.
    std::optional<_qvCryptContext> context;
  };

  // Between arguments or results and bytes. Each step passes on the failure of the one before it.
  Bytes fromText(std::string_view text, LogBase& log) const;
  // Not const, because decoding uu text can replace the mode and file name that `m_encoding`
  // holds.
  Bytes fromEncoded(std::string_view text, LogBase& log);
  Text toText(const Bytes& bytes, LogBase& log) const;
  // Uses the object's own `EncodingMode`, whereas `encodeAs` takes an encoding named for a single
  // call.
  Text toEncoded(const Bytes& bytes) const;
  // Wraps the caller's memory without copying it, so the buffer is good only as long as that
  // memory is. Use it for arguments during a call, not for anything that is stored in a member.
  static Bytes lent(ByteView bytes);
  // Static, so neither `EncodingMode` nor the object's uu settings play a part. The decoded bytes
  // land in a secure buffer, which suits key material.
  static Bytes decodeAs(std::string_view encoding, std::string_view text, LogBase& log);
  static Text encodeAs(std::string_view encoding, const Bytes& bytes);
  _clsEncode inheritingEncoder(std::string_view encoding) const;

  // `asResult` when the bytes are the method's result as they stand; see DataBuffer::forResult.
  Bytes encryptBytesNew(const Bytes& in, LogBase& log, bool asResult = false) {
    return transform(CipherDirection::Encrypt, in, log, asResult);
  }
  Bytes decryptBytesNew(const Bytes& in, LogBase& log, bool asResult = false) {
    return transform(CipherDirection::Decrypt, in, log, asResult);
  }
  // Empty input returns at once as a failure, which lets callers nest the decoding step directly
  // in the argument. After that the cipher decides: whole-message ciphers take a path of their
  // own, the others are fed through `m_message`.
  Bytes transform(CipherDirection direction, const Bytes& in, LogBase& log, bool asResult);
  Bytes transformWhole(CipherDirection direction, ByteView in, LogBase& log);
  Bytes transformWithPassword(CipherDirection direction, ByteView in, LogBase& log) const;
  // `out` may arrive with room reserved; results are appended to it and it is handed back. An
  // empty buffer is a success, since the piece may have been held back; only an empty optional
  // means failure.
  Bytes transformPiece(Message& message, ByteView in, bool isLast, LogBase& log, DataBuffer out = {});
  // When decrypting under a password, call this only once the head has 16 bytes or the input has
  // ended. Earlier, a header split over two pieces would be misread.
  bool startCipher(Message& message, LogBase& log);
  // Adjusts `m_settings` itself rather than a copy, which is why it can't be const.
  bool prepareCipher(LogBase& log);
  // `settings` comes in as a copy of the object's and goes out with key and IV replaced by derived
  // ones. The size of the key it comes in with sets the size of the derived key.
  bool checkOpenSslEnc(ByteView head, _qvSymSettings& settings, LogBase& log) const;
  bool checkAlgorithmName(LogBase& log) const;
  void logCryptDetails(size_t dataSize, LogBase& log) const;

  // "pki", "pbes1" and "pbes2" take a whole message at once.
  bool needsWholeMessage() const { return cipherBlockSize(m_cipher) == 0; }

  bool transformStream(CipherDirection direction, StreamPipe& pipe, ProgressMonitor& monitor, LogBase& log);
  bool transformSource(CipherDirection direction, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                       LogBase& log);
  bool qvEncDecFile(CipherDirection direction, std::string_view from, std::string_view to,
                    ProgressMonitor& monitor, LogBase& log);

  void setIv(ByteView iv);
  DataBuffer shownIv() const;
  size_t ivSize() const;
  Bytes generateSecretKey(std::string_view password, LogBase& log) const;

  Hasher newHasher() const;
  Bytes hash(const Bytes& data, LogBase& log) const;
  Bytes hashFile(std::string_view path, ProgressMonitor& monitor, LogBase& log) const;
  bool hashMore(const Bytes& data, LogBase& log);
  Bytes hashFinal(LogBase& log);
  Bytes mac(const Bytes& data, LogBase& log) const;
  bool setMacKey(Bytes key);

  Ref<Certificate> adoptCert(const ClsCert& cert, LogBase& log);
  // `cert` must not be null, as it is dereferenced at once.
  Ref<Certificate> withKnownKey(const Ref<Certificate>& cert, LogBase& log);
  bool addSigningCert(const ClsCert& cert, LogBase& log);
  bool addEncryptCert(const ClsCert& cert, LogBase& log);
  bool setDecryptCert(const ClsCert& cert, LogBase& log);

  Bytes sign(Signature kind, const Bytes& data, MethodFrame& call);
  Bytes signBd(Signature kind, ClsBinData& data, MethodFrame& call);
  bool signFile(Signature kind, std::string_view from, std::string_view to, MethodFrame& call);
  Bytes signSource(Signature kind, _qvDataSource& source, MethodFrame& call);

  // Whether the signature verifies; nothing when there is none to check.
  std::optional<bool> verifyDetached(const Bytes& data, const Bytes& signature, LogBase& log);
  std::optional<bool> verifyDetachedFile(std::string_view path, const Bytes& signature, LogBase& log);
  // Test the value and not just the optional: one that holds false is a signature that was checked
  // and did not verify, and a bare `if (result)` would take it for a good one.
  std::optional<bool> verifySource(_qvDataSource& source, ByteView signature, LogBase& log);
  Extracted verifyOpaque(const Bytes& signedData, LogBase& log);

  Bytes encryptPki(ByteView in, LogBase& log) const;
  Bytes decryptPkcs7(ByteView in, LogBase& log);
  std::shared_ptr<const _qvPublicKey> getDecryptKey(LogBase& log);

  // Holds the uu mode and file name besides the encoding, so copying only the encoding's name to
  // another encoder loses them.
  _clsEncode m_encoding;
  std::string m_charset;

  // Chooses the path in `transform`: `Pki` works with certificates, other ciphers without a block
  // size work with a password, and the rest run as symmetric ciphers that accept pieces.
  CipherId m_cipher = CipherId::Aes;
  std::string m_cipherName = "aes";
  // Shared by successive calls, so what `prepareCipher` changes here stays. Keys derived from an
  // OpenSSL salt go into a copy instead and never replace the caller's key.
  _qvSymSettings m_settings;
  bool m_firstChunk = true;
  bool m_lastChunk = true;
  // Empty between messages. If it holds one, a call with `FirstChunk` off continues it, and a call
  // with `FirstChunk` on discards it and starts anew.
  std::optional<Message> m_message;
  // Its presence makes decryption look for OpenSSL's header: the salt there can only be combined
  // with a password, not with a finished key.
  std::optional<qvSecureString> m_keyPassword;  // The last one given to SetSecretKeyViaPassword.

  XString m_pbesPassword = XString::secure();
  std::string m_pbesAlgorithm = "des";
  DataBuffer m_salt;
  int m_iterationCount = 1024;
  // The cost is a power of two: 10 means 1024 rounds of key setup, and each step up doubles the
  // time a hash takes.
  int m_bcryptWorkFactor = 10;

  // Also the digest that derives key and IV for OpenSSL's format, so it has to match the one
  // `openssl enc` was run with. A mismatch is no error in the derivation; it just gives another
  // key.
  HashSetting m_hash{HashId::Sha1};
  int m_havalRounds = 3;
  // Keyed by algorithm, so there is at most one running hash for each, and hashes of different
  // algorithms can be in progress side by side.
  std::map<HashId, Hasher> m_runningHashes;
  MacId m_mac = MacId::Hmac;
  DataBuffer m_macKey = DataBuffer::secure();

  // For signatures and public-key encryption.
  CipherId m_pkcs7Cipher = CipherId::Aes;
  // OAEP uses one digest for its label and one in its mask generation. The two are set separately
  // and start out different, and both must equal the sender's or decryption fails.
  HashSetting m_oaepHash{HashId::Sha256};
  HashSetting m_oaepMgfHash{HashId::Sha1};
  bool m_oaepPadding = false;
  bool m_signsWithPss = false;
  bool m_includeCertChain = true;
  // Kept in the order of adding. Nothing compares a new certificate with those present, so adding
  // one twice lists it twice.
  CertList m_signingCerts;
  CertList m_encryptCerts;
  // Null until a certificate is adopted, and null again after an attempt that yields none, because
  // the result of `adoptCert` is assigned either way.
  Ref<Certificate> m_decryptCert;
  std::shared_ptr<const _qvPublicKey> m_decryptKey;  // From SetDecryptCert2.
  Ref<Certificate> m_lastDecryptCert;
};

}  // namespace quorvan
