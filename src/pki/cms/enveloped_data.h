#pragma once

#include "pki/asn1/algorithm_identifier.h"
#include "pki/cms/cert_identifier.h"
#include "pki/cms/content_frame.h"

namespace quorvan {

// A recipient to whom the content key travels under its public key.
struct RecipientInfo {
  CertIdentifier rid;
  AlgorithmIdentifier keyEncryptionAlg;
  DataBuffer encryptedKey;
};

// A loaded EnvelopedData (RFC 5652, 6), without its recipients of other kinds. It borrows the bytes of the
// message. The cipher is reported under "pkcs7.decrypt" in the log's last JSON data.
class Pkcs7_EnvelopedData {
public:
  struct Opened {
    DataBuffer content;
    Ref<Certificate> recipient;
  };

  static std::optional<Pkcs7_EnvelopedData> read(AsnReader& in, LogBase& log);

  const std::vector<RecipientInfo>& recipientInfos() const { return m_recipientInfos; }

  // As the first recipient whose private key the repository or the stores have.
  std::optional<Opened> unEnvelopeEncrypted(SystemCerts& repository, LogBase& log) const;

  // As the recipient that names `cert`, or failing that as the last one.
  std::optional<Opened> unEnvelope2(const Ref<Certificate>& cert, const _qvPublicKey& key,
                                    LogBase& log) const;

private:
  bool readEncryptedContentInfo(AsnReader in, LogBase& log);
  // How the recipient was found, which the log names: 1 through the repository, 3 as the caller's.
  enum class Route { Repository = 1, Caller = 3 };
  std::optional<Opened> open(const RecipientInfo& recipient, const Ref<Certificate>& cert,
                             const _qvPublicKey& key, Route route, LogBase& log) const;
  std::optional<DataBuffer> symmetricDecrypt(std::optional<DataBuffer> contentKey, LogBase& log) const;

  std::vector<RecipientInfo> m_recipientInfos;
  AlgorithmIdentifier m_contentEncAlg;
  ContentOctets m_encryptedContent;
};

}  // namespace quorvan
