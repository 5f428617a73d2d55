#pragma once

#include "pki/keys/public_key.h"
#include "pki/x509/safe_bag_attributes.h"

// The attributes of a key or certificate: in PKCS#12, in PEM text, and by name.
namespace quorvan {

class AsnReader;
class DerWriter;

// A private key as the containers hold it.
struct UnshroudedKey2 {
  _qvPublicKey key;
  SafeBagAttributes attributes;
};

bool hasAnyAttr(const SafeBagAttributes& attributes);

// Reads the items of the SET, and describes them in the log's JSON data under `jsonPrefix`.
SafeBagAttributes getSafeBagAttributes(AsnReader set, bool ofCertificate, const std::string& jsonPrefix,
                                       LogBase& log);
void addSafeBagAttrsToAsn(const SafeBagAttributes& attributes, DerWriter& der);

// The "Bag Attributes" lines that OpenSSL puts before a PEM block.
std::string exportPemBagAttributes(const SafeBagAttributes& attributes);
SafeBagAttributes parsePemBagAttributes(std::string_view preamble, LogBase& log);

std::optional<std::string> getSafeBagAttribute(const SafeBagAttributes& attributes, std::string_view name);
[[nodiscard]] bool setSafeBagAttribute(SafeBagAttributes& attributes, std::string_view name,
                                       std::string_view value, std::string_view encoding, LogBase& log);

}  // namespace quorvan
