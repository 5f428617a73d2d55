#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/pubkey/cls_rsa.h"
#include "pki/x509/cls_cert.h"

namespace quorvan::js {

void defineRsa(Module& module) {
  using C = ClsRsa;
  module.plainClass<C>("Rsa")
      .logProperties()
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .property("LittleEndian", &C::get_LittleEndian, &C::put_LittleEndian)
      .property("NoUnpad", &C::get_NoUnpad, &C::put_NoUnpad)
      .property("NumBits", &C::get_NumBits)
      .property("OaepHash", &C::get_OaepHash, &C::put_OaepHash)
      .property("OaepMgfHash", &C::get_OaepMgfHash, &C::put_OaepMgfHash)
      .property("OaepPadding", &C::get_OaepPadding, &C::put_OaepPadding)
      .property("PssSaltLen", &C::get_PssSaltLen, &C::put_PssSaltLen)
      .status("DecryptBd", &C::DecryptBd, {"bd", "usePrivateKey"})
      .bytes("DecryptBytes", &C::DecryptBytes, {"data", "usePrivateKey"})
      .bytes("DecryptBytesENC", &C::DecryptBytesENC, {"encodedData", "usePrivateKey"})
      .text("DecryptString", &C::DecryptString, {"data", "usePrivateKey"})
      .text("DecryptStringENC", &C::DecryptStringENC, {"encodedData", "usePrivateKey"})
      .status("EncryptBd", &C::EncryptBd, {"bd", "usePrivateKey"})
      .bytes("EncryptBytes", &C::EncryptBytes, {"data", "usePrivateKey"})
      .text("EncryptBytesENC", &C::EncryptBytesENC, {"data", "usePrivateKey"})
      .bytes("EncryptString", &C::EncryptString, {"text", "usePrivateKey"})
      .text("EncryptStringENC", &C::EncryptStringENC, {"text", "usePrivateKey"})
      .text("ExportPrivateKey", &C::ExportPrivateKey)
      .object("ExportPrivateKeyObj", &C::ExportPrivateKeyObj)
      .text("ExportPublicKey", &C::ExportPublicKey)
      .object("ExportPublicKeyObj", &C::ExportPublicKeyObj)
      .status("GenerateKey", &C::GenerateKey, {"numBits"})
      .status("ImportPrivateKey", &C::ImportPrivateKey, {"keyText"})
      .status("ImportPrivateKeyObj", &C::ImportPrivateKeyObj, {"key"})
      .status("ImportPublicKey", &C::ImportPublicKey, {"keyText"})
      .status("ImportPublicKeyObj", &C::ImportPublicKeyObj, {"key"})
      .status("OpenSslSignBd", &C::OpenSslSignBd, {"bd"})
      .bytes("OpenSslSignBytes", &C::OpenSslSignBytes, {"data"})
      .text("OpenSslSignBytesENC", &C::OpenSslSignBytesENC, {"data"})
      .bytes("OpenSslSignString", &C::OpenSslSignString, {"text"})
      .text("OpenSslSignStringENC", &C::OpenSslSignStringENC, {"text"})
      .status("OpenSslVerifyBd", &C::OpenSslVerifyBd, {"bd"})
      .bytes("OpenSslVerifyBytes", &C::OpenSslVerifyBytes, {"signature"})
      .bytes("OpenSslVerifyBytesENC", &C::OpenSslVerifyBytesENC, {"encodedSig"})
      .text("OpenSslVerifyString", &C::OpenSslVerifyString, {"signature"})
      .text("OpenSslVerifyStringENC", &C::OpenSslVerifyStringENC, {"encodedSig"})
      .status("SetX509Cert", &C::SetX509Cert, {"cert", "usePrivateKey"})
      .test("SignBd", &C::SignBd, {"bdData", "hashAlgorithm", "bdSig"})
      .bytes("SignBytes", &C::SignBytes, {"data", "hashAlgorithm"})
      .text("SignBytesENC", &C::SignBytesENC, {"data", "hashAlgorithm"})
      .bytes("SignHash", &C::SignHash, {"hash", "hashAlgorithm"})
      .text("SignHashENC", &C::SignHashENC, {"encodedHash", "hashAlgorithm"})
      .bytes("SignString", &C::SignString, {"text", "hashAlgorithm"})
      .text("SignStringENC", &C::SignStringENC, {"text", "hashAlgorithm"})
      .text("SnkToXml", &C::SnkToXml, {"snkPath"})
      .status("VerifyBd", &C::VerifyBd, {"bdData", "hashAlgorithm", "bdSig"})
      .test("VerifyBytes", &C::VerifyBytes, {"data", "hashAlgorithm", "signature"})
      .test("VerifyBytesENC", &C::VerifyBytesENC, {"data", "hashAlgorithm", "encodedSig"})
      .test("VerifyHash", &C::VerifyHash, {"hash", "hashAlgorithm", "signature"})
      .test("VerifyHashENC", &C::VerifyHashENC, {"encodedHash", "hashAlgorithm", "encodedSig"})
      .status("VerifyPrivateKey", &C::VerifyPrivateKey, {"keyText"})
      .test("VerifyString", &C::VerifyString, {"text", "hashAlgorithm", "signature"})
      .test("VerifyStringENC", &C::VerifyStringENC, {"text", "hashAlgorithm", "encodedSig"});
}

}  // namespace quorvan::js
