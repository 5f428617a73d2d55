/*
 * Registers ClsHttp with the script module as "Http", a client class that also covers S3, OCSP and
 * time-stamp requests. defineHttp creates one builder and passes it by reference through a row of
 * add functions, one for each topic, which append members and help texts to it. Three small
 * templates serve properties that are plain fields of the HTTP settings or login flags. The
 * builder applies a doc call to the member added last, so the order of statements matters
 * throughout. At the end defineHttp gives the time-stamp code a way to create an Http object of
 * its own.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_hashtable.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/classes/connection_members.h"
#include "net/http/cls_http.h"
#include "net/http/cls_http_request.h"
#include "pki/cms/timestamp_transport.h"
#include "pki/keys/cls_private_key.h"

namespace quorvan::js {
namespace {

using C = ClsHttp;
using Builder = ClassBuilder<C>;

// Registers a text property that is a field of the HTTP settings, without a get_ and put_ pair
// written for it. The pack is a route of member pointers: the first leads from HttpControl to a
// field, the next to a field inside that one. Login takes one step; OAuthToken takes two, through
// oauth1 to token. The name is a ParameterName, so callers can pass exact("Login") as well as a
// plain literal.
template <auto... path>
void addText(Builder& http, ParameterName name) {
  // The route is a template argument and not a run-time value, so each property gets its own
  // ordinary member function whose address can be taken here. A route whose steps do not fit
  // together fails to compile.
  http.property(name, &C::getText<path...>, &C::putText<path...>);
}

// The counterpart of addText for bool and int fields. Value must be written out first, as in
// addValue<int, &HttpControl::maxUrlLen>, because no function argument lets the compiler deduce
// it. The function returns nothing, so callers add the help text in a new http.doc statement.
template <class Value, auto... path>
void addValue(Builder& http, const char* name) {
  http.property(name, &C::getValue<Value, path...>, &C::putValue<Value, path...>);
}

// Shows one login method as a bool property. The flags behave as a single choice: setting
// DigestAuth true after BasicAuth leaves BasicAuth reading false. A further HttpAuthMethod value
// needs its own addAuthFlag call to reach scripts.
template <HttpAuthMethod method>
void addAuthFlag(Builder& http, const char* name) {
  http.property(name, &C::usesAuth<method>, &C::useAuth<method>);
}

// Adds the calls that send one request, and RenderGet, which only builds a header. The kind of
// result decides how an HTTP error reaches the script: methods that return the response object
// return it for a 404 too, while those that return or fill in the body treat 400 and above as
// failure. Keep that split when adding a method, because scripts check the status in one case and
// the result in the other.
void addRequests(Builder& http) {
  // withAsync stands on the methods that go to the network and is left off RenderGet. The strings
  // in braces name the parameters in order, so a C++ parameter that moves has to move here too.
  // PFile takes md5 and gzip but ignores both, which keeps its list in step with PBinary. After a
  // false QuickGetSb, sb may hold an error page, so test the result before using the text.
  http.topic("Requests")
      .text("QuickGetStr", &C::QuickGetStr, {"url"}, withAsync)
      .doc(
          "Sends a GET to `url` and returns the response body as text, decoded by its charset, NUL "
          "characters "
          "as spaces. Null when "
          "there is no response or the status is 400 or more, with the reason in `LastErrorText`.")
      .bytes("QuickGet", &C::QuickGet, {"url"}, withAsync)
      .doc(
          "Sends a GET to `url` and returns the response body. An empty Buffer when there is no response or "
          "the status is 400 or more, with the reason in `LastErrorText`.")
      .status("QuickGetBd", &C::QuickGetBd, {"url", "binData"}, withAsync)
      .doc(
          "Sends a GET to `url` and puts the response body in `binData`. False when there is no response or "
          "the status is 400 or more.")
      .status("QuickGetSb", &C::QuickGetSb, {"url", "sb"}, withAsync)
      .doc(
          "Sends a GET to `url` and puts the response body, as text with NUL characters as spaces, in `sb`. "
          "False when there is no "
          "response or the status is 400 or more; `sb` then holds the error page.")
      .object("QuickGetObj", &C::QuickGetObj, {"url"}, withAsync)
      .doc(
          "Sends a GET to `url` and returns the response, whatever its status. Null when no response came, "
          "with the reason in `LastErrorText`.")
      .object("QuickRequest", &C::QuickRequest, {"verb", "url"}, withAsync)
      .doc(
          "Sends a request without a body, such as \"GET\" or \"DELETE\", and returns the response, whatever "
          "its status. Null when no response came.")
      .text("QuickDeleteStr", &C::QuickDeleteStr, {"url"}, withAsync)
      .doc(
          "Sends a DELETE to `url` and returns the response body as text, NUL characters as spaces; null "
          "when there is no response or "
          "the status is 400 or more.")
      .text("QuickPutStr", &C::QuickPutStr, {"url"}, withAsync)
      .doc(
          "Sends a PUT without a body to `url` and returns the response body as text, NUL characters as "
          "spaces; null when there is no "
          "response or the status is 400 or more.")
      .object("GetHead", &C::GetHead, {"url"}, withAsync)
      .doc(
          "Sends a HEAD to `url`, without the User-Agent, Accept and Accept-Language fields, and returns the "
          "response; null when none came. Redirects are not followed.")
      .object("PBinary", &C::PBinary, {"verb", "url", "data", "contentType", "md5", "gzip"}, withAsync)
      .doc(
          "Sends `data` as the body of a request with `verb`, such as \"POST\" or \"PUT\", and returns the "
          "response, whatever its status; null when none came.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip and says so in Content-Encoding.")
      .object("PBinaryBd", &C::PBinaryBd, {"verb", "url", "binData", "contentType", "md5", "gzip"}, withAsync)
      .doc(
          "`PBinary` with the bytes of `binData` as the body.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .object("PText", &C::PText, {"verb", "url", content("text"), "charset", "contentType", "md5", "gzip"},
              withAsync)
      .doc(
          "`PBinary` with `text`, encoded in `charset` such as \"utf-8\", as the body. Null, with nothing "
          "sent, when the charset lacks a character of it.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .object("PTextSb", &C::PTextSb, {"verb", "url", "sb", "charset", "contentType", "md5", "gzip"},
              withAsync)
      .doc(
          "`PText` with the text of `sb` as the body.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .object("PFile", &C::PFile, {"verb", "url", "path", "contentType", "md5", "gzip"}, withAsync)
      .doc(
          "Sends the file at `path` as the body, read as it goes, and returns the response; null when the "
          "file does not exist or no response came, and when its size changed, or it was written, while it "
          "was sent: then the connection closes before the body's last bytes.\n"
          "@param md5 Ignored: a file is sent as it is.\n"
          "@param gzip Ignored: a file is sent as it is.")
      .text("PostBinary", &C::PostBinary, {"url", "data", "contentType", "md5", "gzip"}, withAsync)
      .doc(
          "POSTs `data` and returns the response body as text, NUL characters as spaces; null when there is "
          "no response or the status "
          "is 400 or more.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .text("PutBinary", &C::PutBinary, {"url", "data", "contentType", "md5", "gzip"}, withAsync)
      .doc(
          "PUTs `data` and returns the response body as text, NUL characters as spaces; null when there is "
          "no response or the status "
          "is 400 or more.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .text("PutText", &C::PutText, {"url", content("text"), "charset", "contentType", "md5", "gzip"},
            withAsync)
      .doc(
          "PUTs `text`, encoded in `charset` such as \"utf-8\", and returns the response body as text, NUL "
          "characters as spaces; null when the charset lacks a character of it (nothing is sent), there is "
          "no response, or the status "
          "is 400 or more.\n"
          "@param md5 Adds a Content-MD5 field.\n"
          "@param gzip Compresses the body with gzip.")
      .object("PostJson", &C::PostJson, {"url", noNul("json")}, withAsync)
      .doc(
          "POSTs the JSON text `json` as \"application/json\", also asked for in Accept, and returns the "
          "response, whatever its status; null when none came.")
      .object("PostJson2", &C::PostJson2, {"url", "contentType", noNul("json")}, withAsync)
      .doc("`PostJson` with another content type, such as \"application/merge-patch+json\".")
      .object("PostJson3", &C::PostJson3, {"url", "contentType", noNul("json")}, withAsync)
      .doc("`PostJson2` with the text of a JsonObject.")
      .object("PostXml", &C::PostXml, {"url", noNul("xml"), "charset"}, withAsync)
      .doc(
          "POSTs `xml`, encoded in `charset`, as \"application/xml\", and returns the response, whatever its "
          "status; null when none came, or, with nothing sent, when the charset lacks a character of it.")
      .object("PostUrlEncoded", &C::PostUrlEncoded, {"url", "request"}, withAsync)
      .doc(
          "POSTs the parameters of `request` as an \"application/x-www-form-urlencoded\" form to `url`, and "
          "returns the response, whatever its status; null when none came.")
      .text("XmlRpc", &C::XmlRpc, {"url", noNul("xml")}, withAsync)
      .doc(
          "POSTs `xml` as \"text/xml\", in the charset that its declaration names (utf-8 without one), and "
          "returns the response body as text, NUL characters as spaces; null when there is no response or "
          "the "
          "status is 400 or more.")
      .text("XmlRpcPut", &C::XmlRpcPut, {"url", noNul("xml")}, withAsync)
      .doc("`XmlRpc` with PUT.")
      .object("SynchronousRequest", &C::SynchronousRequest, {"domain", "port", "ssl", "request"}, withAsync)
      .doc(
          "Sends `request`, with its own verb, path and fields, to the server `domain` (a host, not a URL) "
          "on `port`, over TLS when `ssl` is true. Returns the response, whatever its status; null when none "
          "came.\n@param port The server's port; 0 for 80.")
      .text("RenderGet", &C::RenderGet, {"url"})
      .doc(
          "The request header that a GET of `url` would send, without sending it; null when the URL is not "
          "valid.");
}

// Adds the calls that put a response body into a file or an object, or reduce it to a hash. They
// differ in what becomes of earlier content: Download replaces it, DownloadAppend and DownloadSb
// add to it. The resume calls add a partial answer but let a whole one replace everything. With
// 1,000 bytes already there, appending a whole body would repeat the first 1,000.
void addDownloads(Builder& http) {
  // The file name has a say in the content: a body sent with gzip encoding is stored compressed
  // under "data.gz" but decoded under "data.txt", as long as AllowGzip is true.
  http.topic("Downloads")
      .status("Download", &C::Download, {"url", "path"}, withAsync)
      .doc(
          "Saves the body of a GET of `url` in the file at `path`, which it replaces. A path that ends in "
          "\".gz\" or \".tgz\" keeps a gzip encoding. False when there is no response or the status is 400 "
          "or more, with the reason in `LastErrorText`. A symbolic link at `path` is followed, as any path "
          "of the caller's is: it stays, and the file it names takes the download (one that leads nowhere is "
          "replaced).")
      .status("DownloadAppend", &C::DownloadAppend, {"url", "path"}, withAsync)
      .doc("`Download`, adding the body to the end of the file instead of replacing it.")
      .status("ResumeDownload", &C::ResumeDownload, {"url", "path"}, withAsync)
      .doc(
          "Asks for the part of `url` after the bytes already in the file at `path`, and adds it to the "
          "file. A server that ignores the range sends the whole, which replaces the file.")
      .status("DownloadBd", &C::DownloadBd, {"url", "binData"}, withAsync)
      .doc(
          "Puts the body of a GET of `url` in `binData`; false when there is no response or the status is "
          "400 or more.")
      .status("ResumeDownloadBd", &C::ResumeDownloadBd, {"url", "binData"}, withAsync)
      .doc(
          "Asks for the part of `url` after the bytes already in `binData`, and adds it; a whole body (200) "
          "replaces them. False without a 2xx response.")
      .status("DownloadSb", &C::DownloadSb, {"url", "charset", "sb"}, withAsync)
      .doc(
          "Adds the body of a GET of `url`, decoded from `charset`, to `sb`. False when there is no "
          "response, the status is 400 or more, or the body is not text in that charset.")
      .text("DownloadHash", &C::DownloadHash, {"url", exact("hashAlgorithm"), "encoding"}, withAsync)
      .doc(
          "The hash of the body of a GET of `url`; null when there is no response or the status is 400 or "
          "more.\n@param hashAlgorithm Such as \"sha256\" or \"md5\".\n"
          "@param encoding How to write the hash: \"hex\", \"base64\" and the like.");
}

// Adds the header fields that stay with the object, so one set for a single call goes out with
// later ones until it is removed. Host is governed from two sides that are kept in step: setting
// it as a field turns AutoAddHostHeader off, and turning that on drops the field. Otherwise a
// request could carry two Host fields.
void addHeaders(Builder& http) {
  // An empty value means removal in SetRequestHeader and "leave out" in Accept, UserAgent and
  // their like, so none of them sends an empty field. Accept is the one of these properties that
  // starts out filled. Setting MimicIE true switches MimicFireFox off, and the reverse.
  http.topic("Request fields")
      .none("SetRequestHeader", &C::SetRequestHeader, {kept("name"), kept("value")})
      .doc(
          "Sends the field `name` with `value` in every request from now on; an empty value removes it. "
          "Setting \"Host\" switches `AutoAddHostHeader` off.")
      .none("RemoveRequestHeader", &C::RemoveRequestHeader, {"name"})
      .doc(
          "Stops sending the field `name`. Removing \"Content-Encoding\" also stops `PostJson` from sending "
          "\"identity\".")
      .none("ClearHeaders", &C::ClearHeaders)
      .doc("Removes every field that `SetRequestHeader` added.")
      .text("GetRequestHeader", &C::GetRequestHeader, {"name"})
      .doc("The value sent for the field `name`; null when none is.")
      .test("HasRequestHeader", &C::HasRequestHeader, {"name"})
      .doc("Whether the field `name` is sent with every request.")
      .property(exact("Accept"), &C::get_Accept, &C::put_Accept)
      .doc("The Accept field of every request; \"*/*\" by default, empty to leave it out.")
      .property(exact("AcceptCharset"), &C::get_AcceptCharset, &C::put_AcceptCharset)
      .doc("The Accept-Charset field of every request; empty, the default, to leave it out.")
      .property(exact("AcceptLanguage"), &C::get_AcceptLanguage, &C::put_AcceptLanguage)
      .doc("The Accept-Language field of every request; empty, the default, to leave it out.")
      .property(exact("Connection"), &C::get_Connection, &C::put_Connection)
      .doc("The Connection field of every request, such as \"close\"; empty, the default, to leave it out.")
      .property(exact("Referer"), &C::get_Referer, &C::put_Referer)
      .doc("The Referer field of every request; empty, the default, to leave it out.")
      .property(exact("UserAgent"), &C::get_UserAgent, &C::put_UserAgent)
      .doc("The User-Agent field of every request; empty, the default, to leave it out.")
      .property("MimicFireFox", &C::get_MimicFireFox, &C::put_MimicFireFox)
      .doc("Set true to send a Firefox User-Agent (and switch `MimicIE` off); false by default.")
      .property("MimicIE", &C::get_MimicIE, &C::put_MimicIE)
      .doc("Set true to send an Edge User-Agent (and switch `MimicFireFox` off); false by default.")
      .property("AutoAddHostHeader", &C::get_AutoAddHostHeader, &C::put_AutoAddHostHeader)
      .doc(
          "Whether each request gets a Host field for its URL; true by default. Setting it true drops a Host "
          "field that was set.");
  addValue<bool, &HttpControl::allowGzip>(http, "AllowGzip");
  http.doc("Whether requests offer \"Accept-Encoding: gzip\" and gzip bodies are decoded; true by default.");
  addValue<bool, &HttpControl::allowHeaderFolding>(http, "AllowHeaderFolding");
  // The first doc call belongs to AllowHeaderFolding, added by the statement above; the chain then
  // goes on to SetUrlVar. With the variable id set to "a b", a later URL that ends in "/{$id}"
  // ends in "/a%20b". Pass values raw: "a%20b" would be encoded again, to "a%2520b".
  http.doc("Kept for old scripts: long fields are never folded, whatever it holds. True by default.")
      .status("SetUrlVar", &C::SetUrlVar, {"name", noNul("value")})
      .doc("Replaces \"{$name}\" in the URLs of later requests by `value`, percent-encoded. Always true.")
      .none("ClearUrlVars", &C::ClearUrlVars)
      .doc("Forgets every variable that `SetUrlVar` set.");
}

// Adds the credentials and the ways to use them. Login, Password and LoginDomain serve Basic,
// Digest, NTLM and Negotiate; the OAuth properties serve the OAuth1 flag; AuthToken is a bearer
// token that needs no flag. The calls for Google and SharePoint fetch credentials over the
// network.
void addLogins(Builder& http) {
  http.topic("Logins");
  addText<&HttpControl::login>(http, exact("Login"));
  // Decoding once matters for a password that itself holds a percent sign: "p%2540" in the URL
  // becomes "p%40" and stays so, where a second pass would make it "p@".
  http.doc(
      "The user name for Basic, Digest, NTLM or Negotiate logins; empty by default. A login in a request's "
      "URL replaces it, its user and password each percent-decoded once (\"u:p%40ss@\" is u with p@ss). "
      "Digest sends it in Windows-1252 unless the challenge asks for UTF-8; a login that "
      "Windows-1252 cannot carry whole fails the request unsent, naming the charset.");
  // Password does not go through addText because it is kept encrypted: its get_ and put_ methods
  // stand between the script and the stored form, where addText would bind a plain field.
  // SetSecurePassword sets the same value from an object, so the script need not hold the text.
  http.property(exact("Password"), &C::get_Password, &C::put_Password)
      .doc("The password that goes with `Login`; empty by default. It is kept encrypted in memory.")
      .status("SetSecurePassword", &C::SetSecurePassword, {"password"})
      .doc("Sets `Password` from a SecureString; false when that cannot be read.");
  addText<&HttpControl::loginDomain>(http, exact("LoginDomain"));
  http.doc("The Windows domain for NTLM and Negotiate logins; empty by default.");
  // The redirect rule keeps the token with the host it was meant for. The token is cleared and not
  // just held back, so after a redirect to another host the script must set AuthToken again before
  // its next call.
  addText<&HttpControl::authToken>(http, exact("AuthToken"));
  http.doc(
      "An OAuth 2 token sent as \"Authorization: Bearer ...\" to the URL's host; empty, the default, for "
      "none. A redirect to another host clears it.");
  // With this flag the first request already carries the login, which saves the round trip in
  // which the server answers 401 to ask for it.
  addAuthFlag<HttpAuthMethod::Basic>(http, "BasicAuth");
  http.doc(
      "Sends `Login` and `Password` with every request, without waiting for a challenge; false by default "
      "(over TLS they are sent anyway). Setting one of the login flags true clears the others.");
  // Digest cannot be sent unasked, since its answer is computed from a nonce in the server's
  // challenge. The flag therefore names the method, and the challenge starts the exchange.
  addAuthFlag<HttpAuthMethod::Digest>(http, "DigestAuth");
  http.doc(
      "Names Digest as the login method; false by default. A Digest, NTLM or Negotiate challenge is "
      "answered whichever flag is set.");
  addAuthFlag<HttpAuthMethod::Negotiate>(http, "NegotiateAuth");
  http.doc("Names Negotiate (Kerberos or NTLM) as the login method; false by default.");
  addAuthFlag<HttpAuthMethod::Ntlm>(http, "NtlmAuth");
  http.doc("Names NTLM as the login method; false by default.");
  // This flag switches signing on and the properties below supply the parts; filling those in
  // while it is false signs nothing.
  addAuthFlag<HttpAuthMethod::OAuth1>(http, "OAuth1");
  http.doc(
      "Signs every request to the URL's host with OAuth 1.0a, from the OAuth properties; false by default.");
  addText<&HttpControl::oauth1, &OAuth1Params::consumerKey>(http, exact("OAuthConsumerKey"));
  http.doc("The OAuth 1.0a consumer key; empty by default.");
  // HMAC signatures in OAuth 1.0a are keyed with this secret and OAuthTokenSecret together, so
  // both must be right. The RSA methods sign with the key from SetOAuthRsaKey instead.
  addText<&HttpControl::oauth1, &OAuth1Params::consumerSecret>(http, exact("OAuthConsumerSecret"));
  http.doc("The OAuth 1.0a consumer secret, for the HMAC methods; empty by default.");
  addText<&HttpControl::oauth1, &OAuth1Params::token>(http, exact("OAuthToken"));
  http.doc("The OAuth 1.0a token; empty, the default, to leave it out.");
  addText<&HttpControl::oauth1, &OAuth1Params::tokenSecret>(http, exact("OAuthTokenSecret"));
  http.doc("The OAuth 1.0a token secret; empty by default.");
  addText<&HttpControl::oauth1, &OAuth1Params::signatureMethod>(http, "OAuthSigMethod");
  http.doc(
      "\"HMAC-SHA1\", \"HMAC-SHA256\", \"RSA-SHA1\" or \"RSA-SHA256\"; empty by default, which signs with "
      "HMAC-SHA1. The RSA methods need `SetOAuthRsaKey`.");
  // Callback and verifier belong to different steps of the OAuth 1.0a exchange: the callback goes
  // with the request for temporary credentials, the verifier with the one that trades them for a
  // token. The verifier wins when both are set, so a script need not empty OAuthCallback in
  // between.
  addText<&HttpControl::oauth1, &OAuth1Params::callback>(http, exact("OAuthCallback"));
  http.doc("The oauth_callback to send while there is no `OAuthVerifier`; empty by default.");
  addText<&HttpControl::oauth1, &OAuth1Params::verifier>(http, exact("OAuthVerifier"));
  http.doc("The oauth_verifier to send; empty, the default, to leave it out.");
  addText<&HttpControl::oauth1, &OAuth1Params::realm>(http, exact("OAuthRealm"));
  http.doc("The realm of the OAuth Authorization field; empty, the default, to leave it out.");
  // failureReleases applies to the member just added and must stay directly behind it. It names
  // dropOAuthRsaKey so that a failed call, even one given an object of another class, ends with no
  // key; otherwise an earlier key would go on signing. The two G_Svc methods differ in where the
  // claims come from: separate arguments, or a Hashtable. SharePointOnlineAuth switches cookies on
  // as a side effect, because the site's cookie is what holds the sign-in.
  http.status("SetOAuthRsaKey", &C::SetOAuthRsaKey, {"key"})
      .failureReleases(&C::dropOAuthRsaKey)
      .doc(
          "Sets the private key for the RSA OAuth methods; false, with no key left, when it cannot be "
          "exported or is of another class.")
      .text("G_SvcOauthAccessToken", &C::G_SvcOauthAccessToken, {"iss", "scope", "sub", "seconds", "cert"},
            withAsync)
      .doc(
          "Gets a Google service account's access token: signs a JWT with the RSA key of `cert` and posts "
          "it to Google's token URL. Null when the certificate has no RSA key or no token came back. "
          "An answer that is not UTF-8 JSON text, holds a control character that is not escaped, or is cut "
          "short is no token, and the log names the reason and the offset.\n"
          "@param sub The user to act for; empty for none.\n"
          "@param seconds How long the JWT is valid.")
      .text("G_SvcOauthAccessToken2", &C::G_SvcOauthAccessToken2, {"claims", "seconds", "cert"}, withAsync)
      .doc(
          "`G_SvcOauthAccessToken` with the claims \"iss\", \"scope\", \"sub\" and \"aud\" (the token URL) "
          "from a Hashtable; \"iss\" and \"scope\" are required.\n"
          "@param seconds How long the JWT is valid.")
      .status("SharePointOnlineAuth", &C::SharePointOnlineAuth,
              {"siteUrl", exact("username"), "password", "extraInfo"}, withAsync)
      .doc(
          "Signs in to the SharePoint Online site `siteUrl` (https only) as `username`, through Microsoft's "
          "IDCRL sign-in for a managed realm, and keeps the site's cookie: cookies are switched on, in "
          "memory when `CookieDir` is empty. False when the site, the realm lookup or the token request "
          "refuses. "
          "`extraInfo` is not read.");
}

// Adds what the object remembers of the last exchange, to be read before the next request changes
// it. The properties have a getter alone and so are read-only, except KeepResponseBody, a setting
// that must be true before the request whose large body is to be kept.
void addResults(Builder& http) {
  // LastStatus and ConnectFailReason together tell failures apart. Status 0 with reason 7 is a
  // refused connection; status 0 with reason 0 means that the connection was made but no response
  // came; status 404 with reason 0 is an HTTP error. FinalRedirectUrl is filled even for a
  // redirect that was not followed, so ask WasRedirected whether one was.
  http.topic("Results")
      .property("LastStatus", &C::get_LastStatus)
      .doc("The status code of the last response, such as 200; 0 when none came.")
      .property("LastStatusText", &C::get_LastStatusText)
      .doc("The reason phrase of the last response, such as \"OK\".")
      .property("LastResponseHeader", &C::get_LastResponseHeader)
      .doc("The header fields of the last response, one to a line.")
      .property("LastHeader", &C::get_LastHeader)
      .doc("The header of the last request sent, with its request line.")
      .property("LastContentType", &C::get_LastContentType)
      .doc("The Content-Type of the last response; empty without one.")
      .property("LastModDate", &C::get_LastModDate)
      .doc("The Last-Modified date of the last response as \"YYYY-MM-DD\"; empty without one.")
      .property("LastResponseBody", &C::get_LastResponseBody)
      .doc(
          "The body of the last response as text, NUL characters as spaces, when it was 64 KB or less or "
          "`KeepResponseBody` is true. "
          "The methods that return the body keep only text and error pages, and none that holds bytes that "
          "its charset cannot read.")
      .property("KeepResponseBody", &C::get_KeepResponseBody, &C::put_KeepResponseBody)
      .doc("Set true to keep a body of any size in `LastResponseBody`; false by default.")
      .property("FinalRedirectUrl", &C::get_FinalRedirectUrl)
      .doc("The URL that the last redirect pointed to, followed or not; empty when there was none.")
      .property("WasRedirected", &C::get_WasRedirected)
      .doc("Whether the last request followed a redirect.")
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .doc(
          "Why the last connection failed: 0 it did not, 1 empty host name, 2 DNS lookup failed, 3 DNS "
          "timeout, 4 aborted, 5 internal error, 6 timeout, 7 refused, 8 malformed URL, 50 proxy login "
          "needed, 104 no server certificate, 106 server certificate not trusted, 108 server certificate "
          "does not meet `SetSslCertRequirement`.")
      .object("LastJsonData", &C::LastJsonData)
      .doc(
          "What the last call found, as JSON, such as the details of a time-stamp reply; empty when it gave "
          "none.");
}

// Adds timeouts, the handling of idle connections and the socket settings. Two members reach
// beyond the one object: SendBufferSize is shared by every Http object, and DnsCacheClear empties
// a cache of the whole process.
void addConnections(Builder& http) {
  // With the default ReadTimeout of 60, a TLS server that accepts and stays silent holds a request
  // for 120 seconds, 60 for each of two tries. A response head of 128 KiB after one interim
  // response may take 300: twice 60, then 60 for each 64 KiB and 60 for the interim response.
  // CloseAllConnections needs its empty braces to hold the place of the parameter list before
  // withAsync.
  http.topic("Connections")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds to wait for a connection; 30 by default. While `ReadTimeout` is 0, the TLS handshake of "
          "an https connection ends within it too; otherwise `ReadTimeout` bounds the handshake.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc(
          "Seconds to wait for more of a response; 60 by default. Each read of the TLS handshake of an https "
          "connection waits as long, so a server that accepts the connection and stays silent holds the "
          "request for twice this (the TLS 1.3 try and the retry without it), whatever `ConnectTimeout` "
          "says. A response head as a whole takes at most twice this and once more for each 64 KiB of it "
          "and for each interim response, so a server that trickles it fails the request.")
      .property("MaxConnections", &C::get_MaxConnections, &C::put_MaxConnections)
      .doc("How many idle connections are kept open for later requests; 10 by default, 0 for no limit.")
      .status("CloseAllConnections", &C::CloseAllConnections, {}, withAsync)
      .doc("Closes every connection kept open for later requests. Always true.")
      .none("DnsCacheClear", &C::DnsCacheClear)
      .doc("Forgets the host names that the process has looked up.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local IP address to connect from; empty, the default, to let the system choose.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6; `Global`'s setting by default.")
      .property("SniHostname", &C::get_SniHostname, &C::put_SniHostname)
      .doc("The server name to send in a TLS handshake, when it is not the URL's host; empty by default.")
      .property("SendBufferSize", &C::get_SendBufferSize, &C::put_SendBufferSize)
      .doc(
          "Kept for old scripts; sending does not read it. 65,535 by default, shared by every Http object, "
          "and set within 300 to 3,000,000.");
  // This call and the next add their properties under Connections, since no topic call comes
  // between. A doc call placed after either would land on the last property it added.
  addSocketBufferProperties(http);
  addThrottleProperties(http);
}

// Adds the HTTP proxy's settings and then the SOCKS ones. Script names and C++ names cross over
// here: "ProxyDomain" is the host and binds get_HttpProxyHostname, while get_HttpProxyDomain is
// the Windows domain and belongs to "ProxyLoginDomain". Swapping them would still compile if their
// types match.
void addProxies(Builder& http) {
  // ProxyDomain decides whether the HTTP proxy settings count: while it is empty there is no such
  // proxy, unless UseIEProxy is true and the user's Internet settings supply one. ProxyDirectTls
  // concerns the hop to the proxy itself, not whether the URL is https.
  http.topic("Proxies")
      .property("ProxyDomain", &C::get_HttpProxyHostname, &C::put_HttpProxyHostname)
      .doc("The HTTP proxy's host name or IP address; empty, the default, for none.")
      .property("ProxyPort", &C::get_HttpProxyPort, &C::put_HttpProxyPort)
      .doc("The HTTP proxy's port; 80 by default.")
      .property(exact("ProxyLogin"), &C::get_HttpProxyUsername, &C::put_HttpProxyUsername)
      .doc("The user name for the HTTP proxy; empty, the default, for no login.")
      .property(exact("ProxyPassword"), &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .doc("The password for the HTTP proxy; empty by default.")
      .property(exact("ProxyLoginDomain"), &C::get_HttpProxyDomain, &C::put_HttpProxyDomain)
      .doc("The Windows domain for an NTLM login to the HTTP proxy; empty by default.")
      .property("ProxyAuthMethod", &C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod)
      .doc(
          "How to log in to the HTTP proxy: \"Basic\" or \"NTLM\"; empty, the default, to answer whatever "
          "the proxy asks for.")
      .property("ProxyDirectTls", &C::get_HttpProxyDirectTls, &C::put_HttpProxyDirectTls)
      .doc("Set true when the proxy itself is reached over TLS; false by default.")
      .property("UseIEProxy", &C::get_UseIEProxy, &C::put_UseIEProxy)
      .doc(
          "Set true to use the proxy of the user's Internet settings when `ProxyDomain` is empty; false by "
          "default.");
  addSocksProperties(http);
}

// Adds the TLS settings, the calls that fetch or check a server's certificate, and those that make
// or read OCSP and time-stamp messages. The create, parse and verify methods work on data they are
// given and carry no withAsync; a script sends the message itself, for example with PBinaryBd,
// between making a request and checking the reply.
void addTls(Builder& http) {
  http.topic("TLS and certificates");
  addTlsMembers(http);
  // A server that does not meet the requirement shows up as ConnectFailReason 108. Compare the
  // results of OcspCheck and VerifyTimestampReply as numbers: 0 is the good answer, yet it counts
  // as false in JavaScript, while -1 counts as true. For VerifyTimestampReply, 0 and 1 mean that
  // the token verified; with 2 to 5 the reply was read but its token was not examined.
  http.none("SetSslCertRequirement", &C::SetSslCertRequirement, {"name", "value"})
      .doc(
          "Requires a field of each TLS server's certificate to match a pattern, in which `*` "
          "stands for any text; an empty name or value drops the requirement. A DN is matched as "
          "`Cert.SubjectDN` writes it and as RFC 4514 does, and a value that is a distinguished "
          "name in either form matches the same name however it is spelt.\n"
          "@param name \"SAN\", \"SubjectDN\", \"IssuerDN\", \"SubjectCN\" or \"IssuerCN\".")
      .object("GetServerSslCert", &C::GetServerSslCert, {"domain", "port"}, withAsync)
      .doc(
          "Connects with TLS to `domain` on `port` and returns the server's certificate; null when that "
          "fails.")
      .signedCount("OcspCheck", &C::OcspCheck, {"domain", "port"}, withAsync)
      .doc(
          "Asks the OCSP responder of the certificate of the TLS server `domain` on `port` about it: 0 good, "
          "1 revoked, 2 unknown, -1 when no reply could be believed.")
      .status("CreateOcspRequest", &C::CreateOcspRequest, {"description", "request"})
      .doc(
          "Writes the DER OCSP request that `description` gives (\"request\": {\"hashAlg\", "
          "\"issuerNameHash\", \"issuerKeyHash\", \"serialNumber\"}...) into `request`; false when it is not "
          "complete.")
      .signedCount("ParseOcspReply", &C::ParseOcspReply, {"reply", "json"})
      .doc(
          "Describes the OCSP response `reply` in `json`, and returns its response status (0 for "
          "successful); -1 when it cannot be read.")
      .status("CreateTimestampRequest", &C::CreateTimestampRequest,
              {exact("hashAlg"), "hashVal", "policyOid", "addNonce", "requestTsaCert", "request"})
      .doc(
          "Writes an RFC 3161 time-stamp request for a hash into `request`; false when it cannot be made.\n"
          "@param hashVal The hash, in base64.\n"
          "@param policyOid The policy to ask for; empty for none.\n"
          "@param requestTsaCert Asks the authority to put its certificate in the reply.")
      .count("VerifyTimestampReply", &C::VerifyTimestampReply, {"reply", "tsaCert"})
      .doc(
          "Checks an RFC 3161 time-stamp reply, whose token `tsaCert` must have signed or issued the signer "
          "of. Returns its PKI status (0 granted, 1 granted with changes, 2 to 5 the authority's refusal "
          "or warning, its token not examined), -1 when it cannot be read, -2 when the token does not "
          "verify. The result is the answer; `LastMethodSuccess` is true for a status and false for a "
          "negative result.");
}

// Adds the cookie store and its switches. CookieDir is the master switch: while it is empty no
// cookies are kept, even though SaveCookies and SendCookies are true by default.
void addCookies(Builder& http) {
  http.topic("Cookies");
  addText<&HttpControl::cookies, &CookieMgr::cookieDir>(http, content("CookieDir"));
  http.doc(
      "Where cookies are kept: a directory with one XML file for each registered domain or IP address (the "
      "whole address names its file), or \"memory\"; empty, the default, to keep none. A file that is a "
      "link, a pipe, a socket or a device is not read: the request goes on without its cookies.");
  // Saving and sending are separate switches, so with this one false a script can go on sending
  // the cookies it loaded without letting servers change them.
  addValue<bool, &HttpControl::cookies, &CookieMgr::saveCookies>(http, "SaveCookies");
  http.doc("Whether cookies that servers set are kept in `CookieDir`; true by default.");
  addValue<bool, &HttpControl::cookies, &CookieMgr::sendCookies>(http, "SendCookies");
  http.doc("Whether the kept cookies of a host are sent to it; true by default.");
  // SetCookieXml replaces and does not merge. To add one cookie, read the domain's document with
  // GetCookieXml, extend it and set it whole.
  http.text("GetCookieXml", &C::GetCookieXml, {"domain"})
      .doc("The XML document of the cookies kept for `domain`; null when there are none.")
      .status("SetCookieXml", &C::SetCookieXml, {"domain", noNul("cookieXml")})
      .doc(
          "Replaces the cookies kept for `domain` by those of an XML document; false when it cannot be "
          "stored.")
      .none("ClearInMemoryCookies", &C::ClearInMemoryCookies)
      .doc("Forgets the cookies kept in memory.");
}

// Adds the response cache, which needs three things before it does its full work: a directory from
// AddCacheRoot, UpdateCache true to store responses, and FetchFromCache true to answer from them.
// Both switches start false, so adding a directory alone changes nothing.
void addCache(Builder& http) {
  // GetCacheRoot counts from 0 and gives null past the end, so a loop runs up to NumCacheRoots
  // minus 1. NumCacheLevels shapes the paths of the cache files; settle it before the cache is
  // filled.
  http.topic("Cache")
      .none("AddCacheRoot", &C::AddCacheRoot, {"directory"})
      .doc("Adds a directory in which GET responses are cached; the cache is used only once one is added.")
      .text("GetCacheRoot", &C::GetCacheRoot, {"index"})
      .doc("The cache directory at `index`, from 0; null when there is none.")
      .property("NumCacheRoots", &C::get_NumCacheRoots)
      .doc("How many cache directories `AddCacheRoot` added.")
      .property("NumCacheLevels", &C::get_NumCacheLevels, &C::put_NumCacheLevels)
      .doc("How many levels of subdirectories spread the cache files: 0, the default, 1 or 2.");
  // This switch and UpdateCache are independent. Reading alone uses a filled cache without adding
  // to it; updating alone renews the copies while each GET still goes to the server.
  addValue<bool, &HttpControl::cache, &HttpCache::fetches>(http, "FetchFromCache");
  http.doc(
      "Whether a GET without a body is answered from the cache while the cached copy is fresh; false by "
      "default.");
  addValue<bool, &HttpControl::cache, &HttpCache::updates>(http, "UpdateCache");
  http.doc("Whether 200 responses to a GET are stored in the cache; false by default.");
  addValue<bool, &HttpControl::cache, &HttpCache::ignoreNoCache>(http, "IgnoreNoCache");
  http.doc(
      "Set true to cache responses that the server marks no-cache, no-store or private; false by default.");
  addValue<bool, &HttpControl::cache, &HttpCache::ignoreMustRevalidate>(http, "IgnoreMustRevalidate");
  http.doc("Kept for old scripts; the cache does not read it. False by default.");
  // A choice between two rules, held as an int. It matters for responses that have neither max-age
  // nor Expires, since those come first.
  addValue<int, &HttpControl::cache, &HttpCache::freshnessAlgorithm>(http, "FreshnessAlgorithm");
  http.doc(
      "How long a response without max-age or Expires stays fresh: 1, the default, for `LMFactor` of its "
      "age since Last-Modified; 0 for `DefaultFreshPeriod`.");
  // At the default of 25, a page last changed 40 hours ago stays fresh for 10 hours; the longer a
  // page has gone unchanged, the longer its copy is used.
  addValue<int, &HttpControl::cache, &HttpCache::lmFactor>(http, "LMFactor");
  http.doc("The percent of a response's age since Last-Modified that it stays fresh; 25 by default.");
  // The unit is minutes, whereas ConnectTimeout and ReadTimeout count seconds: 10,080 is 7 days of
  // 24 hours of 60 minutes.
  addValue<int, &HttpControl::cache, &HttpCache::defaultFreshPeriod>(http, "DefaultFreshPeriod");
  http.doc(
      "Minutes that a response without freshness information stays fresh; 10,080 (a week) by default, 10 at "
      "least.");
  // Despite their names, these two put no bounds on the freshness worked out from LMFactor or
  // DefaultFreshPeriod.
  http.property("MaxFreshPeriod", &C::get_MaxFreshPeriod, &C::put_MaxFreshPeriod)
      .doc("Minutes; kept for old scripts, the cache does not read it. 525,600 by default, 1 at least.")
      .property("MinFreshPeriod", &C::get_MinFreshPeriod, &C::put_MinFreshPeriod)
      .doc("Minutes; kept for old scripts, the cache does not read it. 30 by default, 1 at least.");
}

// Adds the S3 settings and calls. The bucket name is put in front of AwsEndpoint, so set the
// endpoint without a bucket. AwsSubResources stays in force for later requests; empty it once the
// call that needed it is done.
void addS3(Builder& http) {
  // AwsSignatureVersion settles on one of two values: 3 gives 2 and 5 gives 4. Success is 200 for
  // uploads and downloads but 204 for deletes. Test S3_FileExists for 1, because -1, no answer,
  // counts as true in JavaScript. The URL makers sign without sending, hence no withAsync. They do
  // not follow AwsSignatureVersion: S3_GenerateUrl uses version 2 and takes an expiry, the other
  // two use version 4 and a number of seconds.
  http.topic("Amazon S3")
      .property(exact("AwsAccessKey"), &C::get_AwsAccessKey, &C::put_AwsAccessKey)
      .doc("The access key id that signs S3 requests; empty by default.")
      .property("AwsSecretKey", &C::get_AwsSecretKey, &C::put_AwsSecretKey)
      .doc("The secret access key that signs S3 requests; empty by default.")
      .property("AwsRegion", &C::get_AwsRegion, &C::put_AwsRegion)
      .doc("The region for signatures of version 4; \"us-east-1\" by default.")
      .property("AwsEndpoint", &C::get_AwsEndpoint, &C::put_AwsEndpoint)
      .doc("The S3 service's host, to which the bucket name is prefixed; \"s3.amazonaws.com\" by default.")
      .property("AwsSignatureVersion", &C::get_AwsSignatureVersion, &C::put_AwsSignatureVersion)
      .doc("4, the default, or 2; a value above 3 sets 4 and any other 2.")
      .property("AwsSubResources", &C::get_AwsSubResources, &C::put_AwsSubResources)
      .doc("A query, such as \"acl\", added to and signed with the next S3 requests; empty by default.")
      .property("S3Ssl", &C::get_S3Ssl, &C::put_S3Ssl)
      .doc("Whether S3 requests go over HTTPS; true by default.")
      .status("S3_CreateBucket", &C::S3_CreateBucket, {"bucket"}, withAsync)
      .doc("Creates `bucket`; false when the service answers with an error, the reason in `LastErrorText`.")
      .status("S3_DeleteBucket", &C::S3_DeleteBucket, {"bucket"}, withAsync)
      .doc("Deletes the empty `bucket`; false unless the service answers 204.")
      .text("S3_ListBuckets", &C::S3_ListBuckets, {}, withAsync)
      .doc("The service's XML list of the account's buckets; null on failure.")
      .text("S3_ListBucketObjects", &C::S3_ListBucketObjects, {"bucket"}, withAsync)
      .doc(
          "The service's XML list of the objects in `bucket`, which may end in a query such as "
          "\"?prefix=logs/&max-keys=100\"; null unless the service answers 200.")
      .count("S3_FileExists", &C::S3_FileExists, {"bucket", "object"}, withAsync)
      .doc(
          "1 when `object` exists in `bucket`, 0 when the service answers with an error, -1 when it does not "
          "answer.")
      .status("S3_UploadBytes", &C::S3_UploadBytes, {"data", "contentType", "bucket", "object"}, withAsync)
      .doc("Stores `data` as `object` in `bucket`; false unless the service answers 200.")
      .status("S3_UploadBd", &C::S3_UploadBd, {"binData", "contentType", "bucket", "object"}, withAsync)
      .doc("Stores the bytes of `binData` as `object` in `bucket`; false unless the service answers 200.")
      .status("S3_UploadString", &C::S3_UploadString,
              {content("text"), "charset", "contentType", "bucket", "object"}, withAsync)
      .doc(
          "Stores `text`, encoded in `charset`, as `object` in `bucket`; false unless the service answers "
          "200.")
      .status("S3_UploadFile", &C::S3_UploadFile, {"path", "contentType", "bucket", "object"}, withAsync)
      .doc(
          "Stores the file at `path` as `object` in `bucket`, read as it goes; false unless the service "
          "answers 200.")
      .bytes("S3_DownloadBytes", &C::S3_DownloadBytes, {"bucket", "object"}, withAsync)
      .doc("The content of `object` in `bucket`; an empty Buffer unless the service answers 200.")
      .status("S3_DownloadBd", &C::S3_DownloadBd, {"bucket", "object", "binData"}, withAsync)
      .doc("Puts the content of `object` in `binData`; false unless the service answers 200.")
      .text("S3_DownloadString", &C::S3_DownloadString, {"bucket", "object", "charset"}, withAsync)
      .doc(
          "The content of `object`, decoded from `charset`; null unless the service answers 200, and when "
          "the bytes are not all text in `charset` (the log names the charset).")
      .status("S3_DownloadFile", &C::S3_DownloadFile, {"bucket", "object", "path"}, withAsync)
      .doc("Saves the content of `object` in the file at `path`; false unless the service answers 200.")
      .status("S3_DeleteObject", &C::S3_DeleteObject, {"bucket", "object"}, withAsync)
      .doc("Deletes `object` from `bucket`; false unless the service answers 204.")
      .object("S3_DeleteMultipleObjects", &C::S3_DeleteMultipleObjects, {"bucket", "objects"}, withAsync)
      .doc(
          "Deletes the objects named in `objects`, each \"key\" or \"key;VersionId=...\", in one request, "
          "and returns the service's response; null when none came.")
      .text("S3_GenerateUrl", &C::S3_GenerateUrl, {"bucket", "path", "expiry"})
      .doc(
          "An HTTPS URL, signed with version 2, through which anyone may GET the object until `expiry`; null "
          "without `AwsAccessKey` and `AwsSecretKey`.")
      .text("S3_GenerateUrlV4", &C::S3_GenerateUrlV4, {"useHttps", "bucket", "path", "seconds", "service"})
      .doc(
          "A URL, signed with version 4, through which anyone may GET the object for `seconds`.\n"
          "@param service The service name in the signature, such as \"s3\".")
      .text("S3_GenPresignedUrl", &C::S3_GenPresignedUrl,
            {"verb", "useHttps", "bucket", "path", "seconds", "service"})
      .doc(
          "`S3_GenerateUrlV4` for another verb, such as \"PUT\".\n"
          "@param service The service name in the signature, such as \"s3\".");
}

void addSettings(Builder& http) {
  http.topic("Settings");
  // The limits end a loop of redirects: a GET follows at most 16 and a POST 9. With this false,
  // FinalRedirectUrl still tells where the server pointed.
  addValue<bool, &HttpControl::followRedirects>(http, "FollowRedirects");
  http.doc(
      "Whether redirects are followed: up to 16 for a request without a body, 9 for others; true by "
      "default.");
  // A POST answered with 302 goes on as GET by default and stays a POST when this is empty. A bad
  // verb does no harm until a redirect needs it, so the failure can come long after the property
  // was set.
  addText<&HttpControl::redirectVerb>(http, "RedirectVerb");
  http.doc(
      "The verb that follows a 302 answer to a request with a body; \"GET\" by default, empty (or blank) "
      "to keep the verb. Read without the blanks around it; one that is not a token fails the request "
      "before the redirect is followed. A 303 is always followed with GET.");
  addValue<int, &HttpControl::maxUrlLen>(http, "MaxUrlLen");
  http.doc("The longest URL, in characters, that a request without a body may have; 2,000 by default.");
  // Two limits apply. MaxResponseSize is the script's own, and 0 switches it off; 4,294,967,295,
  // or 2 to the 32nd minus 1, holds for bodies in memory regardless. The latter counts decoded
  // bytes, so a much smaller gzip body can reach it. Send larger content to a file with Download.
  http.property("MaxResponseSize", &C::get_MaxResponseSize, &C::put_MaxResponseSize)
      .doc(
          "The largest response body accepted, in bytes; 0, the default, for no limit but that of a body "
          "held "
          "in memory, 4,294,967,295 bytes once decoded. A body downloaded to a file has only this limit.")
      .property("RequiredContentType", &C::get_RequiredContentType, &C::put_RequiredContentType)
      .doc(
          "A media type that a successful response must have, or the call fails; empty, the default, for "
          "any.");
  // This concerns requests with a body, such as PostJson; for a GET there is Download. It stays
  // set, so later posts write to the same path until it is emptied.
  addText<&HttpControl::streamResponseBodyPath>(http, content("StreamResponseBodyPath"));
  http.doc(
      "A file into which the response bodies of requests with a body are written instead of memory; empty, "
      "the default, for none.");
  // The log is unencrypted, so logins, tokens and cookies appear in it as they were sent, even for
  // https. It grows with each request until the property is emptied.
  addText<&HttpControl::sessionLogFilename>(http, content("SessionLogFilename"));
  http.doc(
      "A file to which every byte sent and received is appended, unencrypted; empty, the default, for none.");
}

// Adds small helpers that send nothing. safeInCallbacks follows a member's doc and marks that
// member, not the next one: GenTimeStamp has the mark, while ExtractMetaRefreshUrl and SleepMs do
// not. When inserting a member, keep each mark behind its own entry.
void addHelpers(Builder& http) {
  // UrlEncode works on UTF-8 bytes, so one character can become several groups: "é" gives
  // "%C3%A9", and a blank gives "%20" rather than "+". GetDomain and GetUrlPath return null for
  // texts with control characters that a request would refuse as well.
  http.topic("Helpers")
      .text("GetDomain", &C::GetDomain, {"url"})
      .doc(
          "The host of `url`; null, with a log line, for a text that holds CR, LF or NUL anywhere, or "
          "another control character but TAB, which no request sends.")
      .safeInCallbacks()
      .text("GetUrlPath", &C::GetUrlPath, {"url"})
      .doc(
          "The path of `url`, without its query; null, with a log line, for a text that holds CR, LF or NUL "
          "anywhere, or another control character but TAB, which no request sends.")
      .safeInCallbacks()
      .text("UrlEncode", &C::UrlEncode, {content("text")})
      .doc("`text` percent-encoded, all its UTF-8 bytes but letters, digits and \",-._~\".")
      .safeInCallbacks()
      .text("UrlDecode", &C::UrlDecode, {content("text")})
      .doc("`text` with its percent-encoded bytes decoded.")
      .safeInCallbacks()
      .text("ExtractMetaRefreshUrl", &C::ExtractMetaRefreshUrl, {noNul("html")})
      .doc(
          "The URL of the page's meta refresh; null when it has none. The page is read as by a client that "
          "runs no scripts: what a noscript element holds is markup, so a refresh there counts, while one in "
          "a template's content does not.")
      .text("GenTimeStamp", &C::GenTimeStamp)
      .doc("The current time in RFC 822 form, in GMT, as HTTP dates have it.")
      .safeInCallbacks()
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds`, blocking the thread.");
}

}  // namespace

// The entry point, and the one function here with external linkage, since the helpers sit in an
// unnamed namespace. A new add function takes effect once it is called from here.
void defineHttp(Module& module) {
  // The builder needs a name because the add functions take Builder&, to which a temporary cannot
  // bind. Http is an eventClass, where the hashtable and HTML classes are plain ones: its calls
  // can last long, so it also gets members for aborting, heartbeats and progress.
  Builder http = module.eventClass<C>("Http").talksToServer().oneCommandAtATime();
  // This doc call comes before the first member and so describes the class. The members added in
  // the rest of the chain precede the first topic call and fall under no topic.
  http.doc(
          "An HTTP/1.1 client: GET, POST and other requests, downloads to files, cookies, a cache, logins "
          "and proxies, and the requests of Amazon S3, OCSP and time-stamp authorities.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .loadTaskCaller();
  // The calls run in the order in which the topics are to be registered. Each function opens its
  // own topic before it adds a member, so whole calls can be reordered without members changing
  // groups.
  addRequests(http);
  addDownloads(http);
  addHeaders(http);
  addLogins(http);
  addResults(http);
  addConnections(http);
  addProxies(http);
  addTls(http);
  addCookies(http);
  addCache(http);
  addS3(http);
  addSettings(http);
  addHelpers(http);

  // Lets the time-stamp code obtain a transport without naming ClsHttp. The lambda captures
  // nothing and makes a new object on each call, so proxies, logins or timeouts set on a script's
  // own Http object do not carry over to it. The reference from makeRef ends with the return
  // statement, so the returned transport must itself keep the object alive. The factory is shared
  // by the whole process, and running defineHttp again just assigns an equal one.
  TimestampTransport::defaultFactory = [] { return makeRef<C>()->asTimestampTransport(); };
}

}  // namespace quorvan::js
