/*
 * Declares a key object meant to hold only public material: the constructor strips the key it is
 * given, and loads that can meet a private key strip theirs through `keepPublicPart`.
 */
#pragma once

#include "pki/keys/cls_key.h"

namespace quorvan {

class ClsBinData;

// `PublicKey`: one public key in any of its forms. Of a private key it keeps only the public part.
class ClsPublicKey final : public ClsKey {
public:
  explicit ClsPublicKey(const _qvPublicKey& key = {}) : ClsKey{key.publicPart()} {}

  // Rounds the bit length up to whole bytes: 521 bits give (521 + 7) / 8 * 8 = 528, while 2048
  // stays 2048 and 0 stays 0.
  int get_KeySize() const { return (bitLength() + 7) / 8 * 8; }
  XString get_KeyType() const { return keyTypeProperty(); }

  bool LoadBase64(const XString& text) { return loadAny("LoadBase64", KeyContent::Text, text.bytes()); }
  bool LoadBd(const ClsBinData& data);
  bool LoadEcdsa(const XString& curveName, const XString& xHex, const XString& yHex);
  bool LoadEd25519(const XString& hex);
  bool LoadFromBinary(ByteView der);
  bool LoadFromFile(const XString& path);
  // Takes the same path as `LoadBase64`; only the method name given to the frame differs.
  bool LoadFromString(const XString& text) {
    return loadAny("LoadFromString", KeyContent::Text, text.bytes());
  }

  std::optional<DataBuffer> GetDer(bool preferPkcs1);
  std::optional<XString> GetEncoded(bool preferPkcs1, const XString& encoding);
  std::optional<XString> GetJwk();
  std::optional<XString> GetJwkThumbprint(const XString& hashAlg) { return jwkThumbprint(hashAlg); }
  std::optional<XString> GetPem(bool preferPkcs1);
  std::optional<XString> GetXml();

  bool SaveDerFile(bool preferPkcs1, const XString& path);
  bool SavePemFile(bool preferPkcs1, const XString& path);
  bool SaveXmlFile(const XString& path);

private:
  bool loadAny(std::string_view method, KeyContent content, ByteView bytes);
  bool keepPublicPart(bool isLoaded);
};

}  // namespace quorvan
