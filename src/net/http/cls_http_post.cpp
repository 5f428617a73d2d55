// Requests with a body.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "docmodel/json/cls_json_object.h"
#include "files/fs/file_sys.h"
#include "net/http/body_text.h"
#include "net/http/cls_http.h"
#include "net/http/cls_http_request.h"
#include "net/socket/tcp_stream.h"
#include "runtime/method_frame.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

// The request has the URL's path with its query, which therefore is not taken for parameters.
std::optional<HttpCall> ClsHttp::beginBodyCall(std::string_view verb, std::string_view url, ByteView body,
                                               const BodyOptions& options, LogBase& log) {
  auto call = beginCall(verb, url, log);
  // A URL that beginCall turns down ends here; the callers pass the empty result on to
  // fullRequest, which returns it as it is.
  if (!call) return std::nullopt;

  // The body is set before the header is finalized, so the default fields are applied after
  // whatever setBody has put there.
  call->request.emplace().setBody(body, options);
  finalizeRequestHeader(*call->request);
  return call;
}

// Applies the object's default fields to a request that is otherwise ready. Callers set their own
// fields first and call this last.
void ClsHttp::finalizeRequestHeader(_qvHttpRequest& request) const {
  for (const StringPair& field : m_control.defaultFields) request.setHeaderField(field.key, field.value);
  // Comes after the default fields, so that an Accept-Encoding among them, or one set by the
  // caller, is kept and AllowGzip does not decide.
  if (!request.fields.has("Accept-Encoding"))
    request.setHeaderField("Accept-Encoding", m_control.allowGzip ? "gzip" : "");
}

// Sends a prepared call and returns it with its result, or nothing if it was never prepared or the
// transfer failed. An HTTP error status is no failure here: callers who care use checkStatus. The
// call must carry a request, since its data is read without a test.
std::optional<HttpCall> ClsHttp::fullRequest(std::optional<HttpCall> call, ProgressMonitor* monitor,
                                             LogBase& log) {
  constexpr size_t maxSmallBodySize = 8192;
  if (!call) return std::nullopt;

  const HttpRequestData& data = call->request->data;
  // Progress follows the upload only if there is something sizeable to send: a body of 8192 bytes
  // does not count, one of 8193 does. A body from a file or with uploads counts whatever its size,
  // as bodyBytes does not show it.
  call->progressOnUpload =
      data.bodyBytes.size() > maxSmallBodySize || !data.bodyFilePath.empty() || data.hasUploads();
  if (!perform(*call, monitor, log)) return std::nullopt;
  return call;
}

// The common path for a body held in memory: beginBodyCall prepares, fullRequest sends. An empty
// result of the first passes through the second, so one test at the caller covers both.
std::optional<HttpCall> ClsHttp::binaryRequest(std::string_view verb, std::string_view url, ByteView body,
                                               const BodyOptions& options, ProgressMonitor* monitor,
                                               LogBase& log) {
  return fullRequest(beginBodyCall(verb, url, body, options, log), monitor, log);
}

// Prepares the request with an empty body and then names the file as its source, so the content is
// not loaded here.
std::optional<HttpCall> ClsHttp::fileRequest(std::string_view verb, std::string_view url,
                                             std::string_view path, std::string_view contentType,
                                             ProgressMonitor* monitor, LogBase& log) {
  auto call = beginBodyCall(verb, url, {}, {contentType}, log);
  // Tested after the URL was read, so that a bad URL and a missing file are both logged in one
  // call. The test comes before anything is sent.
  if (!FileSys::getStatus(path)) return log.fail("Local file does not exist.");

  // An unusable URL leaves no call to attach the file to; fullRequest then returns nothing.
  if (call) call->request->data.setBodyFile(path);
  return fullRequest(std::move(call), monitor, log);
}

// Gives the body as text only if the status is acceptable too. With a 404 whose body is readable,
// the text is taken, checkStatus yields false, and toText turns the pair into nothing.
std::optional<XString> ClsHttp::textUnlessError(const std::optional<HttpCall>& call, LogBase& log) {
  if (!call) return std::nullopt;
  std::optional<XString> text = takeText(*call, log);
  if (!text) return std::nullopt;
  return toText({std::move(*text), checkStatus(*call, log)});
}

// A body of text goes whole in its charset, or not at all.
std::optional<DataBuffer> ClsHttp::bodyText(std::string_view charset, std::string_view text, LogBase& log) {
  // The advice given here goes into the error message, so it has to name something the caller can
  // do: these members take a charset argument.
  return textInCharset(charset, text, "The text", "pass the charset \"utf-8\"", log);
}

// For members that return a string. A body that could not be encoded arrives empty and nothing is
// sent; an error status gives no text either.
std::optional<XString> ClsHttp::textRequest(std::string_view verb, std::string_view url,
                                            const std::optional<DataBuffer>& body, const BodyOptions& options,
                                            ProgressMonitor* monitor, LogBase& log) {
  return body ? textUnlessError(binaryRequest(verb, url, *body, options, monitor, log), log) : std::nullopt;
}

// For members that return a response object. It differs from textRequest in the outcome: an error
// status still gives a response, which the caller can examine. Nothing is sent if the body could
// not be encoded.
Ref<ClsHttpResponse> ClsHttp::textBodyRequest(std::string_view verb, std::string_view url,
                                              const std::optional<DataBuffer>& body,
                                              const BodyOptions& options, ProgressMonitor* monitor,
                                              LogBase& log) {
  return body ? toResponse(binaryRequest(verb, url, *body, options, monitor, log)) : nullptr;
}

// In the charset that the declaration of the XML names, UTF-8 without one.
std::optional<DataBuffer> ClsHttp::xmlBody(std::string_view xml, LogBase& log) {
  // The bytes have to agree with the declaration they carry. XML that declares iso-8859-1 is sent
  // in iso-8859-1, and a character which that charset lacks stops the request.
  return textInCharset(getXmlCharset(xml).value_or("utf-8"), xml, "The XML",
                       "declare encoding=\"utf-8\" in it", log);
}

// The JSON text is sent with the bytes it has, without a charset conversion. It does not use
// beginBodyCall because its own fields have to be in place before the header is finalized.
Ref<ClsHttpResponse> ClsHttp::postJsonCore(std::string_view url, std::string_view contentType,
                                           std::string_view json, ProgressMonitor* monitor, LogBase& log) {
  auto call = beginCall("POST", url, log);
  if (!call) return nullptr;

  _qvHttpRequest& request = call->request.emplace();
  request.setBody(asBytes(json), {contentType});
  // The answer is asked for in the same type as the body, also when the caller of PostJson2 or
  // PostJson3 chose that type.
  request.setHeaderField("Accept", contentType);
  if (m_namesIdentityEncoding) request.setHeaderField("Content-Encoding", "identity");
  // Last, so that the default fields are applied over the ones set above.
  finalizeRequestHeader(request);
  return toResponse(fullRequest(std::move(call), monitor, log));
}

// Sends the text's bytes unchanged and with default body options, so no content type, digest or
// compression is asked for here.
Ref<ClsHttpResponse> ClsHttp::postBody(std::string_view url, std::string_view text, ProgressMonitor* monitor,
                                       LogBase& log) {
  return toResponse(binaryRequest("POST", url, asBytes(text), {}, monitor, log));
}

// Sends the parameters of a request object as a form. The object is the caller's own and is
// changed: its path, verb and content type stay as set here after the call.
Ref<ClsHttpResponse> ClsHttp::postUrlEncodedUtf8(std::string_view url, _qvHttpRequest& request,
                                                 ProgressMonitor* monitor, LogBase& log) {
  auto call = beginCall("POST", url, log);
  if (!call) return nullptr;

  // The request takes the path and query of the URL as the call read it: a text without a scheme starts
  // with its host there.
  const std::string_view written = trimmed(call->url.text);
  request.setFromUrl(hasSchemeAndAuthority(written) ? std::string{written}
                                                    : "http://" + std::string{written});
  request.setVerb("POST");
  request.contentType = _qvHttpRequest::formContentType;
  // The request has taken the query over from the URL. Left in both places, it could be applied
  // twice.
  call->url.query.clear();
  // Copied only now, when the request is complete; later changes to the caller's object would not
  // reach the call.
  call->request = request;
  return toResponse(fullRequest(std::move(call), monitor, log));
}

// The body options are given by position: content type, md5, gzip. The last two are both bool, so
// swapping them would still compile, here and in the members below.
Ref<ClsHttpResponse> ClsHttp::PBinary(const XString& verb, const XString& url, ByteView data,
                                      const XString& contentType, bool md5, bool gzip,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "PBinary", events};
  return call.finish(
      toResponse(binaryRequest(verb, url, data, {contentType, md5, gzip}, call.monitor(), call.log())));
}

Ref<ClsHttpResponse> ClsHttp::PBinaryBd(const XString& verb, const XString& url, ClsBinData& binData,
                                        const XString& contentType, bool md5, bool gzip,
                                        ProgressEvent* events) {
  MethodFrame call{*this, "PBinaryBd", events};
  return call.finish(toResponse(
      binaryRequest(verb, url, binData.data(), {contentType, md5, gzip}, call.monitor(), call.log())));
}

Ref<ClsHttpResponse> ClsHttp::PText(const XString& verb, const XString& url, const XString& text,
                                    const XString& charset, const XString& contentType, bool md5, bool gzip,
                                    ProgressEvent* events) {
  MethodFrame call{*this, "PText", events};
  // The text is encoded before a request exists. If that fails, textBodyRequest returns null
  // without touching the network.
  return call.finish(textBodyRequest(verb, url, bodyText(charset, text, call.log()), {contentType, md5, gzip},
                                     call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PTextSb(const XString& verb, const XString& url, ClsStringBuilder& sb,
                                      const XString& charset, const XString& contentType, bool md5, bool gzip,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "PTextSb", events};
  // Works on a view of the builder's text and leaves the builder as it is.
  return call.finish(textBodyRequest(verb, url, bodyText(charset, sb.view(), call.log()),
                                     {contentType, md5, gzip}, call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PFile(const XString& verb, const XString& url, const XString& path,
                                    const XString& contentType, bool md5, bool gzip, ProgressEvent* events) {
  MethodFrame call{*this, "PFile", events};
  // The two flags have no effect for a file. They are only noted in the log, and the request goes
  // out without them.
  if (md5 || gzip) call.log().logInfo("A file is sent as it is, without a digest.");
  return call.finish(toResponse(fileRequest(verb, url, path, contentType, call.monitor(), call.log())));
}

// Returns text, so an error status gives nothing; PBinary sends the same body and returns the
// response whatever its status.
std::optional<XString> ClsHttp::PostBinary(const XString& url, ByteView data, const XString& contentType,
                                           bool md5, bool gzip, ProgressEvent* events) {
  MethodFrame call{*this, "PostBinary", events};
  return call.finish(textUnlessError(
      binaryRequest("POST", url, data, {contentType, md5, gzip}, call.monitor(), call.log()), call.log()));
}

std::optional<XString> ClsHttp::PutBinary(const XString& url, ByteView data, const XString& contentType,
                                          bool md5, bool gzip, ProgressEvent* events) {
  MethodFrame call{*this, "PutBinary", events};
  return call.finish(textUnlessError(
      binaryRequest("PUT", url, data, {contentType, md5, gzip}, call.monitor(), call.log()), call.log()));
}

// An unencodable text, a failed transfer and an error status all come back as no text; the log
// tells them apart.
std::optional<XString> ClsHttp::PutText(const XString& url, const XString& text, const XString& charset,
                                        const XString& contentType, bool md5, bool gzip,
                                        ProgressEvent* events) {
  MethodFrame call{*this, "PutText", events};
  return call.finish(textRequest("PUT", url, bodyText(charset, text, call.log()), {contentType, md5, gzip},
                                 call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PostJson(const XString& url, const XString& json, ProgressEvent* events) {
  MethodFrame call{*this, "PostJson", events};
  return call.finish(postJsonCore(url, "application/json", json, call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PostJson2(const XString& url, const XString& contentType, const XString& json,
                                        ProgressEvent* events) {
  MethodFrame call{*this, "PostJson2", events};
  return call.finish(postJsonCore(url, contentType, json, call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PostJson3(const XString& url, const XString& contentType, ClsJsonObject& json,
                                        ProgressEvent* events) {
  MethodFrame call{*this, "PostJson3", events};
  // The object is written out before a connection is made, so a failure to do so sends nothing.
  const auto text = json.emit(call.log());
  if (!text) return call.fail();
  return call.finish(postJsonCore(url, contentType, *text, call.monitor(), call.log()));
}

// The charset argument decides the encoding, not the declaration inside the XML. XmlRpc does the
// reverse: it has no such argument and follows the declaration.
Ref<ClsHttpResponse> ClsHttp::PostXml(const XString& url, const XString& xml, const XString& charset,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "PostXml", events};
  return call.finish(textBodyRequest("POST", url, bodyText(charset, xml, call.log()), {"application/xml"},
                                     call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::PostUrlEncoded(const XString& url, ClsHttpRequest& request,
                                             ProgressEvent* events) {
  MethodFrame call{*this, "PostUrlEncoded", events};
  return call.finish(postUrlEncodedUtf8(url, request.request(), call.monitor(), call.log()));
}

std::optional<XString> ClsHttp::XmlRpc(const XString& url, const XString& xml, ProgressEvent* events) {
  MethodFrame call{*this, "XmlRpc", events};
  return call.finish(
      textRequest("POST", url, xmlBody(xml, call.log()), {"text/xml"}, call.monitor(), call.log()));
}

std::optional<XString> ClsHttp::XmlRpcPut(const XString& url, const XString& xml, ProgressEvent* events) {
  MethodFrame call{*this, "XmlRpcPut", events};
  return call.finish(
      textRequest("PUT", url, xmlBody(xml, call.log()), {"text/xml"}, call.monitor(), call.log()));
}

// Builds its header itself instead of calling finalizeRequestHeader, so no Accept-Encoding is
// added here on account of AllowGzip.
Ref<ClsHttpResponse> ClsHttp::GetHead(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "GetHead", events};
  auto transfer = beginCall("HEAD", url, call.log());
  if (!transfer) return call.fail();

  _qvHttpRequest& request = transfer->request.emplace();
  for (const StringPair& field : m_control.defaultFields) request.setHeaderField(field.key, field.value);
  // Removed after the default fields were applied, so that these three do not come back through
  // them.
  for (const char* name : {"User-Agent", "Accept", "Accept-Language"}) request.fields.remove(name);
  return call.finish(toResponse(fullRequest(std::move(transfer), call.monitor(), call.log())));
}

// Takes the target in parts instead of as a URL. The call is therefore filled in by hand, without
// beginCall, and path and verb come from the request object.
Ref<ClsHttpResponse> ClsHttp::SynchronousRequest(const XString& domain, int port, bool ssl,
                                                 ClsHttpRequest& request, ProgressEvent* events) {
  MethodFrame call{*this, "SynchronousRequest", events};
  // Done before the arguments are checked, so that a rejected domain does not leave the result of
  // an earlier request in view.
  resetLastResult();
  if (!hostNameIsClean(domain.getUtf8(), call.log())) return call.fail();
  std::string host = toLowerAscii(trimmed(domain));
  if (containsSubstring(host, "http://") || containsSubstring(host, "https://"))
    return call.fail(
        "The 1st argument to the SynchronousRequest method should contain just the domain, NOT the entire "
        "URL.");

  // Lets a bracketed IPv6 address or a trailing slash through: "[::1]" becomes "::1" and "host/"
  // becomes "host". What consisted of such characters alone is empty now and is refused.
  removeAnyOf(host, "/[]");
  if (host.empty()) return call.fail("No domain");
  call.log().logData("domain", withPasswordsMasked(host));
  if (containsChar(host, ':'))
    call.log().logInfo("Assuming an ipv6 address because the domain contains a ':' char.");

  HttpCall transfer;
  // The ipv6 flag rests on the colon alone, by the same test as the log message above.
  transfer.url = {.host = host,
                  .port = port == 0 ? UrlObject::httpPort : port,
                  .tls = ssl,
                  .ipv6 = containsChar(host, ':')};
  transfer.url.path = request.request().getPath();
  transfer.verb = request.request().getVerb();
  // A copy, so the caller's request object is not altered by the transfer.
  transfer.request = request.request();
  return call.finish(toResponse(fullRequest(std::move(transfer), call.monitor(), call.log())));
}

}  // namespace quorvan
