#include "auth/ntlm_xml.h"

#include "auth/ntlm_flags.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "core/numbers.h"
#include "core/xml_text.h"

namespace quorvan::ntlm {
namespace {

struct Element {
  std::string_view tag;
  std::string_view text;
};

void appendLine(std::string& xml, const Element& element) {
  xml.append("\t<").append(element.tag).append(">");
  appendXmlSpecialEscaped(xml, element.text);
  xml.append("</").append(element.tag).append(">\r\n");
}

// Scripts rely on the spelling "ntml" of the roots.
std::string document(const std::string& root, uint32_t flags, std::initializer_list<Element> elements) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<" + root + ">\r\n";
  appendLine(xml, {"flags", toLowerAscii(uintToStr(flags, 16, 8))});
  appendLine(xml, {"flagChars", flagsToLetters(flags)});
  for (const Element& element : elements) appendLine(xml, element);
  return xml + "</" + root + ">\r\n";
}

}  // namespace

std::string toXml(const Type1& message) {
  return document("ntmlType1", message.flags,
                  {{"domain", message.domain}, {"workstation", message.workstation}});
}

std::string toXml(const Type2& message) {
  const ServerNames names = decodeTargetInfo(message.targetInfo);
  return document("ntmlType2", message.flags,
                  {{"targetName", message.targetName},
                   {"netBiosComputerName", names.netBiosComputer},
                   {"netBiosDomainName", names.netBiosDomain},
                   {"dnsComputerName", names.dnsComputer},
                   {"dnsDomainName", names.dnsDomain},
                   {"serverChallenge", toHex(message.serverChallenge)},
                   {"targetInfo", toHex(message.targetInfo)}});
}

std::string toXml(const Type3& message) {
  return document("ntmlType3", message.flags,
                  {{"domain", message.domain},
                   {"username", message.userName},
                   {"workstation", message.workstation},
                   {"lmChallengeResponse", toHex(message.responses.lm)},
                   {"ntChallengeResponse", toHex(message.responses.nt)}});
}

}  // namespace quorvan::ntlm
