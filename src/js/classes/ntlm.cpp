#include "auth/cls_ntlm.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineNtlm(Module& module) {
  using C = ClsNtlm;
  using E = NtlmEngine;
  using S = ntlm::ServerNames;
  module.plainClass<C>("Ntlm")
      .logProperties()
      .property("ClientChallenge", &C::get_ClientChallenge, &C::put_ClientChallenge)
      .property("DnsComputerName", &C::getServerName<&S::dnsComputer>, &C::putServerName<&S::dnsComputer>)
      .property("DnsDomainName", &C::getServerName<&S::dnsDomain>, &C::putServerName<&S::dnsDomain>)
      .property("Domain", &C::getName<&E::domain>, &C::putName<&E::domain>)
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .property("Flags", &C::get_Flags, &C::put_Flags)
      .property("NetBiosComputerName", &C::getServerName<&S::netBiosComputer>,
                &C::putServerName<&S::netBiosComputer>)
      .property("NetBiosDomainName", &C::getServerName<&S::netBiosDomain>,
                &C::putServerName<&S::netBiosDomain>)
      .property("NtlmVersion", &C::get_NtlmVersion, &C::put_NtlmVersion)
      .property("OemCodePage", &C::get_OemCodePage, &C::put_OemCodePage)
      .property("Password", &C::get_Password, &C::put_Password)
      .property("ServerChallenge", &C::get_ServerChallenge, &C::put_ServerChallenge)
      .property("TargetName", &C::getName<&E::targetName>, &C::putName<&E::targetName>)
      .property("UserName", &C::getName<&E::userName>, &C::putName<&E::userName>)
      .property("Workstation", &C::getName<&E::workstation>, &C::putName<&E::workstation>)
      .test("CompareType3", &C::CompareType3, {"msg1", "msg2"})
      .text("GenType1", &C::GenType1)
      .text("GenType2", &C::GenType2, {"type1Msg"})
      .text("GenType3", &C::GenType3, {"type2Msg"})
      .status("LoadType3", &C::LoadType3, {"type3Msg"})
      .text("ParseType1", &C::ParseType1, {"type1Msg"})
      .text("ParseType2", &C::ParseType2, {"type2Msg"})
      .text("ParseType3", &C::ParseType3, {"type3Msg"})
      .status("SetFlag", &C::SetFlag, {"flagLetter", "onOrOff"});
}

}  // namespace quorvan::js
