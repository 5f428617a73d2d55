#pragma once

#include "auth/ntlm_messages.h"

// A message as an XML document, for people and scripts to read.
namespace quorvan::ntlm {

std::string toXml(const Type1& message);
std::string toXml(const Type2& message);
std::string toXml(const Type3& message);

}  // namespace quorvan::ntlm
