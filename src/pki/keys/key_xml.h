#pragma once

#include <string>

#include "crypto/pubkey/ecc_key.h"

namespace quorvan {

// The ECKeyValue element of XML Signature 1.1. `_qvPublicKey::loadAnyXml` reads it.
std::string toEccPublicKeyXmlDSig(const _qvEccKey& key);

}  // namespace quorvan
