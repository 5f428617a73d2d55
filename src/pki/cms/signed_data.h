#pragma once

#include "pki/cms/content_frame.h"
#include "pki/cms/signer_info.h"

namespace quorvan {

// A loaded SignedData (RFC 5652, 5). It borrows the bytes of the message.
struct Pkcs7_SignedData {
  std::vector<AlgorithmIdentifier> digestAlgorithms;
  std::string contentType;
  ContentOctets content;  // Empty for a detached signature.
  CertList certificates;
  std::vector<SignerInfo> signerInfos;

  static std::optional<Pkcs7_SignedData> read(AsnReader& in, LogBase& log);
};

}  // namespace quorvan
