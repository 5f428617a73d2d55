/*
 * Publishes the process-wide settings to JavaScript as the class `Global`, through one chained
 * declaration on the module it is given. The chain hands over pointers to getters, setters and
 * methods, so declaring a property reads or changes no setting. Simple values pass through the
 * `get` and `put` templates of `ClsGlobal`, each bound to a member of `QvSettings`, which is why
 * separate `Global` objects agree. Members that act on the thread pool or the DNS cache have
 * functions of their own.
 */
#include "js/frame/module.h"
#include "runtime/cls_global.h"

namespace quorvan::js {

// The setting is a template argument, so `get` and `put` for one property must name the same
// member of `S`. A mixed pair, such as reading `preferIpv6` and writing `verboseTls`, could still
// compile, and the property would then not read back what was set. `MaxThreads` pairs the template
// getter with its own setter, because a new value is held to a range and may start threads at
// once.
void defineGlobal(Module& module) {
  using C = ClsGlobal;
  using S = QvSettings;
  // Order matters in this chain: a `doc` belongs to the entry just before it, and a `topic` heads
  // the entries that follow. Two numbers need care: a `DnsTimeToLive` of 60000 keeps an address
  // for one minute, while 0 keeps it for ever, so 0 is no way to turn caching off. A
  // `DefaultNtlmVersion` of 7 reads back as 7 and acts as NTLMv2.
  module.plainClass<C>("Global")
      .doc(
          "The settings of the whole process, for every thread and worker thread. All `Global` objects show "
          "the same values, and a change counts for the calls that start after it.")
      .logProperties()
      .topic("Threads")
      .property("MaxThreads", &C::get<S::maxThreads>, &C::put_MaxThreads)
      .doc(
          "The most threads that the pool which runs tasks may start; 100 by default, kept between 1 and "
          "500. Tasks beyond it wait their turn; a higher value starts threads for those that wait at once. "
          "A lower value ends no thread that is there.")
      .status("FinalizeThreadPool", &C::FinalizeThreadPool)
      .doc(
          "Ends the pool: tasks that wait for a thread come back without running, running ones are asked to "
          "abort, and the call waits up to 30 seconds for them to end. The next task starts the pool anew.")
      .property("ThreadPoolLogPath", &S::getThreadPoolLogPath, &C::put_ThreadPoolLogPath)
      .doc(
          "The file to which the pool appends a line on each thread and task it handles; empty, the default, "
          "for none.")
      .status("ThreadPoolLogLine", &C::ThreadPoolLogLine, {"text"})
      .doc("Appends `text` to the pool's log; false when `ThreadPoolLogPath` is empty.")
      .topic("Names and connections")
      .property("EnableDnsCaching", &C::get<S::enableDnsCaching>, &C::put<S::enableDnsCaching>)
      .doc(
          "When true, the addresses of names that have been resolved are kept and used again; false by "
          "default.")
      .property("DnsTimeToLive", &C::get<S::dnsTimeToLive>, &C::put<S::dnsTimeToLive>)
      .doc("Milliseconds for which the DNS cache keeps an address; 0, the default, keeps it for ever.")
      .status("DnsClearCache", &C::DnsClearCache)
      .doc("Forgets every address in the DNS cache; always true.")
      .property("PreferIpv6", &C::get<S::preferIpv6>, &C::put<S::preferIpv6>)
      .doc(
          "The `PreferIpv6` that new objects start with, which decides whether a name with both kinds of "
          "address is reached over IPv6; false by default.")
      .property("VerboseTls", &C::get<S::verboseTls>, &C::put<S::verboseTls>)
      .doc("When true, TLS connections and certificate checks log each step in detail; false by default.")
      .property("DefaultNtlmVersion", &C::get<S::defaultNtlmVersion>, &C::put<S::defaultNtlmVersion>)
      .doc(
          "The NTLM version that new logins use: 1 for NTLMv1, which is weak; any other number, 2 by "
          "default, "
          "for NTLMv2. The number is kept as written.")
      .topic("Formats and text")
      .property("UsePkcsConstructedEncoding", &C::get<S::usePkcsConstructedEncoding>,
                &C::put<S::usePkcsConstructedEncoding>)
      .doc(
          "When true, CMS messages and PFX files that are written hold their content as a constructed "
          "OCTET STRING in pieces, as some older readers want; false by default.")
      .property("AnsiCodePage", &C::get_AnsiCodePage, &C::put_AnsiCodePage)
      .doc("The code page that ANSI means: always 1252, and setting it changes nothing.")
      .property("DefaultUtf8", &C::get<S::defaultUtf8>, &C::put<S::defaultUtf8>)
      .doc(
          "Whether the C++ string objects of programs that link the library read narrow text as UTF-8 "
          "rather than ANSI; false by default. A script's strings are Unicode, so for them it changes "
          "nothing.");
}

}  // namespace quorvan::js
