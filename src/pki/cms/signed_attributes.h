#pragma once

#include "pki/cms/signed_data_writer.h"

namespace quorvan {

// What the signed attributes of one signer can speak of. The algorithms are whole AlgorithmIdentifiers.
struct SignerFacts {
  const Certificate& cert;
  ByteView contentDigest;
  ByteView digestAlgorithm;
  ByteView signatureAlgorithm;
  const std::optional<RevocationArchive>& revocationArchive;
};

// The SET, in DER, of the attributes that `choices` (the parsed `SigningAttributes`) and the CAdES properties
// ask for. It always has the content type and the message digest, unless nothing at all is asked for: then
// there are no bytes.
std::optional<DataBuffer> createAuthenticatedAttributes(const SignerFacts& signer,
                                                        const ClsJsonObject& choices, const _clsCades& cades,
                                                        LogBase& log);

}  // namespace quorvan
