/*
 * Composes an HTTP request piece by piece in one member, m_request, and writes it out whole on
 * demand. Parts and parameters share one list of items, the body lies beside it in m_request.data,
 * and header fields have their own set. The upload methods meet in addUpload(), and the loaders
 * that take bytes or text meet in loadBody(). Both Generate methods render through writeRequest(),
 * one into a string and one into a file. AddMwsSignature() signs the verb, the path and the
 * parameters as they stand at that moment, so it belongs after they are set.
 */
#include "net/http/cls_http_request.h"
#include <map>
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/numbers.h"
#include "core/percent_encoding.h"
#include "core/string_ops.h"
#include "crypto/hash/hmac.h"
#include "files/fs/file_sys.h"
#include "files/io/memory_output.h"
#include "files/time/date_parser.h"
#include "net/http/body_text.h"
#include "net/http/http_control.h"
#include "net/http/request_head.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

using Kind = HttpRequestItem::Kind;

constexpr std::string_view placeholderHost = "DOMAIN";

// A body or a part given as text goes whole in its charset, or the call fails.
std::optional<DataBuffer> charsetText(std::string_view charset, std::string_view text, LogBase& log) {
  return textInCharset(charset, text, "The text", "pass the charset \"utf-8\"", log);
}

// Writes the request as it would go to a server, with none of the settings of an HTTP object.
bool writeRequest(const _qvHttpRequest& request, _qvOutput& output, LogBase& log) {
  // Rendering needs a host and the request has none of its own, so the output names a fixed one.
  // The path appears twice on purpose: in the URL to render for and inside the copied request.
  HttpCall call;
  call.url.host = placeholderHost;
  call.url.path = request.getPath();
  call.request = request;

  // Empty when the request cannot be rendered, and then nothing is written at all.
  const auto rendered =
      renderRequest(call, {.url = call.url, .verb = request.getVerb()}, {}, {}, nullptr, log);
  _qvIoParams io;
  const auto write = [&](ByteView chunk, bool) { return output.writeBytes(chunk, io, log); };
  // The chain stops at the first failure, so no body follows a head that could not be written. The
  // body goes out chunk by chunk through the same output.
  return rendered && output.writeString(rendered->head, io, log) &&
         rendered->body.forEachChunk(write, io, log);
}

// Signature version 2 of Amazon's services.
std::string mwsStringToSign(const _qvHttpRequest& request, std::string_view domain) {
  // Signing wants the parameters in byte order of their unencoded names, and capitals sort before
  // small letters: b=2 added before A=1 gives A=1&b=2. A multimap keeps two parameters of one
  // name, in the order they were added. The keys and values are views into the request's items, so
  // the request must not change before the pairs are built.
  std::multimap<std::string_view, std::string_view> sorted;
  for (const HttpRequestItem& item : request.data.items) sorted.emplace(item.name, item.data.text());

  std::vector<std::string> pairs;
  for (const auto& [name, value] : sorted)
    pairs.push_back(percentEncodeUnreserved(name) + '=' + percentEncodeUnreserved(value));
  // Four parts with a line feed between them and none at the end. The receiver rebuilds this text
  // from the request it gets, so another order or one extra line feed would give a different
  // signature.
  return request.getVerb() + '\n' + std::string{domain} + '\n' + request.getPath() + '\n' + join(pairs, "&");
}

}  // namespace

// Null for a negative index or one past the last item. The pointer leads into the vector of items,
// so adding or removing an item can leave it dangling; use it at once.
const HttpRequestItem* ClsHttpRequest::itemAt(int index) const {
  return index >= 0 && index < get_NumParams() ? &m_request.data.items[static_cast<size_t>(index)] : nullptr;
}

// Appends one part to the list that also holds the parameters, so a part counts in get_NumParams()
// and takes the next index. For Kind::File the filename is the local path and the bytes are empty.
// The result is true in every case, which lets callers hand it straight to finish().
bool ClsHttpRequest::addUpload(Kind kind, std::string_view name, std::string_view filename, ByteView bytes,
                               std::string_view contentType, std::string_view charset) {
  m_request.data.items.push_back({kind, std::string{name}, DataBuffer{bytes}, std::string{filename},
                                  std::string{trimmed(contentType)}, std::string{charset}});
  return true;
}

// An empty optional means that the caller could not get the bytes. The request is then left as it
// was, and the caller decides whether the old body may stay. Bytes of length zero are a value and
// count as loaded.
bool ClsHttpRequest::loadBody(std::optional<DataBuffer> bytes) {
  if (bytes) m_request.data.setBodyBytes(std::move(*bytes));
  return bytes.has_value();
}

void ClsHttpRequest::releaseBody() {
  const CritSecExitor lock{*this};
  m_request.data.setBodyBytes({});
}

XString ClsHttpRequest::get_Boundary() const {
  const CritSecExitor lock{*this};
  return m_request.boundary;
}

void ClsHttpRequest::put_Boundary(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.boundary = value.getUtf8();
}

XString ClsHttpRequest::get_Charset() const {
  const CritSecExitor lock{*this};
  return m_request.charset;
}

void ClsHttpRequest::put_Charset(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.charset = value.getUtf8();
}

XString ClsHttpRequest::get_HttpVersion() const {
  const CritSecExitor lock{*this};
  return m_request.httpVersion;
}

void ClsHttpRequest::put_HttpVersion(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.httpVersion = value.getUtf8();
}

// Gives the media type without its parameters: a stored "text/xml; charset=utf-8" reads back as
// "text/xml". What put_ContentType() was given can therefore differ from what this returns.
XString ClsHttpRequest::get_ContentType() const {
  const CritSecExitor lock{*this};
  return trimmed(getBefore(m_request.contentType, ";"), blankChars);
}

// Keeps the parameters after the semicolon too. A blank value clears the type and also the mark
// that the caller chose it.
void ClsHttpRequest::put_ContentType(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.contentType = trimmed(value.view(), blankChars);
  m_request.explicitContentType = !m_request.contentType.empty();
}

// A property has no log of its own to report to, so messages from generating the header are
// dropped.
XString ClsHttpRequest::get_EntireHeader() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return m_request.genHeaderSb(quiet);
}

// Replaces the whole set of header fields, including those from earlier AddHeader() calls.
void ClsHttpRequest::put_EntireHeader(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.fields = HttpFields::parse(value);
}

XString ClsHttpRequest::get_HttpVerb() const {
  const CritSecExitor lock{*this};
  return m_request.getVerb();
}

void ClsHttpRequest::put_HttpVerb(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.setVerb(value);
}

XString ClsHttpRequest::get_Path() const {
  const CritSecExitor lock{*this};
  return m_request.getPath();
}

void ClsHttpRequest::put_Path(const XString& value) {
  const CritSecExitor lock{*this};
  m_request.setPath(value);
}

bool ClsHttpRequest::get_SendCharset() const {
  const CritSecExitor lock{*this};
  return m_request.sendCharset;
}

void ClsHttpRequest::put_SendCharset(bool value) {
  const CritSecExitor lock{*this};
  m_request.sendCharset = value;
}

int ClsHttpRequest::get_NumHeaderFields() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_request.fields.size());
}

int ClsHttpRequest::get_NumParams() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_request.data.items.size());
}

bool ClsHttpRequest::AddBdForUpload(const XString& name, const XString& filename, ClsBinData& bd,
                                    const XString& contentType) {
  MethodFrame call{*this, "AddBdForUpload"};
  return call.finish(addUpload(Kind::Bytes, name, filename, bd.data(), contentType));
}

bool ClsHttpRequest::AddBytesForUpload(const XString& name, const XString& filename, ByteView data) {
  MethodFrame call{*this, "AddBytesForUpload"};
  return call.finish(addUpload(Kind::Bytes, name, filename, data, {}));
}

// Records the path only. The file is not opened here, so true says nothing about whether it exists
// or can be read.
bool ClsHttpRequest::AddFileForUpload(const XString& name, const XString& path) {
  MethodFrame call{*this, "AddFileForUpload"};
  call.log().logData("localFilePath", path);
  return call.finish(addUpload(Kind::File, name, path, {}, {}));
}

bool ClsHttpRequest::AddStringForUpload(const XString& name, const XString& filename, const XString& text,
                                        const XString& charset) {
  MethodFrame call{*this, "AddStringForUpload"};
  // The text is converted before a part is made, so a text that the charset cannot carry adds no
  // part and shifts no index.
  const auto bytes = charsetText(charset, text, call.log());
  // The label is worked out from the converted bytes as well as the charset's name, and is stored
  // with the part.
  return call.finish(bytes &&
                     addUpload(Kind::Bytes, name, filename, *bytes, {}, charsetLabel(charset, *bytes)));
}

bool ClsHttpRequest::AddBytesForUpload2(const XString& name, const XString& filename, ByteView data,
                                        const XString& contentType) {
  MethodFrame call{*this, "AddBytesForUpload2"};
  return call.finish(addUpload(Kind::Bytes, name, filename, data, contentType));
}

bool ClsHttpRequest::AddFileForUpload2(const XString& name, const XString& path, const XString& contentType) {
  MethodFrame call{*this, "AddFileForUpload2"};
  call.log().logData("localFilePath", path);
  return call.finish(addUpload(Kind::File, name, path, {}, contentType));
}

bool ClsHttpRequest::AddStringForUpload2(const XString& name, const XString& filename, const XString& text,
                                         const XString& charset, const XString& contentType) {
  MethodFrame call{*this, "AddStringForUpload2"};
  const auto bytes = charsetText(charset, text, call.log());
  return call.finish(
      bytes && addUpload(Kind::Bytes, name, filename, *bytes, contentType, charsetLabel(charset, *bytes)));
}

bool ClsHttpRequest::AddSubHeader(int index, const XString& name, const XString& value) {
  MethodFrame call{*this, "AddSubHeader"};
  constexpr int maxIndex = 1000;
  // Index 1000 is the highest accepted, even when more parts exist. itemAt() turns away negative
  // indexes and those past the end.
  if (index > maxIndex || !itemAt(index)) return call.fail("No HTTP request part at the specified index.");

  // itemAt() gives a pointer to const, so the part is looked up again to be changed. The index was
  // checked just above.
  m_request.data.items[static_cast<size_t>(index)].fields.set(name, value, true);
  return call.finish(true);
}

void ClsHttpRequest::AddHeader(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddHeader"};
  m_request.setHeaderField(name, value);
  // Content-Type counts as the caller's choice when set as a plain field too, whatever its letter
  // case or surrounding blanks. An empty value takes that choice back.
  if (equalsIgnoreCase(trimmed(name), "Content-Type")) m_request.explicitContentType = !value.isEmpty();
}

void ClsHttpRequest::RemoveHeader(const XString& name) {
  MethodFrame call{*this, "RemoveHeader"};
  m_request.fields.remove(name);
}

std::optional<XString> ClsHttpRequest::GetHeaderField(const XString& name) {
  MethodFrame call{*this, "GetHeaderField"};
  const std::string_view value = m_request.getHeaderField(name);
  // A field that is missing and one that is there with an empty value look the same to the caller:
  // both fail.
  if (value.empty()) return call.fail();
  return value;
}

std::optional<XString> ClsHttpRequest::GetHeaderName(int index) {
  MethodFrame call{*this, "GetHeaderName"};
  return call.finish(m_request.fields.nameAt(index));
}

std::optional<XString> ClsHttpRequest::GetHeaderValue(int index) {
  MethodFrame call{*this, "GetHeaderValue"};
  return call.finish(m_request.fields.valueAt(index));
}

void ClsHttpRequest::AddParam(const XString& name, const XString& value) {
  MethodFrame call{*this, "AddParam"};
  m_request.addParam(name, value);
}

void ClsHttpRequest::RemoveParam(const XString& name) {
  MethodFrame call{*this, "RemoveParam"};
  m_request.removeParam(name);
}

void ClsHttpRequest::RemoveAllParams() {
  MethodFrame call{*this, "RemoveAllParams"};
  m_request.data.items.clear();
}

std::optional<XString> ClsHttpRequest::GetParam(const XString& name) {
  MethodFrame call{*this, "GetParam"};
  // Names are compared without regard to case, and the first match in order of adding wins. Later
  // parameters of the same name can be reached by index through GetParamValue().
  for (const HttpRequestItem& item : m_request.data.items) {
    if (equalsIgnoreCase(item.name, name)) return call.finish(item.getValue(call.log()));
  }
  return call.fail();
}

std::optional<XString> ClsHttpRequest::GetParamName(int index) {
  MethodFrame call{*this, "GetParamName"};
  if (!itemAt(index)) return call.fail();
  return itemAt(index)->name;
}

std::optional<XString> ClsHttpRequest::GetParamValue(int index) {
  MethodFrame call{*this, "GetParamValue"};
  if (!itemAt(index)) return call.fail();
  return call.finish(itemAt(index)->getValue(call.log()));
}

std::optional<XString> ClsHttpRequest::GetUrlEncodedParams() {
  MethodFrame call{*this, "GetUrlEncodedParams"};
  return call.finish(m_request.urlEncodedParams(call.log()));
}

void ClsHttpRequest::SetFromUrl(const XString& url) {
  MethodFrame call{*this, "SetFromUrl"};
  // The old parameters go before the URL is applied, so that they do not mix with the ones it
  // brings.
  m_request.data.items.clear();
  m_request.setFromUrl(url);
}

bool ClsHttpRequest::AddMwsSignature(const XString& domain, const XString& secretKey) {
  MethodFrame call{*this, "AddMwsSignature"};
  // An earlier signature and timestamp are taken out first, so that signing the same request again
  // neither repeats them nor signs the old signature.
  m_request.removeParam("Signature");
  m_request.removeParam("Timestamp");
  m_request.addParam("Timestamp", _qvDateParser::generateIso8601Gmt(QuorvanSysTime::getCurrentGmt()));

  // The timestamp is already among the parameters and so is covered; the signature is added only
  // afterwards, since it cannot cover itself. The digest has 32 bytes, which base64 turns into 44
  // characters. A parameter added or changed later is not covered.
  const Digest mac = Hmac::hmacSha256(secretKey.bytes(), asBytes(mwsStringToSign(m_request, domain)));
  m_request.addParam("Signature", ContentCoding::encodeBase64(mac));
  return call.finish(true);
}

bool ClsHttpRequest::LoadBodyFromBd(ClsBinData& bd) {
  MethodFrame call{*this, "LoadBodyFromBd"};
  // The request gets its own copy of the buffer, and the caller's object keeps its bytes.
  return call.finish(loadBody(bd.data()));
}

bool ClsHttpRequest::LoadBodyFromBytes(ByteView data) {
  MethodFrame call{*this, "LoadBodyFromBytes"};
  return call.finish(loadBody(DataBuffer{data}));
}

bool ClsHttpRequest::LoadBodyFromFile(const XString& path) {
  MethodFrame call{*this, "LoadBodyFromFile"};
  // Reads the whole file into memory now, so later changes to it do not reach the request.
  // StreamBodyFromFile() notes the path instead.
  return call.finish(loadBody(FileSys::readEntireFile(path, call.log())));
}

// A text that its charset cannot carry leaves no body; a file that cannot be read keeps the one loaded.
bool ClsHttpRequest::LoadBodyFromSb(ClsStringBuilder& sb, const XString& charset) {
  MethodFrame call{*this, "LoadBodyFromSb"};
  if (loadBody(charsetText(charset, sb.view(), call.log()))) return call.finish(true);
  releaseBody();
  return call.fail();
}

bool ClsHttpRequest::LoadBodyFromString(const XString& text, const XString& charset) {
  MethodFrame call{*this, "LoadBodyFromString"};
  if (loadBody(charsetText(charset, text, call.log()))) return call.finish(true);
  releaseBody();
  return call.fail();
}

bool ClsHttpRequest::StreamBodyFromFile(const XString& path) {
  MethodFrame call{*this, "StreamBodyFromFile"};
  // Only the path is stored, so a missing file is not reported here.
  m_request.data.setBodyFile(path);
  return call.finish(true);
}

bool ClsHttpRequest::StreamChunkFromFile(const XString& path, const XString& offset,
                                         const XString& numBytes) {
  MethodFrame call{*this, "StreamChunkFromFile"};
  // Both numbers come as text and are read as 64-bit integers. A negative count turns into a huge
  // unsigned one: "-1" becomes 2^64 - 1 and is refused by the check below, which lets through at
  // most 4294967295.
  const auto count = static_cast<uint64_t>(parseInt64(numBytes));
  if (count > UINT32_MAX) return call.fail("Max number of bytes is 4GB.");

  m_request.data.setBodyFile(path, static_cast<uint64_t>(parseInt64(offset)), count);
  return call.finish(true);
}

std::optional<XString> ClsHttpRequest::GenerateRequestText() {
  MethodFrame call{*this, "GenerateRequestText"};
  std::string text;
  OutputString output{text};
  if (!call.finish(writeRequest(m_request, output, call.log()))) return std::nullopt;

  // A binary body may hold zero bytes. As spaces they keep the length and leave no terminator in
  // the middle of the text.
  replaceChar(text, '\0', ' ');
  // Head and body are judged together: if the whole is valid UTF-8 it is returned as it is,
  // otherwise all of it is decoded from the request's charset.
  return isUtf8Text(text) ? text : bytesToText(asBytes(text), m_request.charset);
}

bool ClsHttpRequest::GenerateRequestFile(const XString& path) {
  MethodFrame call{*this, "GenerateRequestFile"};
  OutputFile file;
  // The commit is reached only when the head and the whole body have been written.
  return call.finish(file.create(path, call.log()) && writeRequest(m_request, file, call.log()) &&
                     file.commit(call.log()));
}

}  // namespace quorvan
