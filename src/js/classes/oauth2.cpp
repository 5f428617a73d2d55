/*
 * Binds `ClsOAuth2` to the script class "OAuth2", which runs a browser login and later renews its
 * tokens. The script sets the provider and client, calls `StartAuth`, opens the URL it returns and
 * waits in `Monitor`, while the redirect reaches the listener and the code is traded at the token
 * endpoint. `AuthFlowState` and `FailureInfo` tell how that ended, and the tokens land in
 * properties. `RefreshAccessToken` is a separate path: it needs the token endpoint, the client's
 * credentials and a refresh token, but no browser or listener, so tokens stored by the script can
 * be put back through their setters.
 */
#include "js/frame/module.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_oauth2.h"

namespace quorvan::js {

// `AuthFlowState` moves from 1 to 2 when the redirect brings a code, then to 3 with tokens or 5 on
// failure; a denial ends in 4, and `Cancel` turns a waiting flow into 5. `Monitor` reports that
// the flow ended, not that it succeeded: after a denial it still returns true, so a script must
// look for state 3. Each `StartAuth` replaces the state value and the PKCE verifier, so a redirect
// from an earlier URL no longer matches and gets the deny page. Settings that shape the URL or the
// listener therefore belong before `StartAuth`.
void defineOAuth2(Module& module) {
  using C = ClsOAuth2;
  // With `ListenPort` 3017 and `ListenPortRangeEnd` 3020, the listener tries 3017 up to 3020; an
  // end of 3017 or less leaves 3017 alone. `AddAuthQueryParam` shapes the browser's URL,
  // `AddTokenQueryParam` the code exchange and `SetRefreshHeader` the refresh, so a value needed
  // in two requests must be set for both. After a refused refresh, `AccessTokenResponse` holds the
  // refusal while `AccessToken` and `RefreshToken` keep their former values; the response alone
  // doesn't describe the current tokens. A `Socket` passed to `UseConnection` brings its own TLS
  // settings, which then decide the certificate checks for the token endpoint.
  module.eventClass<C>("OAuth2")
      .talksToServer()
      .doc(
          "The OAuth 2.0 authorization-code flow of a desktop application: `StartAuth` gives the URL to open "
          "in a browser, a listener on this machine takes the redirect, and the code is exchanged for "
          "tokens. The token endpoint's certificate must chain to a trusted root and name its host, unless a "
          "`Socket` given to `UseConnection` says otherwise.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .loadTaskCaller()
      .topic("The provider")
      .property("AuthorizationEndpoint", &C::get_AuthorizationEndpoint, &C::put_AuthorizationEndpoint)
      .doc(
          "The URL to which the browser goes; a query of its own stays. Blanks and a byte-order mark "
          "around it are dropped, and one that holds CR, LF or NUL fails `StartAuth`.")
      .property("TokenEndpoint", &C::get_TokenEndpoint, &C::put_TokenEndpoint)
      .doc(
          "The URL at which the code is exchanged and tokens are refreshed. Blanks and a byte-order mark "
          "around it are dropped, and one that holds CR, LF or NUL fails the exchange and the refresh.")
      .property(exact("ClientId"), &C::get_ClientId, &C::put_ClientId)
      .doc("The application's client id.")
      .property(exact("ClientSecret"), &C::get_ClientSecret, &C::put_ClientSecret)
      .doc("The application's client secret; empty for a public client. It is never logged.")
      .property("UseBasicAuth", &C::get_UseBasicAuth, &C::put_UseBasicAuth)
      .doc(
          "Whether the client id and secret go to the token endpoint as Basic credentials; false by default.")
      .property("Scope", &C::get_Scope, &C::put_Scope)
      .doc("The scope asked for, such as \"openid email\".")
      .property("ResponseType", &C::get_ResponseType, &C::put_ResponseType)
      .doc("The response_type of the authorization URL; \"code\" by default.")
      .property("ResponseMode", &C::get_ResponseMode, &C::put_ResponseMode)
      .doc("The response_mode, such as \"form_post\"; empty, the default, sends none.")
      .property("Resource", &C::get_Resource, &C::put_Resource)
      .doc("The resource parameter of the code exchange; empty sends none.")
      .property("CodeChallenge", &C::get_CodeChallenge, &C::put_CodeChallenge)
      .doc("Whether the flow uses PKCE (RFC 7636); false by default.")
      .property("CodeChallengeMethod", &C::get_CodeChallengeMethod, &C::put_CodeChallengeMethod)
      .doc("\"S256\", the default, or \"plain\".")
      .property("IncludeNonce", &C::get_IncludeNonce, &C::put_IncludeNonce)
      .doc("Whether the authorization URL carries a random nonce; false by default.")
      .property("NonceLength", &C::get_NonceLength, &C::put_NonceLength)
      .doc("Bytes of the nonce, from 1 to 512; 4 by default.")
      .status("AddAuthQueryParam", &C::AddAuthQueryParam, {"name", noNul("value")})
      .doc("Adds a parameter to the authorization URL, in place of one of that name. True.")
      .status("AddTokenQueryParam", &C::AddTokenQueryParam, {"name", noNul("value")})
      .doc("Adds a parameter to the code exchange, in place of one of that name. True.")
      .status("UseConnection", &C::UseConnection, {"connection"})
      .doc(
          "Reaches the token endpoint through the `Socket` `connection`, with its proxy and TLS settings. "
          "True.")
      .topic("The flow")
      .property("ListenPort", &C::get_ListenPort, &C::put_ListenPort)
      .doc("The port of the redirect listener; 0, the default, lets the system choose.")
      .property("ListenPortRangeEnd", &C::get_ListenPortRangeEnd, &C::put_ListenPortRangeEnd)
      .doc("With a larger value, the listener takes the first free port from `ListenPort` to this one.")
      .property("LocalHost", &C::get_LocalHost, &C::put_LocalHost)
      .doc(
          "The host of the redirect URI; \"localhost\" by default, \"none\" for no redirect URI. The "
          "listener is on the loopback address unless this is another address of this machine.")
      .property("AppCallbackUrl", &C::get_AppCallbackUrl, &C::put_AppCallbackUrl)
      .doc(
          "A redirect URI to announce in place of the listener's. Blanks and a byte-order mark around it are "
          "dropped, and one that holds CR, LF or NUL fails `StartAuth`.")
      .property(noNul("RedirectAllowHtml"), &C::get_RedirectAllowHtml, &C::put_RedirectAllowHtml)
      .doc("The page that the browser shows after the redirect brought a code.")
      .property(noNul("RedirectDenyHtml"), &C::get_RedirectDenyHtml, &C::put_RedirectDenyHtml)
      .doc("The page that the browser shows after a redirect without a code, or with another state.")
      .text("StartAuth", &C::StartAuth)
      .doc(
          "Starts the listener and returns the authorization URL, with a new state value and, with PKCE, a "
          "new verifier. A flow still waiting is cancelled first. Null when no port can be bound.")
      .property("AuthFlowState", &C::get_AuthFlowState)
      .doc(
          "0 idle, 1 waiting for the browser, 2 exchanging the code, 3 tokens received, 4 access denied, 5 "
          "failed (see `FailureInfo`).")
      .status("Monitor", &C::Monitor, {}, withAsync)
      .doc("Waits until the flow has ended; false when the application aborts the wait.")
      .test("Cancel", &C::Cancel)
      .doc("Ends a waiting flow, which then fails with state 5. True.")
      .property("FailureInfo", &C::get_FailureInfo)
      .doc("What the last flow did and why it failed, without the code, the verifier, the secret or tokens.")
      .text("GetRedirectRequestParam", &C::GetRedirectRequestParam, {"paramName"})
      .doc("A parameter of the redirect that the browser brought; null when it had none of that name.")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds`, blocking the thread.")
      .topic("Tokens")
      .property(exact("AccessToken"), &C::get_AccessToken, &C::put_AccessToken)
      .doc("The access token.")
      .property(exact("RefreshToken"), &C::get_RefreshToken, &C::put_RefreshToken)
      .doc("The refresh token; a refresh that brings none keeps this one.")
      .property("TokenType", &C::get_TokenType, &C::put_TokenType)
      .doc("The token_type of the last token response, such as \"Bearer\".")
      .property("AccessTokenResponse", &C::get_AccessTokenResponse)
      .doc("The body of the last token response, refused or not; empty when its bytes are not UTF-8 text.")
      .status("RefreshAccessToken", &C::RefreshAccessToken, {}, withAsync)
      .doc(
          "Asks the token endpoint for a new access token with the refresh token. A failed or tokenless "
          "answer changes no token and returns false. A JSON answer that is not UTF-8 text, holds a control "
          "character that is not escaped, or is cut short is tokenless, and the log names the reason and the "
          "offset.")
      .status("SetRefreshHeader", &C::SetRefreshHeader, {"name", "value"}, withAsync)
      .doc("Adds a header field to the refresh request; an empty `value` removes those of `name`. True.");
}

}  // namespace quorvan::js
