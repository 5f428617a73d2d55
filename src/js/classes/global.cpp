#include "js/frame/module.h"
#include "runtime/cls_global.h"

namespace quorvan::js {

void defineGlobal(Module& module) {
  using C = ClsGlobal;
  using S = QvSettings;
  module.plainClass<C>("Global")
      .logProperties()
      .property("AnsiCodePage", &C::get_AnsiCodePage, &C::put_AnsiCodePage)
      .property("DefaultNtlmVersion", &C::get<S::defaultNtlmVersion>, &C::put<S::defaultNtlmVersion>)
      .property("DefaultUtf8", &C::get<S::defaultUtf8>, &C::put<S::defaultUtf8>)
      .property("DnsTimeToLive", &C::get<S::dnsTimeToLive>, &C::put<S::dnsTimeToLive>)
      .property("EnableDnsCaching", &C::get<S::enableDnsCaching>, &C::put<S::enableDnsCaching>)
      .property("MaxThreads", &C::get<S::maxThreads>, &C::put_MaxThreads)
      .property("PreferIpv6", &C::get<S::preferIpv6>, &C::put<S::preferIpv6>)
      .property("ThreadPoolLogPath", &S::getThreadPoolLogPath, &C::put_ThreadPoolLogPath)
      .property("UsePkcsConstructedEncoding", &C::get<S::usePkcsConstructedEncoding>,
                &C::put<S::usePkcsConstructedEncoding>)
      .property("VerboseTls", &C::get<S::verboseTls>, &C::put<S::verboseTls>)
      .status("DnsClearCache", &C::DnsClearCache)
      .status("FinalizeThreadPool", &C::FinalizeThreadPool)
      .status("ThreadPoolLogLine", &C::ThreadPoolLogLine, {"text"});
}

}  // namespace quorvan::js
