/*
 * Binds `ClsOAuth1` to the script class "OAuth1", a signer that keeps the request, the credentials
 * and the results in one object. The script fills in the request and secrets, makes or sets
 * `Nonce` and `Timestamp`, and calls `Generate`, which builds the normalized parameters, then the
 * base string, then the signature and the header. The results are read afterwards through
 * properties without setters. A change to an input needs another `Generate` before the results
 * match it.
 */
#include "auth/cls_oauth1.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"

namespace quorvan::js {

// `SetRsaKey` takes a key object, hence the private key header. `failureReleases` applies to the
// `SetRsaKey` entry just before it and must stay next to it: after a refused argument `dropRsaKey`
// leaves no key, so a later `Generate` with an RSA method fails instead of signing with the key
// set earlier. `Generate` doesn't fill in an empty nonce or timestamp; it leaves them out, so
// `GenNonce` and `GenTimestamp` come first, again for each new request.
void defineOAuth1(Module& module) {
  using C = ClsOAuth1;
  // For a request to /r?x=1, `OauthUrl` ends at /r and x goes in through `AddParam`; a second
  // `AddParam` for x replaces the first. Values are encoded twice on the way to the signature: "a
  // b" is "a%20b" in `QueryString` and "a%2520b" in `BaseString`. Secrets "a&b" and "c" give the
  // `HmacKey` "a%26b&c", and an empty token secret still leaves the "&" at the end. `GenNonce`
  // with 16 gives 32 hex characters. Test the result of `Generate`, since `BaseString` can be set
  // although signing failed.
  module.plainClass<C>("OAuth1")
      .talksToServer()
      .doc(
          "Signs one OAuth 1.0a request (RFC 5849) that the script sends itself: set the request and the "
          "credentials, call `Generate`, and send `AuthorizationHeader` or `GeneratedUrl`. A protocol "
          "parameter left empty is left out.")
      .logProperties()
      .uncommonOptions()
      .topic("The request")
      .property("OauthMethod", &C::get_OauthMethod, &C::put_OauthMethod)
      .doc("The HTTP method, signed as given; \"GET\" by default.")
      .property("OauthUrl", &C::get_OauthUrl, &C::put_OauthUrl)
      .doc(
          "The URL, signed as given, so it should be the base string URI: the scheme, host and path, "
          "without the query. Blanks and a byte-order mark around it are not signed, and one that holds CR, "
          "LF or NUL fails `Generate`.")
      .status("AddParam", &C::AddParam, {"name", "value"})
      .doc(
          "Sets the query or form parameter `name` to `value`, not yet encoded, in place of any value it "
          "had. Always true.")
      .status("RemoveParam", &C::RemoveParam, {"name"})
      .doc("Removes the parameter `name`; false when there is none.")
      .topic("Credentials")
      .property("ConsumerKey", &C::get_ConsumerKey, &C::put_ConsumerKey)
      .doc("The client's key, sent as \"oauth_consumer_key\".")
      .property("ConsumerSecret", &C::get_ConsumerSecret, &C::put_ConsumerSecret)
      .doc("The client's secret, the first half of the HMAC key.")
      .property("Token", &C::get_Token, &C::put_Token)
      .doc("The token, sent as \"oauth_token\"; empty before one is granted.")
      .property("TokenSecret", &C::get_TokenSecret, &C::put_TokenSecret)
      .doc("The token's secret, the second half of the HMAC key.")
      .status("SetRsaKey", &C::SetRsaKey, {"privKey"})
      .failureReleases(&C::dropRsaKey)
      .doc(
          "Sets the RSA private key of the RSA signature methods; false, with no key left, when `privKey` "
          "holds no key or is of another class.")
      .topic("Signing")
      .property("SignatureMethod", &C::get_SignatureMethod, &C::put_SignatureMethod)
      .doc(
          "\"HMAC-SHA1\" (the default), \"HMAC-SHA256\", \"RSA-SHA1\", \"RSA-SHA256\" or \"RSA-SHA2\" (the "
          "same as RSA-SHA256); `Generate` fails for any other.")
      .property("OauthVersion", &C::get_OauthVersion, &C::put_OauthVersion)
      .doc("The \"oauth_version\"; \"1.0\" by default, and left out when empty.")
      .property("Nonce", &C::get_Nonce, &C::put_Nonce)
      .doc("The \"oauth_nonce\"; empty until set or made by `GenNonce`.")
      .status("GenNonce", &C::GenNonce, {"numBytes"})
      .doc("Sets `Nonce` to `numBytes` random bytes, at most 2048, in hex; false for a count below 1.")
      .property("Timestamp", &C::get_Timestamp, &C::put_Timestamp)
      .doc("The \"oauth_timestamp\" in seconds since 1970; empty until set or made by `GenTimestamp`.")
      .status("GenTimestamp", &C::GenTimestamp)
      .doc("Sets `Timestamp` to the current time. Always true.")
      .property("Realm", &C::get_Realm, &C::put_Realm)
      .doc("The realm; it is signed and sent only when `UncommonOptions` holds \"INCLUDE_REALM\".")
      .status("Generate", &C::Generate)
      .doc(
          "Signs the request and fills in the results; false for an unknown `SignatureMethod`, or an RSA "
          "method without a key. Only `QueryString` and `BaseString` are set after a failure.")
      .topic("Results")
      .property("AuthorizationHeader", &C::get_AuthorizationHeader)
      .doc(
          "The value of the Authorization header without its scheme: prefix \"OAuth \" to send it. It "
          "holds the \"oauth_...\" parameters and the signature.")
      .property("GeneratedUrl", &C::get_GeneratedUrl)
      .doc("`OauthUrl` with every parameter in its query, without the signature.")
      .property("QueryString", &C::get_QueryString)
      .doc("The normalized parameters that were signed, encoded and sorted, joined by \"&\".")
      .property("BaseString", &C::get_BaseString)
      .doc("The signature base string that was signed.")
      .property("Signature", &C::get_Signature)
      .doc("The signature in base64.")
      .property("EncodedSignature", &C::get_EncodedSignature)
      .doc("The signature in base64, percent-encoded as it goes into the header.")
      .property("HmacKey", &C::get_HmacKey)
      .doc("The HMAC key that was used, the encoded secrets joined by \"&\"; empty with the RSA methods.");
}

}  // namespace quorvan::js
