#pragma once

// Alternative names from and to the texts that `Csr` takes and gives.

#include "pki/x509/extensions.h"

namespace quorvan {

class DerWriter;
class LogBase;

// "dnsName", "ipAddress" and so on, in any case. Anything unknown is a DNS name.
GeneralName::Type generalNameTypeFromText(std::string_view name);

// A directory name is a DN text, a registered ID an OID, an other name "OID;text" or "OID;UTF8:text", and an
// address dotted IPv4. X.400 addresses have no text form.
[[nodiscard]] bool writeGeneralName(DerWriter& der, GeneralName::Type type, std::string_view text,
                                    LogBase& log);

// Empty for a name that has no text form.
std::string generalNameToText(const GeneralName& name);

}  // namespace quorvan
