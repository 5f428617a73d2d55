#pragma once

// DER under a password, as key files and PKCS#12 hold it: PBES1, PBES2, the six schemes of PKCS#12 and the
// two key protectors of Java. Passwords are UTF-8 and may carry the markers of password_forms.h.

#include "pki/asn1/algorithm_identifier.h"

namespace quorvan {

// Refuses a count from outside that would keep the processor busy for minutes.
[[nodiscard]] bool checkIterationCount(uint32_t count, LogBase& log);

// Schemes to write with, each with a fresh salt and IV. The cipher and the PRF are OIDs.
std::optional<AlgorithmIdentifier> newPbeScheme(std::string_view oid, uint32_t iterations, LogBase& log);
std::optional<AlgorithmIdentifier> newPbes2Scheme(std::string_view cipherOid, std::string_view prfOid,
                                                  uint32_t iterations, LogBase& log);

// The other way round; empty for what is not supported.
std::string_view pbes2CipherName(std::string_view oid);
std::string_view pbes2PrfName(std::string_view oid);

std::optional<DataBuffer> passwordEncryptData(const AlgorithmIdentifier& parameters, ByteView plain,
                                              std::string_view password, LogBase& log);

// These schemes have no check of their own, so the plain text must be one SEQUENCE: that is how a wrong
// password shows. The result is wiped when released.
std::optional<DataBuffer> passwordDecryptData(const AlgorithmIdentifier& parameters, ByteView encrypted,
                                              std::string_view password, LogBase& log);

// The test just described. Cuts off padding that the cipher did not recognise.
[[nodiscard]] bool acceptDecryptedDer(DataBuffer& plain);

}  // namespace quorvan
