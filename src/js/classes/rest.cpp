/*
 * Publishes ClsRest, an HTTP client for REST services, as the script class Rest. defineRest opens
 * one builder and passes it by reference to the helpers, which add their topics to the same class
 * description. The entries share the object's state: the connection, the request fields and
 * parameters, the credentials, the selected part and the last response. A script connects,
 * composes and sets credentials, then either makes a full request, which sends and reads in one
 * call, or sends and reads in separate calls. What was composed serves later requests too, until a
 * remove or clear call drops it.
 */
#include "auth/cls_auth_aws.h"
#include "auth/cls_oauth1.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "basics/cls_url.h"
#include "crypto/secure/cls_secure_string.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_auth_azure_ad.h"
#include "net/rest/cls_auth_azure_sas.h"
#include "net/rest/cls_auth_azure_storage.h"
#include "net/rest/cls_auth_google.h"
#include "net/rest/cls_oauth2.h"
#include "net/rest/cls_rest.h"

namespace quorvan::js {
namespace {

using C = ClsRest;
using Builder = ClassBuilder<C>;

// Adds the entries that open, adopt and close the connection and that limit the waiting. Connect
// builds a connection from host name, port and TLS flag; UseConnection takes one that a Socket has
// already opened, which is the way to use a proxy, an SSH tunnel or other certificate rules. A
// reconnect of an adopted connection goes through the same socket, so those settings still apply
// to it.
void addConnecting(Builder& rest) {
  // The two timeouts overlap. With both at 30000, a server that accepts TCP and then stays silent
  // holds Connect for 2 x 30000 ms, one minute, since the handshake is tried twice; with
  // IdleTimeoutMs at 0, ConnectTimeoutMs covers the handshake. The limit for a response head grows
  // with its size: with IdleTimeoutMs at 10000, a head of 128 KiB after one interim response may
  // take (2 + 2 + 1) x 10000 ms, 50 seconds. withAsync marks the two entries here that wait for
  // the server; UseConnection takes a socket that is connected already.
  rest.topic("Connecting")
      .status("Connect", &C::Connect, {"hostname", "port", "tls", "autoReconnect"}, withAsync)
      .doc(
          "Opens a connection to `hostname` on `port`, with TLS when `tls` is true, in place of any earlier "
          "one. A leading \"https://\" or \"http://\" is removed; nothing else of a URL is, so one that goes "
          "on with a port or a path fails the call, and so does a host name with a port after it. The "
          "server's "
          "certificate must chain to a trusted root and name `hostname`; to connect without that check, "
          "connect a `Socket` with `RequireSslCertVerify` false and give it to `UseConnection`. False when "
          "the connection fails, with the reason in `ConnectFailReason`.\n"
          "@param autoReconnect Whether a request may open the connection again when the server closed it.")
      .status("UseConnection", &C::UseConnection, {"connection", "autoReconnect"})
      .doc(
          "Sends the requests over the connection of `connection`, a connected `Socket`, which keeps its "
          "proxy, SSH tunnel and TLS settings; a reconnect goes through it again, and so verifies the "
          "server's certificate again when the socket requires that. False when the socket is not "
          "connected.")
      .test("Disconnect", &C::Disconnect, {"maxWaitMs"}, withAsync)
      .doc(
          "Closes the connection, waiting up to `maxWaitMs` milliseconds for the server's farewell. Always "
          "true.")
      .property("ConnectFailReason", &C::get_ConnectFailReason)
      .doc("Why the last `Connect` failed; 0 when it succeeded. The codes are listed in docs/sockets.md.")
      .property("ConnectTimeoutMs", &C::get_ConnectTimeoutMs, &C::put_ConnectTimeoutMs)
      .doc(
          "Milliseconds that `Connect` waits for the TCP connection, and for the TLS handshake too while "
          "`IdleTimeoutMs` is 0; 30000 by default. Otherwise `IdleTimeoutMs` bounds the handshake.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc(
          "Milliseconds that a reconnect, and each send and receive of a request, may wait; 30000 by "
          "default. Each read of the TLS handshake of `Connect` waits as long, so a server that accepts the "
          "connection and stays silent holds `Connect` for twice this (the TLS 1.3 try and the retry without "
          "it), whatever `ConnectTimeoutMs` says. A response head as a whole takes at most twice this and "
          "once more for each 64 KiB of it and for each interim response, so a server that trickles it fails "
          "the request.");
}

// Adds the entries that build up a request before it is sent: fields, query parameters, path
// parameters and the MWS signature. They work on the object's stored state, and none is marked
// withAsync, as nothing goes over the connection. Names wrapped in `kept` belong to texts that the
// object holds for later requests, whereas the names given to RemoveHeader and RemoveQueryParam
// serve just to find an entry and stand plain.
void addComposing(Builder& rest) {
  // Set Host after Connect, which empties it; left empty, a TLS connection on port 8443 sends the
  // host with ":8443", one on 443 the host alone. AddQueryParam takes a raw value, AddQueryParams
  // an encoded one: "a=1%202" given to AddQueryParams is stored as "1 2" and is encoded once on
  // sending, while the value "1%202" given to AddQueryParam has its percent sign encoded too, as
  // "1%25202". AddMwsSignature belongs last, because a parameter added or changed after it is not
  // covered by the signature.
  rest.topic("Composing a request")
      .status("AddHeader", &C::AddHeader, {kept("name"), kept("value")})
      .doc(
          "Sets the request field `name` to `value`, replacing the first of that name or adding it at the "
          "end; an empty `value` removes every field of that name. The value \"NOW\" of \"x-ms-date\" "
          "becomes the current time. Always true.")
      .status("RemoveHeader", &C::RemoveHeader, {"name"})
      .doc("Removes every request field `name`. Always true.")
      .status("ClearAllHeaders", &C::ClearAllHeaders)
      .doc("Removes every request field. Always true.")
      .property(exact("Host"), &C::get_Host, &C::put_Host)
      .doc(
          "The Host field. Empty by default, when each request sends the connection's host, an IPv6 address "
          "in brackets, and its port unless that is the scheme's own (80 without TLS, 443 with it); "
          "`Connect` empties it.")
      .property(exact("Authorization"), &C::get_Authorization, &C::put_Authorization)
      .doc("The Authorization field, such as \"Bearer \" and a token; setting it empty removes it.")
      .status("AddQueryParam", &C::AddQueryParam, {kept("name"), kept("value")})
      .doc(
          "Sets the query parameter `name` to `value`, not yet encoded, in place of one of that name. The "
          "parameters join the path of every request, or make the body of a form request, percent-encoded. "
          "True.")
      .status("AddQueryParamSb", &C::AddQueryParamSb, {kept("name"), "value"})
      .doc("As `AddQueryParam`, with the text of the `StringBuilder` `value`.")
      .status("AddQueryParams", &C::AddQueryParams, {kept("queryString")})
      .doc(
          "Adds each \"name=value\" of `queryString`, split at '&'. Values are percent-decoded, names taken "
          "as written, and both kept as `AddQueryParam` keeps them. Always true.")
      .status("RemoveQueryParam", &C::RemoveQueryParam, {"name"})
      .doc("Removes the query parameter `name`. Always true.")
      .status("ClearAllQueryParams", &C::ClearAllQueryParams)
      .doc("Removes every query parameter. Always true.")
      .status("AddPathParam", &C::AddPathParam, {kept("name"), kept("value")})
      .doc(
          "Makes every request replace each occurrence of `name` in its path, such as \"{id}\", by "
          "`value`, as it stands, before the path is percent-encoded. True.")
      .status("ClearAllPathParams", &C::ClearAllPathParams)
      .doc("Removes every path parameter. Always true.")
      .status("AddMwsSignature", &C::AddMwsSignature, {"httpVerb", "uriPath", "domain", "mwsSecretKey"})
      .doc(
          "Adds the Timestamp and Signature query parameters of an Amazon MWS request (signature version "
          "2, HMAC-SHA256), in place of earlier ones, after sorting the parameters. The application adds "
          "AWSAccessKeyId, SignatureMethod and SignatureVersion itself. True, or false, with the query left "
          "as it was, when `uriPath` holds CR, LF or NUL, which no request sends.");
}

// Adds the entries that build a tree of parts and send it. PartSelector works as a cursor kept in
// the object: the header and body methods act on the part it names. After filling a part, set it
// back to empty, or the next AddHeader goes to that part and not to the request.
void addMultipart(Builder& rest) {
  // A selected part is made when missing, so a wrong number can add a part to the body.
  // SetMultipartBodyBinary copies its bytes, but SetMultipartBodyStream has its stream read when
  // the request is sent, so the stream must still be readable then. The boundary is checked before
  // sending because readers that end it at different places would split the body differently:
  // `boundary*=''abc` decodes to "abc" and passes, extended pieces numbered 0 and 2 have a gap and
  // fail, and so does a boundary of 71 characters.
  rest.topic("Multipart bodies")
      .property("PartSelector", &C::get_PartSelector, &C::put_PartSelector)
      .doc(
          "The part that `AddHeader`, `RemoveHeader`, `ClearAllHeaders` and the `SetMultipartBody` methods "
          "act on: \"1\" the first, \"2.1\" the first part inside the second, made when missing. Empty, "
          "the default, for the request itself.")
      .status("SetMultipartBodyString", &C::SetMultipartBodyString, {content("bodyContent")})
      .doc(
          "Makes `bodyContent` the selected part's body, in the charset of its Content-Type. False when "
          "`PartSelector` names no part. A request whose part has characters that its charset lacks fails "
          "before anything is sent.")
      .status("SetMultipartBodySb", &C::SetMultipartBodySb, {"sb"})
      .doc("As `SetMultipartBodyString`, with the text of a `StringBuilder`.")
      .status("SetMultipartBodyBinary", &C::SetMultipartBodyBinary, {"bodyData"})
      .doc("Makes a copy of `bodyData` the selected part's body. False when `PartSelector` names no part.")
      .status("SetMultipartBodyBd", &C::SetMultipartBodyBd, {"bodyData"})
      .doc("As `SetMultipartBodyBinary`, with the bytes of a `BinData`.")
      .status("SetMultipartBodyStream", &C::SetMultipartBodyStream, {"strm"})
      .doc(
          "Makes the selected part's body what `strm` delivers when the request is sent. A stream of "
          "unknown length, or one that the part's Content-Encoding compresses, sends the request chunked; "
          "else it goes with a Content-Length. A part from a `SourceFile` goes as the file stands: one that "
          "changes while it is sent fails the request before its body is complete. False when "
          "`PartSelector` names no part.")
      .status("ClearAllParts", &C::ClearAllParts)
      .doc("Removes every part. True.")
      .text("FullRequestMultipart", &C::FullRequestMultipart, {"httpVerb", "uriPath"}, withAsync)
      .doc(
          "Sends the parts as a multipart body, \"multipart/form-data\" unless the Content-Type names "
          "another multipart type, and returns the response body as text; null on failure. A part whose "
          "Content-Type is multipart holds parts of its own. A Content-Type whose boundary is empty, ends in "
          "a blank or holds a quote or a backslash, which no reader takes, fails the request before it is "
          "sent; the boundary is read as the mail readers read it, the extended form (`boundary*=''abc`) "
          "decoded, so one whose decoded form holds a CR, LF or NUL fails too, as does a Content-Type that "
          "names the boundary twice with values of their own, or one that is no plain `boundary=` and a "
          "token or quoted string with only blanks after it up to its \";\" (`b1 (c)`, `(c)b1`, `b1/x`, "
          "`b1 x`, `boundary*=''b1 x`, `b1'x` with a `'`, `*` or `%` unquoted), a Content-Type whose other "
          "parameters hold a backslash or a quote inside a comment, or extended pieces that are not "
          "numbered from 0 on without a gap, spelt alike, without blanks around the `*` and the `=`, only "
          "the first naming a charset, which readers end or join at different places, or one that is not "
          "1 to 70 "
          "of the boundary characters (letters, digits, `'()+_,-./:=?` and the blank), at any depth.")
      .status("SendReqMultipart", &C::SendReqMultipart, {"httpVerb", "uriPath"}, withAsync)
      .doc(
          "Sends the parts as a multipart body; read the answer with `ReadResponseHeader`. The boundary is "
          "checked as `FullRequestMultipart` checks it.");
}

// Adds the entries that decide how requests show who sends them. A provider object or a pair of
// Basic credentials is attached once and then used with the requests that follow. For the signing
// providers the work is done per request, since the signature depends on what is sent; the token
// providers supply a bearer token, and a request without one fails.
void addAuthorisation(Builder& rest) {
  // Basic credentials give way to an OAuth 1.0a provider, so call ClearAuth before changing from
  // that provider to Basic. ClearAuth also removes the Authorization field, so a value put there
  // by hand has to be set again afterwards. SetAuthAws may correct the region and service of the
  // object it is given, which matters when other code reads or uses that object. Its threshold for
  // 100 Continue is 10 MiB, 10485760 bytes; a body one byte shorter does not reach it. The OAuth
  // 1.0a signature includes port 8443 under TLS but leaves out 443.
  rest.topic("Authorisation")
      .test("SetAuthBasic", &C::SetAuthBasic, {kept("username"), kept("password")})
      .doc(
          "Sends Basic credentials with each request, unless an OAuth 1.0a provider is set. Over plain TCP "
          "to a host other than localhost they are left out, with an error in the log, unless "
          "`UncommonOptions` holds \"AllowInsecureBasicAuth\".")
      .status("SetAuthBasicSecure", &C::SetAuthBasicSecure, {"username", "password"})
      .doc("As `SetAuthBasic`, from two `SecureString` objects; false when one cannot be read.")
      .status("SetAuthOAuth1", &C::SetAuthOAuth1, {"authProvider", "useQueryParams"})
      .doc(
          "Signs each request with the `OAuth1` object `authProvider`, over the method, the URL with its "
          "port unless that is the scheme's own, and every query and form parameter. The OAuth parameters "
          "go into the Authorization field, or into the query when `useQueryParams` is true. True.")
      .status("SetAuthAws", &C::SetAuthAws, {"authProvider"})
      .doc(
          "Signs each request with the `AuthAws` object `authProvider`; a body of 10 MiB or more then waits "
          "for 100 Continue. Corrects its region and service to those of an amazonaws.com host. True.")
      .status("SetAuthOAuth2", &C::SetAuthOAuth2, {"authProvider"})
      .doc(
          "Sends \"Bearer \" and the `AccessToken` of the `OAuth2` object `authProvider` with each request; "
          "a "
          "request fails when there is no token, or its type is not Bearer. True.")
      .status("SetAuthAzureAD", &C::SetAuthAzureAD, {"authProvider"})
      .doc(
          "Sends the `AccessToken` of the `AuthAzureAD` object as a bearer token; no token fails the "
          "request. True.")
      .status("SetAuthGoogle", &C::SetAuthGoogle, {"authProvider"})
      .doc(
          "Sends the `AccessToken` of the `AuthGoogle` object as a bearer token; no token fails the request. "
          "True.")
      .status("SetAuthAzureStorage", &C::SetAuthAzureStorage, {"authProvider"})
      .doc(
          "Signs each request with the Azure Storage shared key of the `AuthAzureStorage` object; stream "
          "bodies then go with a Content-Length. True.")
      .status("SetAuthAzureSas", &C::SetAuthAzureSas, {"authProvider"})
      .doc(
          "Sends \"SharedAccessSignature \" and a token of the `AuthAzureSAS` object with each request; a "
          "request whose token cannot be made is not sent. True.")
      .status("ClearAuth", &C::ClearAuth)
      .doc("Forgets the providers and the Basic credentials, and removes Authorization. True.");
}

// Adds two ways to send. A FullRequest entry sends and then reads the answer; a SendReq entry
// stops after sending, and the script goes on with ReadResponseHeader and then a method that reads
// the body. In the full requests the entry kind follows the result: text where the body is
// returned, so failure is null, and status where it goes into an object that the caller passed, so
// failure is false. `content` wraps the arguments that are body text given as a string.
void addSending(Builder& rest) {
  // One argument name has two roles: binData receives the response in FullRequestNoBodyBd but
  // holds the request body in FullRequestBd. ReadRespSb appends to its StringBuilder, while
  // ReadRespBd and FullRequestNoBodySb replace what was there. Answers are taken oldest first:
  // after two sends, the first ReadResponseHeader belongs to the first request, even when it gives
  // -1. In SetResponseBodyStream, status 215 fits both -210 and -200, but 204 fits -200 only. The
  // reading entries without arguments pass {} because withAsync comes after the list of names.
  rest.topic("Full requests")
      .text("FullRequestNoBody", &C::FullRequestNoBody, {"httpVerb", "uriPath"}, withAsync)
      .doc(
          "Sends `httpVerb` to `uriPath` without a body and returns the response body as text, whatever the "
          "status, which `ResponseStatusCode` gives. Null when sending or reading fails, or when the body "
          "holds bytes that the charset of its Content-Type cannot read (US-ASCII reads as UTF-8); the log "
          "names the charset.\n"
          "@param uriPath The path, with any query; path parameters are replaced and query parameters "
          "added. A fragment after it is not sent. A CR, LF or NUL in it fails the call before anything is "
          "sent; another control character is percent-encoded.")
      .status("FullRequestNoBodySb", &C::FullRequestNoBodySb, {"httpVerb", "uriPath", "sb"}, withAsync)
      .doc("As `FullRequestNoBody`, with the body in place of the text of `sb`. False on failure.")
      .status("FullRequestNoBodyBd", &C::FullRequestNoBodyBd, {"httpVerb", "uriPath", "binData"}, withAsync)
      .doc("As `FullRequestNoBody`, with the body's bytes in place of those of `binData`. False on failure.")
      .text("FullRequestString", &C::FullRequestString, {"httpVerb", "uriPath", content("bodyText")},
            withAsync)
      .doc(
          "Sends `bodyText` in the charset of the Content-Type field (UTF-8 when it names none) and returns "
          "the response body as text; null on failure, and with nothing sent when that charset lacks a "
          "character of it.")
      .status("FullRequestSb", &C::FullRequestSb, {"httpVerb", "uriPath", "requestBody", "responseBody"},
              withAsync)
      .doc("As `FullRequestString`, from and into `StringBuilder` objects. False on failure.")
      .text("FullRequestBinary", &C::FullRequestBinary, {"httpVerb", "uriPath", "bodyBytes"}, withAsync)
      .doc(
          "Sends `bodyBytes`, compressed when Content-Encoding says gzip or deflate, and returns the "
          "response body as text; null on failure.")
      .status("FullRequestBd", &C::FullRequestBd, {"httpVerb", "uriPath", "binData", "responseBody"},
              withAsync)
      .doc("As `FullRequestBinary`, with the bytes of `binData`, into the `StringBuilder` `responseBody`.")
      .text("FullRequestFormUrlEncoded", &C::FullRequestFormUrlEncoded, {"httpVerb", "uriPath"}, withAsync)
      .doc(
          "Sends the query parameters as an application/x-www-form-urlencoded body, in the charset that its "
          "Content-Type names, and returns the response body as text; null on failure, and with nothing sent "
          "when that charset lacks a character of them. The Content-Type is that of this request only.")
      .text("FullRequestStream", &C::FullRequestStream, {"httpVerb", "uriPath", "stream"}, withAsync)
      .doc(
          "Sends what `stream` delivers: chunked when `StreamNonChunked` is false, else with its length, "
          "reading it first when that is unknown. Null on failure; a stream that ends before its length "
          "fails and closes the connection, and so does a `SourceFile` whose size changed, or that was "
          "written, since the stream opened it, before the body is complete. Never sent twice.")
      .topic("Sending and reading apart")
      .status("SendReqNoBody", &C::SendReqNoBody, {"httpVerb", "uriPath"}, withAsync)
      .doc("Sends a request without a body; read the answer with `ReadResponseHeader`. False on failure.")
      .status("SendReqStringBody", &C::SendReqStringBody, {"httpVerb", "uriPath", content("bodyText")},
              withAsync)
      .doc("Sends a request with `bodyText`, as `FullRequestString` does. False on failure.")
      .status("SendReqSb", &C::SendReqSb, {"httpVerb", "uriPath", "bodySb"}, withAsync)
      .doc("Sends a request with the text of `bodySb`. False on failure.")
      .status("SendReqBinaryBody", &C::SendReqBinaryBody, {"httpVerb", "uriPath", "body"}, withAsync)
      .doc("Sends a request with the bytes `body`. False on failure.")
      .status("SendReqBd", &C::SendReqBd, {"httpVerb", "uriPath", "body"}, withAsync)
      .doc("Sends a request with the bytes of the `BinData` `body`. False on failure.")
      .status("SendReqFormUrlEncoded", &C::SendReqFormUrlEncoded, {"httpVerb", "uriPath"}, withAsync)
      .doc("Sends the query parameters as a form body. False on failure.")
      .status("SendReqStreamBody", &C::SendReqStreamBody, {"httpVerb", "uriPath", "stream"}, withAsync)
      .doc("Sends a request with the body that `stream` delivers, as `FullRequestStream` does.")
      .signedCount("ReadResponseHeader", &C::ReadResponseHeader, {}, withAsync)
      .doc(
          "Reads the status line and header of the answer to the oldest request sent and not yet answered; "
          "the status code, or -1 on failure. A request whose connection ended before its answer came "
          "gets -1 in its turn, and never a later request's answer.")
      .text("ReadRespBodyString", &C::ReadRespBodyString, {}, withAsync)
      .doc("Reads the body and returns it as text in the charset of its Content-Type; null on failure.")
      .status("ReadRespSb", &C::ReadRespSb, {"responseBody"}, withAsync)
      .doc("Reads the body and appends it, as text, to `responseBody`. False on failure.")
      .bytes("ReadRespBodyBinary", &C::ReadRespBodyBinary, {}, withAsync)
      .doc(
          "Reads the body, decompressed, as bytes; an empty Buffer, with `LastMethodSuccess` false, on "
          "failure.")
      .status("ReadRespBd", &C::ReadRespBd, {"responseBody"}, withAsync)
      .doc("Reads the body into the `BinData` `responseBody`, replacing its bytes. False on failure.")
      .status("ReadRespBodyStream", &C::ReadRespBodyStream, {"stream", "autoSetStreamCharset"}, withAsync)
      .doc(
          "Writes the body into `stream`; an event stream block by block, until the server closes, the "
          "application aborts or closes the stream's writing side. A chunked body is decompressed on the "
          "way, a sized one arrives as sent. False on failure.\n"
          "@param autoSetStreamCharset Whether the stream takes the charset of the response.")
      .status("SetResponseBodyStream", &C::SetResponseBodyStream,
              {"expectedStatus", "autoSetStreamCharset", "stream"})
      .doc(
          "Makes full requests write the bodies of answers with the status `expectedStatus` into `stream`, "
          "and return \"OK\" or \"FAIL\". A negative status names a range: -200 for 200 to 299, -210 for "
          "210 to 219. True.")
      .none("ClearResponseBodyStream", &C::ClearResponseBodyStream)
      .doc("Makes responses come into memory again.");
}

// Adds read access to what the last request and its answer left in the object. None of these
// entries is marked withAsync, as they look at stored results. They speak of the last request, so
// a script that needs them has to read them before it sends the next one.
void addResponse(Builder& rest) {
  // With NumResponseHeaders at 3 the valid indexes are 0, 1 and 2, and index 3 gives null.
  // ResponseHdrByName stops at the first match, so a field that comes several times, such as
  // Set-Cookie, has to be read by walking the indexes. ResponseStatusCode holds more than HTTP
  // codes: check for 0 and -1 before comparing ranges, since a test such as "below 400" would take
  // both for success, and in debug mode 201 says nothing about a server.
  rest.topic("The response")
      .property("ResponseStatusCode", &C::get_ResponseStatusCode)
      .doc(
          "The status of the last response; 0 when the last request failed before it was read, -1 while none "
          "could be read, 201 after a request in debug mode.")
      .property("ResponseStatusText", &C::get_ResponseStatusText)
      .doc("The text after the status code.")
      .property("ResponseHeader", &C::get_ResponseHeader)
      .doc("The fields of the last response header, one to a line.")
      .property("NumResponseHeaders", &C::get_NumResponseHeaders)
      .doc("How many fields the last response header had.")
      .text("ResponseHdrByName", &C::ResponseHdrByName, {"name"})
      .doc("The value of the first response field `name`; null when there is none.")
      .text("ResponseHdrName", &C::ResponseHdrName, {"index"})
      .doc("The name of the response field at `index`, from 0; null when there is none.")
      .text("ResponseHdrValue", &C::ResponseHdrValue, {"index"})
      .doc("The value of the response field at `index`, from 0; null when there is none.")
      .object("RedirectUrl", &C::RedirectUrl)
      .doc(
          "The absolute URL of the last response's Location field, as a `Url`; null when there is none, or "
          "when it begins with a login and a host without \"//\" (\"u:pw@host/x\", \"http:u:pw@host/x\"), "
          "which names a login that the caller never gave.")
      .property("LastRequestStartLine", &C::get_LastRequestStartLine)
      .doc("The request line of the last request, with its CRLF.")
      .property("LastRequestHeader", &C::get_LastRequestHeader)
      .doc("The header fields of the last request, without the request line.")
      .object("LastJsonData", &C::LastJsonData)
      .doc("Details of the last method as a `JsonObject`; null when it left none.");
}

// Adds the switches that change how requests are made, framed or reported. They are properties of
// the object and not arguments of a call, so a value set for one request also holds for the next
// ones until it is changed.
void addSettings(Builder& rest) {
  // DebugMode and GetLastDebugRequest work as a pair: turn the mode on, make a request, then fetch
  // its bytes. While the mode stays on, requests do not reach the server although full requests
  // report 201, so turn it off before real work. With StreamNonChunked true, a stream of unknown
  // length is read first to find its Content-Length; a stream that has no end in sight therefore
  // needs false, which sends it in chunks.
  rest.topic("Settings")
      .property("DebugMode", &C::get_DebugMode, &C::put_DebugMode)
      .doc(
          "When true, requests go nowhere: their bytes are kept for `GetLastDebugRequest`, and full requests "
          "report a 201 with an empty body. False by default.")
      .status("GetLastDebugRequest", &C::GetLastDebugRequest, {"bd"})
      .doc("Replaces the bytes of `bd` with the last request made in debug mode. True.")
      .property("AllowHeaderFolding", &C::get_AllowHeaderFolding, &C::put_AllowHeaderFolding)
      .doc(
          "Kept for the parts of multipart bodies; the request's own fields are never folded. True by "
          "default.")
      .property("AllowHeaderQB", &C::get_AllowHeaderQB, &C::put_AllowHeaderQB)
      .doc("Kept, and not otherwise used; true by default.")
      .property("PercentDoneOnSend", &C::get_PercentDoneOnSend, &C::put_PercentDoneOnSend)
      .doc("Whether `PercentDone` of a full request follows the upload rather than the download; false.")
      .property("StreamNonChunked", &C::get_StreamNonChunked, &C::put_StreamNonChunked)
      .doc("Whether a stream body is sent with a Content-Length rather than chunked; true by default.");
}

}  // namespace

// Entry point for this class; the helpers above are in an unnamed namespace and can be reached
// only from here. They hold no state of their own and write into the builder they are given, so a
// new topic needs both a helper and a call below.
void defineRest(Module& module) {
  // The builder is kept in a local variable because several functions add to it. The traits for
  // the whole class are set at once, before any entry: the connection, the composed request and
  // the last response exist once per object, and two commands running at the same time would mix
  // them up, hence oneCommandAtATime.
  Builder rest = module.eventClass<C>("Rest").talksToServer().oneCommandAtATime();
  // The class text comes before the members, because a doc call describes what was declared last.
  // Some shared settings in this chain are needed by entries added later: the text of SetAuthBasic
  // looks to `UncommonOptions` for "AllowInsecureBasicAuth", and PercentDoneOnSend chooses what
  // `PercentDone` follows.
  rest.doc(
          "A REST client over one connection kept open between requests: compose the header, the "
          "parameters and the credentials once, then send requests with bodies of text, bytes, forms or "
          "streams, and read responses into memory or a `Stream`, server-sent events included. No status "
          "fails a request.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .uncommonOptions()
      .loadTaskCaller();
  // The calls roughly follow a script's own path: connect, compose, authorise, send, look at the
  // response. Each helper starts with a topic call, so its entries come under its own heading; an
  // entry added between two of these calls would follow the last topic opened.
  addConnecting(rest);
  addComposing(rest);
  // Authorisation is added ahead of multipart bodies although its helper is defined after
  // addMultipart; the builder receives topics in the order of the calls, not of the definitions.
  addAuthorisation(rest);
  addMultipart(rest);
  // This helper opens two topics, so an entry appended at its end falls under "Sending and reading
  // apart" and not under "Full requests".
  addSending(rest);
  addResponse(rest);
  addSettings(rest);
}

}  // namespace quorvan::js
