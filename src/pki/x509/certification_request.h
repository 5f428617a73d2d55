#pragma once

#include "pki/keys/public_key.h"
#include "pki/x509/distinguished_name.h"
#include "pki/x509/extensions.h"

namespace quorvan {

// A PKCS#10 certificate signing request (RFC 2986), as a plain value.
class CertificationRequest {
public:
  struct SigningOptions {
    HashId hash = HashId::Sha256;
    bool usePss = false;
    HashId mgfHash = HashId::Sha256;
  };

  static std::optional<CertificationRequest> parse(ByteView der, LogBase& log);

  // The request as it was loaded or last signed; empty before either.
  ByteView getDer() const { return m_der; }

  const DistinguishedName& subject() const { return m_subject; }
  [[nodiscard]] bool setSubjectAttribute(std::string_view oid, AsnTag stringType, std::string_view value,
                                         LogBase& log);

  // The extensions that are asked for. The views last until the request is changed.
  std::vector<X509Extension> getExtensions() const;

  // Replaces or adds one of them, and keeps all other extensions and attributes.
  void setExtension(std::string_view oid, ByteView value);

  [[nodiscard]] bool sign(const _qvPublicKey& key, const SigningOptions& options, LogBase& log);
  std::optional<_qvPublicKey> getPublicKey(LogBase& log) const;

  // Whether the bytes that were loaded or signed verify; nothing when there are none, the request was
  // changed since, or the check could not run.
  [[nodiscard]] std::optional<bool> verifyCsr(LogBase& log) const;

private:
  DataBuffer encodeInfo(ByteView spki) const;

  DistinguishedName m_subject;
  DataBuffer m_extensions;       // The Extensions SEQUENCE of the extension request, or nothing.
  DataBuffer m_otherAttributes;  // Attribute items.
  DataBuffer m_spki;
  DataBuffer m_der;
  bool m_isChanged = false;
};

}  // namespace quorvan
