/*
 * Registers the JavaScript class AuthGoogle, which trades a JWT signed with a service account's
 * key for an access token. A script supplies a key through JsonKey or SetP12, sets the scope, then
 * calls ObtainAccessToken with a connected `Socket`; the result is read from AccessToken, Valid
 * and NumSecondsRemaining.
 */
#include "js/frame/module.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_auth_google.h"
#include "pki/keystores/cls_pfx.h"

namespace quorvan::js {

// When both keys are given, JsonKey wins and the P12 store is not used. To go back to the P12 key,
// JsonKey has to be emptied.
void defineAuthGoogle(Module& module) {
  using C = ClsAuthGoogle;
  // A P12 store goes with EmailAddress, which stands in when no JSON key names the account. Iat is
  // for a fixed clock: leaving a past value in it dates later requests wrongly, and 0 returns to
  // the present time. JsonKey is the one property here whose name is wrapped in `noNul`.
  module.eventClass<C>("AuthGoogle")
      .talksToServer()
      .doc(
          "An access token for a Google service account, got with a JWT that its key signs (RS256), for a "
          "`Rest` object's bearer token.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .loadTaskCaller()
      .property(noNul("JsonKey"), &C::get_JsonKey, &C::put_JsonKey)
      .doc("The service account's key file, in JSON; used in place of a P12 key store when set.")
      .status("SetP12", &C::SetP12, {"pfx"})
      .doc("Signs with the first private key of `pfx`. True.")
      .object("GetP12", &C::GetP12)
      .doc("The key store that `SetP12` gave; null without one.")
      .property("EmailAddress", &C::get_EmailAddress, &C::put_EmailAddress)
      .doc("The service account's address, when the JSON key names none.")
      .property("SubEmailAddress", &C::get_SubEmailAddress, &C::put_SubEmailAddress)
      .doc("A user to act for, as the \"sub\" claim; none when empty.")
      .property("Scope", &C::get_Scope, &C::put_Scope)
      .doc("The scopes asked for, separated by blanks.")
      .property("ExpireNumSeconds", &C::get_ExpireNumSeconds, &C::put_ExpireNumSeconds)
      .doc("The lifetime asked for, from 1 to 3600 seconds; 3600 by default.")
      .property("Iat", &C::get_Iat, &C::put_Iat)
      .doc("A fixed issued-at time in seconds since 1970; 0, the default, for the present.")
      .property("AccessToken", &C::get_AccessToken, &C::put_AccessToken)
      .doc("The token.")
      .property("Valid", &C::get_Valid)
      .doc("Whether the last `ObtainAccessToken` got a token.")
      .property("NumSecondsRemaining", &C::get_NumSecondsRemaining)
      .doc("Seconds until the token expires; 0 without one.")
      .status("ObtainAccessToken", &C::ObtainAccessToken, {"connection"}, withAsync)
      .doc(
          "Asks the token endpoint over `connection`, a `Socket` connected with TLS to www.googleapis.com. "
          "False when the key, the address or the scope is missing, or no token came. "
          "An answer that is not UTF-8 JSON text, holds a control character that is not escaped, or is cut "
          "short is no token, and the log names the reason and the offset.");
}

}  // namespace quorvan::js
