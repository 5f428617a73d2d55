/*
 * Checks which proxy a client ends up with when the settings store, the client's own setting and
 * the protocol each have a say. XDG_CONFIG_HOME points the store to a temporary folder for the
 * length of the test, so the user's settings are not touched.
 */
#include <cstdlib>
#include <string>

#include "net/socket/proxy_settings.h"
#include "runtime/registry.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// The proxy of the settings store applies to a client that has none of its own and asks for it.
TEST(SystemProxy, ComesFromTheSettingsStoreForEachProtocol) {
  TempFolder folder;
  TestLog log;
  const char* const home = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since setenv may invalidate the pointer that getenv gave.
  const std::string formerHome = home ? home : "";
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  auto key = RegistryKey::openOrCreatePath(
      RegistryKey::Root::CurrentUser, "Software/Microsoft/Windows/CurrentVersion/Internet Settings", log);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->setStringValue("ProxyServer", "http=127.0.0.1:3128;https=127.0.0.2:8443", log));
  ASSERT_TRUE(key->setStringValue("ProxyEnable", "1", log));

  // Builds a new client per call, so each result reflects the key as it stands then.
  const auto effective = [&](bool useIeProxy, bool forTls, std::string_view own = {}) {
    _clsHttpProxyClient proxy{.useIeProxy = useIeProxy};
    if (!own.empty()) proxy.setHttpProxyHostPort(own);
    return proxy.getEffectiveHttpProxy(forTls, log).toText();
  };
  EXPECT_EQ(effective(true, false), "127.0.0.1:3128");
  EXPECT_EQ(effective(true, true), "127.0.0.2:8443");
  // An empty host with port 80 is how "no proxy" prints.
  EXPECT_EQ(effective(false, true), ":80");
  EXPECT_EQ(effective(true, true, "127.0.0.3:9000"), "127.0.0.3:9000");

  // An entry without a protocol serves TLS too, and a missing port becomes 80.
  ASSERT_TRUE(key->setStringValue("ProxyServer", "127.0.0.4", log));
  EXPECT_EQ(effective(true, true), "127.0.0.4:80");

  ASSERT_TRUE(key->setStringValue("ProxyEnable", "0", log));
  EXPECT_EQ(effective(true, false), ":80");
  home ? setenv("XDG_CONFIG_HOME", formerHome.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvan::test
