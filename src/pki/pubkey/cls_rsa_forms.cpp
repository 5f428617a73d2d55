// The bytes, string, ENC and Bd forms of each operation.

#include "basics/cls_bin_data.h"
#include "pki/pubkey/cls_rsa.h"

namespace quorvan {

bool ClsRsa::EncryptBd(ClsBinData& bd, bool usePrivateKey) {
  return toBinData("EncryptBd", bd, encrypting(usePrivateKey), bd);
}

std::optional<DataBuffer> ClsRsa::EncryptBytes(ByteView data, bool usePrivateKey) {
  return toBytes("EncryptBytes", asGiven(data), encrypting(usePrivateKey));
}

std::optional<XString> ClsRsa::EncryptBytesENC(ByteView data, bool usePrivateKey) {
  return toEncoded("EncryptBytesENC", asGiven(data), encrypting(usePrivateKey));
}

std::optional<DataBuffer> ClsRsa::EncryptString(const XString& text, bool usePrivateKey) {
  return toBytes("EncryptString", inCharset(text), encrypting(usePrivateKey));
}

std::optional<XString> ClsRsa::EncryptStringENC(const XString& text, bool usePrivateKey) {
  return toEncoded("EncryptStringENC", inCharset(text), encrypting(usePrivateKey));
}

bool ClsRsa::DecryptBd(ClsBinData& bd, bool usePrivateKey) {
  return toBinData("DecryptBd", bd, decrypting(usePrivateKey), bd);
}

std::optional<DataBuffer> ClsRsa::DecryptBytes(ByteView data, bool usePrivateKey) {
  return toBytes("DecryptBytes", asGiven(data), decrypting(usePrivateKey));
}

std::optional<DataBuffer> ClsRsa::DecryptBytesENC(const XString& encodedData, bool usePrivateKey) {
  return toBytes("DecryptBytesENC", decoded(encodedData), decrypting(usePrivateKey));
}

std::optional<XString> ClsRsa::DecryptString(ByteView data, bool usePrivateKey) {
  return toText("DecryptString", asGiven(data), decrypting(usePrivateKey));
}

std::optional<XString> ClsRsa::DecryptStringENC(const XString& encodedData, bool usePrivateKey) {
  return toText("DecryptStringENC", decoded(encodedData), decrypting(usePrivateKey));
}

bool ClsRsa::OpenSslSignBd(ClsBinData& bd) {
  return toBinData("OpenSslSignBd", bd, signingUnhashed(), bd);
}

std::optional<DataBuffer> ClsRsa::OpenSslSignBytes(ByteView data) {
  return toBytes("OpenSslSignBytes", asGiven(data), signingUnhashed());
}

std::optional<XString> ClsRsa::OpenSslSignBytesENC(ByteView data) {
  return toEncoded("OpenSslSignBytesENC", asGiven(data), signingUnhashed());
}

std::optional<DataBuffer> ClsRsa::OpenSslSignString(const XString& text) {
  return toBytes("OpenSslSignString", inCharset(text), signingUnhashed());
}

std::optional<XString> ClsRsa::OpenSslSignStringENC(const XString& text) {
  return toEncoded("OpenSslSignStringENC", inCharset(text), signingUnhashed());
}

bool ClsRsa::OpenSslVerifyBd(ClsBinData& bd) {
  return toBinData("OpenSslVerifyBd", bd, recovering(), bd);
}

std::optional<DataBuffer> ClsRsa::OpenSslVerifyBytes(ByteView signature) {
  return toBytes("OpenSslVerifyBytes", asGiven(signature), recovering());
}

std::optional<DataBuffer> ClsRsa::OpenSslVerifyBytesENC(const XString& encodedSig) {
  return toBytes("OpenSslVerifyBytesENC", decoded(encodedSig), recovering());
}

std::optional<XString> ClsRsa::OpenSslVerifyString(ByteView signature) {
  return toText("OpenSslVerifyString", asGiven(signature), recovering());
}

std::optional<XString> ClsRsa::OpenSslVerifyStringENC(const XString& encodedSig) {
  return toText("OpenSslVerifyStringENC", decoded(encodedSig), recovering());
}

bool ClsRsa::SignBd(const ClsBinData& bdData, const XString& hashAlgorithm, ClsBinData& bdSig) {
  return toBinData("SignBd", bdData, signing(Subject::Data, hashAlgorithm), bdSig);
}

std::optional<DataBuffer> ClsRsa::SignBytes(ByteView data, const XString& hashAlgorithm) {
  return toBytes("SignBytes", asGiven(data), signing(Subject::Data, hashAlgorithm));
}

std::optional<XString> ClsRsa::SignBytesENC(ByteView data, const XString& hashAlgorithm) {
  return toEncoded("SignBytesENC", asGiven(data), signing(Subject::Data, hashAlgorithm));
}

std::optional<DataBuffer> ClsRsa::SignString(const XString& text, const XString& hashAlgorithm) {
  return toBytes("SignString", inCharset(text), signing(Subject::Data, hashAlgorithm));
}

std::optional<XString> ClsRsa::SignStringENC(const XString& text, const XString& hashAlgorithm) {
  return toEncoded("SignStringENC", inCharset(text), signing(Subject::Data, hashAlgorithm));
}

std::optional<DataBuffer> ClsRsa::SignHash(ByteView hash, const XString& hashAlgorithm) {
  return toBytes("SignHash", asGiven(hash), signing(Subject::Hash, hashAlgorithm));
}

std::optional<XString> ClsRsa::SignHashENC(const XString& encodedHash, const XString& hashAlgorithm) {
  return toEncoded("SignHashENC", decoded(encodedHash), signing(Subject::Hash, hashAlgorithm));
}

bool ClsRsa::VerifyBd(const ClsBinData& bdData, const XString& hashAlgorithm, const ClsBinData& bdSig) {
  return verify("VerifyBd", Subject::Data, asGiven(bdData.data()), hashAlgorithm, asGiven(bdSig.data()),
                true);
}

bool ClsRsa::VerifyBytes(ByteView data, const XString& hashAlgorithm, ByteView signature) {
  return verify("VerifyBytes", Subject::Data, asGiven(data), hashAlgorithm, asGiven(signature));
}

bool ClsRsa::VerifyBytesENC(ByteView data, const XString& hashAlgorithm, const XString& encodedSig) {
  return verify("VerifyBytesENC", Subject::Data, asGiven(data), hashAlgorithm, decoded(encodedSig));
}

bool ClsRsa::VerifyString(const XString& text, const XString& hashAlgorithm, ByteView signature) {
  return verify("VerifyString", Subject::Data, inCharset(text), hashAlgorithm, asGiven(signature));
}

bool ClsRsa::VerifyStringENC(const XString& text, const XString& hashAlgorithm, const XString& encodedSig) {
  return verify("VerifyStringENC", Subject::Data, inCharset(text), hashAlgorithm, decoded(encodedSig));
}

bool ClsRsa::VerifyHash(ByteView hash, const XString& hashAlgorithm, ByteView signature) {
  return verify("VerifyHash", Subject::Hash, asGiven(hash), hashAlgorithm, asGiven(signature));
}

bool ClsRsa::VerifyHashENC(const XString& encodedHash, const XString& hashAlgorithm,
                           const XString& encodedSig) {
  return verify("VerifyHashENC", Subject::Hash, decoded(encodedHash), hashAlgorithm, decoded(encodedSig));
}

}  // namespace quorvan
