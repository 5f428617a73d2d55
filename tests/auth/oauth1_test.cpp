// What the HTTP and REST clients use, and a script cannot reach.

#include "auth/cls_oauth1.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// RFC 5849, section 1.2.
TEST(OAuth1, SendsTheCallbackUntilThereIsAVerifier) {
  // One parameter object serves both requests, so the callback is still set when the second is
  // signed. That signature matches the RFC's only if the callback is left out once a verifier is
  // present.
  LogNull log;
  OAuth1Params oauth;
  oauth.httpMethod = "POST";
  oauth.signatureMethod = "HMAC-SHA1";
  oauth.consumerKey = "dpf43f3p2l4k3l03";
  oauth.consumerSecret = "kd24iq12o263ja94";
  oauth.callback = "http://printer.example.com/ready";

  oauth.url = "https://photos.example.net/initiate";
  // The timestamp and the nonce are part of the signed text, so they must be the RFC's own.
  oauth.timestamp = "137131200";
  oauth.nonce = "wIjqoS";
  ASSERT_TRUE(oauth.oauth1_generate(log));
  EXPECT_EQ(oauth.result.signature.view(), "74KNZJeDHnMBp0EMJ9ZHt/XKycU=");

  oauth.url = "https://photos.example.net/token";
  oauth.timestamp = "137131201";
  oauth.nonce = "walatlh";
  oauth.token = "hh8y41x9cueuliin";
  // Joins the consumer secret in the HMAC key; in the first request that half of the key is empty.
  oauth.tokenSecret = "hdro6908p8h5va26";
  oauth.verifier = "hfdp7dh39dks9884";
  ASSERT_TRUE(oauth.oauth1_generate(log));
  EXPECT_EQ(oauth.result.signature.view(), "gKgrFCywp7rO0OXSjdot/IHF7IU=");
}

TEST(OAuth1, SortsRepeatedNamesByValue) {
  LogNull log;
  OAuth1Params oauth;
  oauth.signatureMethod = "HMAC-SHA1";
  // The values of a3 are given out of order: "2 q" must come before "a". The parameters left
  // empty, such as the nonce and the consumer key, do not appear in the result.
  oauth.params = {{"a3", "a"}, {"a", "z"}, {"a3", "2 q"}};
  ASSERT_TRUE(oauth.oauth1_generate(log));
  EXPECT_EQ(oauth.result.normalizedParams.view(), "a=z&a3=2%20q&a3=a&oauth_signature_method=HMAC-SHA1");
}

TEST(OAuth1, ARegeneratedNonceKeepsItsLength) {
  LogNull log;
  const auto oauth = makeRef<ClsOAuth1>();
  ASSERT_TRUE(oauth->regenerateNonce(log));
  EXPECT_EQ(oauth->get_Nonce().getSizeUtf8(), 64u);

  // These are 17 characters, and 16 come back: an odd length loses one.
  oauth->put_Nonce("seventeen letters");
  ASSERT_TRUE(oauth->regenerateNonce(log));
  EXPECT_EQ(oauth->get_Nonce().getSizeUtf8(), 16u);
}

}  // namespace
}  // namespace quorvan::test
