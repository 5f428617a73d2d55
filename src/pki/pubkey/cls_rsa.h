#pragma once

#include <functional>

#include "crypto/pubkey/rsa.h"
#include "pki/pubkey/cls_key_user.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/charset.h"

namespace quorvan {

class ClsBinData;
class ClsCert;

// `Rsa`: encryption and signatures with one RSA key. Each method is an input form, an operation on bytes and
// an output form.
class ClsRsa final : public ClsKeyUser {
public:
  ClsRsa() : ClsKeyUser{KeyType::Rsa} {}

  XString get_Charset() const;
  void put_Charset(const XString& name);
  XString get_EncodingMode() const;
  void put_EncodingMode(const XString& name);
  XString get_OaepHash() const;
  void put_OaepHash(const XString& name);
  XString get_OaepMgfHash() const;
  void put_OaepMgfHash(const XString& name);

  bool get_LittleEndian() const { return m_littleEndian; }
  void put_LittleEndian(bool value) { m_littleEndian = value; }
  bool get_NoUnpad() const { return m_noUnpad; }
  void put_NoUnpad(bool value) { m_noUnpad = value; }
  bool get_OaepPadding() const { return m_oaepPadding; }
  void put_OaepPadding(bool value) { m_oaepPadding = value; }
  int get_PssSaltLen() const { return m_pssSaltLen; }
  void put_PssSaltLen(int value) { m_pssSaltLen = value; }

  bool GenerateKey(int numBits);
  bool SetX509Cert(const ClsCert& cert, bool usePrivateKey);
  bool VerifyPrivateKey(const XString& keyText);
  std::optional<XString> SnkToXml(const XString& snkPath);

  bool EncryptBd(ClsBinData& bd, bool usePrivateKey);
  std::optional<DataBuffer> EncryptBytes(ByteView data, bool usePrivateKey);
  std::optional<XString> EncryptBytesENC(ByteView data, bool usePrivateKey);
  std::optional<DataBuffer> EncryptString(const XString& text, bool usePrivateKey);
  std::optional<XString> EncryptStringENC(const XString& text, bool usePrivateKey);

  bool DecryptBd(ClsBinData& bd, bool usePrivateKey);
  std::optional<DataBuffer> DecryptBytes(ByteView data, bool usePrivateKey);
  std::optional<DataBuffer> DecryptBytesENC(const XString& encodedData, bool usePrivateKey);
  std::optional<XString> DecryptString(ByteView data, bool usePrivateKey);
  std::optional<XString> DecryptStringENC(const XString& encodedData, bool usePrivateKey);

  bool OpenSslSignBd(ClsBinData& bd);
  std::optional<DataBuffer> OpenSslSignBytes(ByteView data);
  std::optional<XString> OpenSslSignBytesENC(ByteView data);
  std::optional<DataBuffer> OpenSslSignString(const XString& text);
  std::optional<XString> OpenSslSignStringENC(const XString& text);

  bool OpenSslVerifyBd(ClsBinData& bd);
  std::optional<DataBuffer> OpenSslVerifyBytes(ByteView signature);
  std::optional<DataBuffer> OpenSslVerifyBytesENC(const XString& encodedSig);
  std::optional<XString> OpenSslVerifyString(ByteView signature);
  std::optional<XString> OpenSslVerifyStringENC(const XString& encodedSig);

  bool SignBd(const ClsBinData& bdData, const XString& hashAlgorithm, ClsBinData& bdSig);
  std::optional<DataBuffer> SignBytes(ByteView data, const XString& hashAlgorithm);
  std::optional<XString> SignBytesENC(ByteView data, const XString& hashAlgorithm);
  std::optional<DataBuffer> SignString(const XString& text, const XString& hashAlgorithm);
  std::optional<XString> SignStringENC(const XString& text, const XString& hashAlgorithm);
  std::optional<DataBuffer> SignHash(ByteView hash, const XString& hashAlgorithm);
  std::optional<XString> SignHashENC(const XString& encodedHash, const XString& hashAlgorithm);

  bool VerifyBd(const ClsBinData& bdData, const XString& hashAlgorithm, const ClsBinData& bdSig);
  bool VerifyBytes(ByteView data, const XString& hashAlgorithm, ByteView signature);
  bool VerifyBytesENC(ByteView data, const XString& hashAlgorithm, const XString& encodedSig);
  bool VerifyString(const XString& text, const XString& hashAlgorithm, ByteView signature);
  bool VerifyStringENC(const XString& text, const XString& hashAlgorithm, const XString& encodedSig);
  bool VerifyHash(ByteView hash, const XString& hashAlgorithm, ByteView signature);
  bool VerifyHashENC(const XString& encodedHash, const XString& hashAlgorithm, const XString& encodedSig);

private:
  using Bytes = std::optional<DataBuffer>;
  using Operation = std::function<Bytes(ByteView input, LogBase& log)>;

  // An argument, and how it becomes bytes.
  struct Input {
    enum class Form { AsGiven, InCharset, Encoded } form;
    ByteView argument;
  };

  // What a signing or verifying method is given.
  enum class Subject { Data, Hash };

  static Input asGiven(ByteView bytes) { return {Input::Form::AsGiven, bytes}; }
  static Input inCharset(const XString& text) { return {Input::Form::InCharset, text.bytes()}; }
  static Input decoded(const XString& text) { return {Input::Form::Encoded, text.bytes()}; }
  Bytes read(const Input& input, LogBase& log);

  Operation encrypting(bool usePrivateKey) const;
  Operation decrypting(bool usePrivateKey) const;
  Operation signingUnhashed() const { return encrypting(true); }
  Operation recovering() const;
  Operation signing(Subject subject, std::string_view hashName) const;
  // The name in which text is converted: an unknown one as given, so that the conversion fails naming it.
  std::string_view textCharset() const {
    return m_unknownCharset.empty() ? m_charset.getName() : std::string_view{m_unknownCharset};
  }

  Bytes run(const Input& input, const Operation& operation, LogBase& log);
  Bytes toBytes(std::string_view method, const Input& input, const Operation& operation);
  std::optional<XString> toEncoded(std::string_view method, const Input& input, const Operation& operation);
  std::optional<XString> toText(std::string_view method, const Input& input, const Operation& operation);
  bool toBinData(std::string_view method, const ClsBinData& from, const Operation& operation, ClsBinData& to);
  // `stored` for the one check whose result is also its success (VerifyBd); the others give an answer.
  bool verify(std::string_view method, Subject subject, const Input& input, std::string_view hashName,
              const Input& signature, bool stored = false);

  static Bytes digestOf(Subject subject, ByteView input, HashId hash, LogBase& log);

  const rsa_key& rsaKey() const { return *m_key.getRsaKey(); }
  // Fail when `OaepHash` or `OaepMgfHash` names no hash that can be used.
  std::optional<RsaEncryptionPadding> encryptionPadding(LogBase& log) const;
  std::optional<RsaSignaturePadding> signaturePadding(HashId hash, LogBase& log) const;

  // Between big-endian and the order that `LittleEndian` chooses, in either direction.
  DataBuffer reordered(ByteView block) const;
  Bytes reordered(const Bytes& block) const { return block ? Bytes{reordered(block->view())} : std::nullopt; }

  _clsEncode m_encoding;
  _qvCharset m_charset{"ansi"};
  // The name last given that no converter knows, in which no text is turned into bytes or back.
  std::string m_unknownCharset;
  XString m_oaepHash = "sha1";
  XString m_oaepMgfHash = "sha1";
  std::atomic<bool> m_littleEndian = false;
  std::atomic<bool> m_noUnpad = false;
  std::atomic<bool> m_oaepPadding = false;
  std::atomic<int> m_pssSaltLen = RsaSignaturePadding::kSaltOfHashLength;
};

}  // namespace quorvan
