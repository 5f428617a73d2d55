#include "js/frame/module.h"
#include "net/http/cls_upload.h"

namespace quorvan::js {
namespace {

using C = ClsUpload;

void addServer(ClassBuilder<C>& upload) {
  upload.topic("The server")
      .property("Hostname", &C::get_Hostname, &C::put_Hostname)
      .doc(
          "The host to post to, kept in lower case; a leading \"http://\" or \"https://\" and anything from "
          "the first \"/\" are dropped. Empty by default, which fails an upload.")
      .property("Port", &C::get_Port, &C::put_Port)
      .doc("The server's port; 80 by default.")
      .property(kept("Path"), &C::get_Path, &C::put_Path)
      .doc(
          "The path to post to, such as \"/upload.php\"; a missing leading \"/\" is added. Empty by default. "
          "It goes in windows-1252, percent-encoded: one with other characters fails an upload, so "
          "percent-encode their UTF-8 bytes. One that holds CR, LF or NUL fails an upload before anything is "
          "sent.")
      .property("Ssl", &C::get_Ssl, &C::put_Ssl)
      .doc(
          "Set true to post over TLS, through a CONNECT tunnel of the proxy when `ProxyDomain` is set; false "
          "by default. The server's certificate is verified as `RequireSslCertVerify` says.")
      .property(exact("Login"), &C::get_Login, &C::put_Login)
      .doc("The user name of a Basic login, sent when `Password` is set too; empty by default.")
      .property(exact("Password"), &C::get_Password, &C::put_Password)
      .doc(
          "The password that goes with `Login`; empty by default. It is sent in the clear unless `Ssl` is "
          "set.")
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .doc("The local IP address to connect from; empty, the default, to let the system choose.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6; `Global`'s setting by default.")
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .doc(
          "Milliseconds to wait for the connection, and for the server whenever it is to answer; 30,000 by "
          "default. With `Ssl`, each read of the TLS handshake waits as long, so a server that accepts the "
          "connection and stays silent holds the upload for twice this (the TLS 1.3 try and the retry "
          "without it).")
      .property("RequireSslCertVerify", &C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify)
      .doc(
          "Whether the TLS server's certificate must chain to a trusted root and name `Hostname`; true by "
          "default. False accepts any certificate, and so sends `Login` and `Password` to whoever answers.")
      .property("SslAllowedCiphers", &C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers)
      .doc(
          "The cipher suites the TLS handshake may agree on, separated by commas; empty, the default, for "
          "all "
          "that are built in but RC4, DES and triple DES, \"all\" for those too, \"best-practices\" as the "
          "default.")
      .property("SslProtocol", &C::get_SslProtocol, &C::put_SslProtocol)
      .doc(
          "The TLS versions to offer, such as \"TLS 1.2 or higher\"; \"default\" by default, which is TLS "
          "1.2 "
          "to TLS 1.3, as is a name that is not known. SSL 3.0, TLS 1.0 and TLS 1.1 only when the name is of "
          "a "
          "range that holds them.")
      .property("TlsPinSet", &C::get_TlsPinSet, &C::put_TlsPinSet)
      .doc(
          "Pins for the server's public key, \"hashAlgorithm, encoding, pin1, pin2...\". The handshake fails "
          "when the key matches none; empty, the default, checks nothing.");
}

void addProxy(ClassBuilder<C>& upload) {
  upload.topic("Proxy")
      .property("ProxyDomain", &C::get_ProxyDomain, &C::put_ProxyDomain)
      .doc(
          "The HTTP proxy to post through, with the whole URL in the request line, or through its CONNECT "
          "tunnel when `Ssl` is set; empty, the default, for none.")
      .property("ProxyPort", &C::get_ProxyPort, &C::put_ProxyPort)
      .doc("The HTTP proxy's port; 80 by default.")
      .property(exact("ProxyLogin"), &C::get_ProxyLogin, &C::put_ProxyLogin)
      .doc(
          "The user name of a Basic login to the proxy, sent when `ProxyPassword` is set too; empty by "
          "default.")
      .property(exact("ProxyPassword"), &C::get_ProxyPassword, &C::put_ProxyPassword)
      .doc("The password that goes with `ProxyLogin`; empty by default.");
}

void addContent(ClassBuilder<C>& upload) {
  upload.topic("What to send")
      .none("AddParam", &C::AddParam, {kept("name"), kept("value")})
      .doc("Adds a form field `name` with `value`, sent as UTF-8 text before the files.")
      .none("ClearParams", &C::ClearParams)
      .doc("Removes every form field that `AddParam` added.")
      .none("AddFileReference", &C::AddFileReference, {"name", "path"})
      .doc(
          "Adds the file at `path` under the form field `name`, read when it is sent. The part names the "
          "file without its folder, with the content type of its extension. A file whose size changed, or "
          "that is written while it is sent, fails the upload before the body is complete.")
      .none("ClearFileReferences", &C::ClearFileReferences)
      .doc("Removes every file that `AddFileReference` added.")
      .none("AddCustomHeader", &C::AddCustomHeader, {exact("name"), exact("value")})
      .doc(
          "Sends the header field `name` with `value`, replacing one of that name; an empty value removes "
          "it. Content-Length, Authorization, and Expect while `Expect100Continue` is on, are not sent.")
      .property("Expect100Continue", &C::get_Expect100Continue, &C::put_Expect100Continue)
      .doc(
          "Whether to send \"Expect: 100-continue\" and wait for the server's go-ahead before the body; "
          "true by default. Another answer fails the upload; when none has come within a second, the body "
          "is sent all the same.")
      .property("ChunkSize", &C::get_ChunkSize, &C::put_ChunkSize)
      .doc(
          "Kept for old scripts, from 300 to 3,000,000 (below 1 resets it to 65,535, the default); nothing "
          "reads it.")
      .property("BandwidthThrottleUp", &C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp)
      .doc(
          "The most bytes per second to send; 0, the default, for no limit. A change applies at once to an "
          "upload that is running.");
}

void addUploading(ClassBuilder<C>& upload) {
  upload.topic("Uploading")
      .status("BlockingUpload", &C::BlockingUpload, {}, withAsync)
      .doc(
          "Posts the fields and files as one multipart/form-data request and reads the answer, in this "
          "thread. True only for a 200 response; the answer is kept in `ResponseStatus` and the others.")
      .status("BeginUpload", &C::BeginUpload)
      .doc(
          "Connects, then posts on a thread of its own, which holds the object until it ends: meanwhile read "
          "only `UploadInProgress`, `NumBytesSent`, `PercentUploaded`, `TotalUploadSize` and "
          "`UploadSuccess`. "
          "False when the connection fails.")
      .none("AbortUpload", &C::AbortUpload)
      .doc("Asks the upload that `BeginUpload` started to stop, which it does at its next wait.")
      .bytes("UploadToMemory", &C::UploadToMemory)
      .doc(
          "The whole request as it would be sent, without connecting; when a file cannot be read, what was "
          "made until then, with `LastMethodSuccess` false.")
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .doc("Waits `milliseconds` in this thread, such as between looks at `UploadInProgress`.")
      .property("UploadInProgress", &C::get_UploadInProgress)
      .doc("Whether an upload is running.")
      .property("NumBytesSent", &C::get_NumBytesSent)
      .doc("How many bytes of the request have been sent so far.")
      .property("TotalUploadSize", &C::get_TotalUploadSize)
      .doc("The size of the whole request, in bytes, once the upload has begun.")
      .property("PercentUploaded", &C::get_PercentUploaded)
      .doc("How much of the request has been sent, from 0 to 100.")
      .property("UploadSuccess", &C::get_UploadSuccess)
      .doc("Whether the last upload ended with a 200 response.");
}

void addResponse(ClassBuilder<C>& upload) {
  upload.topic("The response")
      .property("ResponseStatus", &C::get_ResponseStatus)
      .doc("The status code of the last response; 0 when the last upload got none.")
      .property("ResponseHeader", &C::get_ResponseHeader)
      .doc("The status line and header fields of the last response.")
      .property("ResponseBody", &C::get_ResponseBody)
      .doc(
          "The body of the last response, after any gzip encoding was undone: a body of at least 11 bytes "
          "that "
          "begins 1F 8B is inflated, and one that does not inflate is kept as it came. A body, or its "
          "inflation, longer than 4,294,967,295 bytes fails the upload: one that declares more fails before "
          "it is read, and the connection is closed. After such a failure it is empty (a gzip body that "
          "inflates past the limit stays as it came).")
      .property("ResponseBodyStr", &C::get_ResponseBodyStr)
      .doc(
          "`ResponseBody` as text, decoded from the charset of its Content-Type, UTF-8 without one or for "
          "US-ASCII; null, with `LastMethodSuccess` false, when it holds bytes that the "
          "charset cannot read.");
}

}  // namespace

void defineUpload(Module& module) {
  auto upload = module.eventClass<C>("Upload").talksToServer();
  upload.doc(
      "Posts form fields and files to one server as a multipart/form-data request, in this thread or on one "
      "of its own, and keeps the response.");
  upload.logProperties().abortCurrent().heartbeatMs().percentDoneScale();
  addServer(upload);
  addProxy(upload);
  addContent(upload);
  addUploading(upload);
  addResponse(upload);
  upload.loadTaskCaller();
}

}  // namespace quorvan::js
