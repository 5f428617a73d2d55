// Requests without a body, and downloads.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "crypto/hash/hash.h"
#include "files/fs/file_sys.h"
#include "net/http/body_decoding.h"
#include "net/http/cls_http.h"
#include "net/http/request_head.h"
#include "runtime/method_frame.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

// Runs requests that have no body of their own, and delivers the answer as a response object,
// text, bytes, a digest or a file. Most members prepare a call with beginCall and send it through
// quickRequestDb, which also keeps a readable body as the last response text; the string members
// go through httpRequestStr instead. A transfer that took place counts as done whatever its
// status, so success is decided afterwards, by checkStatus or by the member itself. Members that
// return a response object leave that judgement to the caller.
Ref<ClsHttpResponse> ClsHttp::toResponse(std::optional<HttpCall> call) {
  if (!call) return nullptr;
  return makeRef<ClsHttpResponse>(std::move(call->result), std::move(call->body), call->url.host);
}

// Drops the text when it is marked as unsuccessful, so that string members never return an error
// page as their result. QuickGetSb does not use this and keeps the text.
std::optional<XString> ClsHttp::toText(Partial<XString> text) {
  if (!text) return std::nullopt;
  return std::move(text.value);
}

// Sends the call and, where it makes sense, keeps its body as text in m_lastResponseBody. An empty
// call passes through, so callers can hand over the result of beginCall untested.
std::optional<HttpCall> ClsHttp::quickRequestDb(std::optional<HttpCall> call, ProgressMonitor* monitor,
                                                LogBase& log) {
  if (!call || !perform(*call, monitor, log)) return std::nullopt;

  const HttpResponseHeader& response = call->result.response;
  // Lower case, because media types are compared without regard to case. Searching for parts also
  // finds types such as "application/soap+xml".
  const std::string type = toLowerAscii(response.fields.get("Content-Type"));
  const bool isText =
      containsSubstring(type, "text") || containsSubstring(type, "xml") || containsSubstring(type, "json");
  // The kept text is what the body reads as, as the text members read it (the charset that the header, a meta
  // tag or the XML declaration names), or nothing; the bytes themselves are the call's result, so a body that
  // reads as no text fails nothing.
  if (isWorthKeeping(call->body.size()) && (isText || !response.isSuccess())) {
    // Reading is only an attempt here, so its messages must not appear in the log of a request
    // that went well.
    LogNull quiet{log};
    // Assigned, not appended: an append takes a leading U+FEFF for a mark, and that of the body is text.
    if (std::optional<XString> text = convertResponseBodyToUtf8(call->body, response, quiet))
      m_lastResponseBody = std::move(*text);
  }
  return call;
}

// Gives the body only with an acceptable status. Use quickGetInto where the body of an error
// answer is wanted as well.
std::optional<DataBuffer> ClsHttp::quickGet(std::string_view url, ProgressMonitor* monitor, LogBase& log) {
  auto call = quickRequestDb(beginCall("GET", url, log), monitor, log);
  if (!call || !checkStatus(*call, log)) return std::nullopt;
  return std::move(call->body);
}

Ref<ClsHttpResponse> ClsHttp::quickRequest(std::string_view verb, std::string_view url,
                                           ProgressMonitor* monitor, LogBase& log) {
  return toResponse(quickRequestDb(beginCall(verb, url, log), monitor, log));
}

bool ClsHttp::downloadToFile(std::string_view url, std::string_view path, DownloadFile::Mode mode,
                             ProgressMonitor* monitor, LogBase& log) {
  auto call = beginCall("GET", url, log);
  if (!call) return false;
  // Checked before the path is put into the call, so nothing is requested that could not be
  // stored.
  if (path.empty()) return log.fail("The local file path is empty.");

  log.logData("toLocalPath", path);
  call->downloadPath = path;
  call->downloadMode = mode;
  if (mode == DownloadFile::Mode::Resume) {
    const auto status = FileSys::getStatus(path);
    // The size of the file is the offset to go on from: with 1000 bytes present, the download
    // resumes at 1000. A file that does not exist gives 0, a download from the start.
    call->resumePoint = status ? status->size : 0;
    log.logDataLong("resumePoint", static_cast<int64_t>(*call->resumePoint));
  }

  // The mode and the resume point travel inside the call; the file is written during the transfer,
  // not here.
  call = quickRequestDb(std::move(call), monitor, log);
  if (!call) return log.fail("httpDownloadFile failed.");
  // The error text is logged up to a limit, so that a long error page does not flood the log.
  if (call->result.response.isError()) log.logDataXTrunc("errResponseBody2", call->body.text(), 8192);
  return checkStatus(*call, log);
}

std::optional<XString> ClsHttp::QuickGetStr(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickGetStr", events};
  return call.finish(toText(httpRequestStr("GET", url, call.monitor(), call.log())));
}

std::optional<XString> ClsHttp::QuickDeleteStr(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickDeleteStr", events};
  return call.finish(toText(httpRequestStr("DELETE", url, call.monitor(), call.log())));
}

std::optional<XString> ClsHttp::QuickPutStr(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickPutStr", events};
  return call.finish(toText(httpRequestStr("PUT", url, call.monitor(), call.log())));
}

bool ClsHttp::QuickGetSb(const XString& url, ClsStringBuilder& sb, ProgressEvent* events) {
  MethodFrame call{*this, "QuickGetSb", events};
  Partial<XString> text = httpRequestStr("GET", url, call.monitor(), call.log());
  // Replaces what the builder held, also on failure: it then has whatever text came with the
  // failed request. The return value alone tells whether that text is the wanted one.
  sb.text() = std::move(text.value);
  return call.finish(text.succeeded);
}

std::optional<DataBuffer> ClsHttp::QuickGet(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickGet", events};
  return call.finish(quickGet(url, call.monitor(), call.log()));
}

// Hands the body over before the status is checked, so the caller's buffer holds the body of an
// error answer too. If no answer came, the buffer is emptied and does not keep old data.
bool ClsHttp::quickGetInto(std::string_view url, DataBuffer& body, ProgressMonitor* monitor, LogBase& log) {
  auto call = quickRequestDb(beginCall("GET", url, log), monitor, log);
  body = call ? std::move(call->body) : DataBuffer{};
  return call && checkStatus(*call, log);
}

bool ClsHttp::QuickGetBd(const XString& url, ClsBinData& binData, ProgressEvent* events) {
  MethodFrame call{*this, "QuickGetBd", events};
  return call.finish(quickGetInto(url, binData.data(), call.monitor(), call.log()));
}

bool ClsHttp::DownloadBd(const XString& url, ClsBinData& binData, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadBd", events};
  return call.finish(quickGetInto(url, binData.data(), call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::QuickGetObj(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickGetObj", events};
  return call.finish(quickRequest("GET", url, call.monitor(), call.log()));
}

Ref<ClsHttpResponse> ClsHttp::QuickRequest(const XString& verb, const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "QuickRequest", events};
  return call.finish(quickRequest(verb, url, call.monitor(), call.log()));
}

// Reads the body in the charset the caller names, not in the one the response declares. The text
// is appended to the builder, unlike in QuickGetSb, and on failure the builder is left alone.
bool ClsHttp::DownloadSb(const XString& url, const XString& charset, ClsStringBuilder& sb,
                         ProgressEvent* events) {
  MethodFrame call{*this, "DownloadSb", events};
  const auto body = quickGet(url, call.monitor(), call.log());
  if (!body) return call.fail();
  // A text that begins with U+FEFF keeps it: it is a character after the byte-order mark.
  if (const auto text = bodyTextInCallersCharset(*body, charset.getUtf8(), call.log())) {
    sb.text().appendUtf8(*text);
    return call.finish(true);
  }

  // Logged apart from the conversion error, so that the reader of the log does not look for the
  // cause in the transfer.
  call.log().logError("The file downloaded successfully, but..");
  return call.fail("Failed to convert downloaded file from specified charset.");
}

std::optional<XString> ClsHttp::DownloadHash(const XString& url, const XString& hashAlgorithm,
                                             const XString& encoding, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadHash", events};
  // The algorithm's name is looked up first, so that an unknown one costs no download.
  const std::optional<HashId> hash = _qvHash::hashIdNamed(hashAlgorithm.getUtf8(), call.log());
  if (!hash) return call.fail();
  const auto body = quickGet(url, call.monitor(), call.log());
  // The digest covers the body as quickGet returns it, and the whole body is in memory at this
  // point.
  const auto digest = body ? _qvHash::doHash(*body, *hash) : std::nullopt;
  if (!digest) return call.fail();
  return call.finish(encodeBinaryToSb(encoding, *digest));
}

bool ClsHttp::Download(const XString& url, const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "Download", events};
  return call.finish(downloadToFile(url, path, DownloadFile::Mode::Replace, call.monitor(), call.log()));
}

bool ClsHttp::DownloadAppend(const XString& url, const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadAppend", events};
  return call.finish(downloadToFile(url, path, DownloadFile::Mode::Append, call.monitor(), call.log()));
}

bool ClsHttp::ResumeDownload(const XString& url, const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "ResumeDownload", events};
  return call.finish(downloadToFile(url, path, DownloadFile::Mode::Resume, call.monitor(), call.log()));
}

// Goes on from the bytes the object already holds and judges the status itself, because whether to
// append or to replace depends on it.
bool ClsHttp::ResumeDownloadBd(const XString& url, ClsBinData& binData, ProgressEvent* events) {
  MethodFrame call{*this, "ResumeDownloadBd", events};
  auto transfer = beginCall("GET", url, call.log());
  // With 100 bytes held, the transfer is asked to start at offset 100; an empty object gives 0.
  if (transfer) transfer->resumePoint = binData.data().size();
  transfer = quickRequestDb(std::move(transfer), call.monitor(), call.log());
  if (!transfer) return call.fail();

  const HttpResponseHeader& response = transfer->result.response;
  call.log().logDataLong("responseStatus", response.statusCode);
  // A 200 means that the server sent the content from its beginning, so the old bytes have to go
  // first. With 100 of 150 bytes held, a 206 appends the missing 50, while a 200 clears the 100
  // and stores all 150.
  if (response.statusCode == HttpStatus::Ok) binData.data().clear();
  // The body of an error answer is never added, so the bytes held so far remain good for another
  // attempt.
  if (response.isSuccess()) binData.data().append(transfer->body);
  return call.finish(response.isSuccess());
}

// Shows the header that a GET for this URL would have, without sending it. It uses the object's
// current settings, so the text changes along with them.
std::optional<XString> ClsHttp::RenderGet(const XString& url) {
  MethodFrame call{*this, "RenderGet"};
  const auto transfer = beginCall("GET", url, call.log());
  if (!transfer) return call.fail();

  const auto request = call.finish(renderRequest(*transfer, {.url = transfer->url, .verb = transfer->verb},
                                                 m_control, tcpSettings(), nullptr, call.log()));
  if (!request) return std::nullopt;
  // Only the head is returned.
  return request->head;
}

}  // namespace quorvan
