#pragma once

#include "net/http/http_request.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsStringBuilder;

// `HttpRequest`: a request that a script composes, and may send many times and to any server.
class ClsHttpRequest final : public ClsBase {
public:
  // For a caller that holds the object's lock.
  _qvHttpRequest& request() { return m_request; }

  XString get_Boundary() const;
  void put_Boundary(const XString& value);
  XString get_Charset() const;
  void put_Charset(const XString& value);
  XString get_HttpVersion() const;
  void put_HttpVersion(const XString& value);
  XString get_ContentType() const;
  void put_ContentType(const XString& value);
  XString get_EntireHeader() const;
  void put_EntireHeader(const XString& value);
  XString get_HttpVerb() const;
  void put_HttpVerb(const XString& value);
  XString get_Path() const;
  void put_Path(const XString& value);
  bool get_SendCharset() const;
  void put_SendCharset(bool value);
  int get_NumHeaderFields() const;
  int get_NumParams() const;

  // Parts to upload
  bool AddBdForUpload(const XString& name, const XString& filename, ClsBinData& bd,
                      const XString& contentType);
  bool AddBytesForUpload(const XString& name, const XString& filename, ByteView data);
  bool AddFileForUpload(const XString& name, const XString& path);
  bool AddStringForUpload(const XString& name, const XString& filename, const XString& text,
                          const XString& charset);
  bool AddBytesForUpload2(const XString& name, const XString& filename, ByteView data,
                          const XString& contentType);
  bool AddFileForUpload2(const XString& name, const XString& path, const XString& contentType);
  bool AddStringForUpload2(const XString& name, const XString& filename, const XString& text,
                           const XString& charset, const XString& contentType);
  bool AddSubHeader(int index, const XString& name, const XString& value);

  // Header fields
  void AddHeader(const XString& name, const XString& value);
  void RemoveHeader(const XString& name);
  std::optional<XString> GetHeaderField(const XString& name);
  std::optional<XString> GetHeaderName(int index);
  std::optional<XString> GetHeaderValue(int index);

  // Parameters
  void AddParam(const XString& name, const XString& value);
  void RemoveParam(const XString& name);
  void RemoveAllParams();
  std::optional<XString> GetParam(const XString& name);
  std::optional<XString> GetParamName(int index);
  std::optional<XString> GetParamValue(int index);
  std::optional<XString> GetUrlEncodedParams();
  void SetFromUrl(const XString& url);
  bool AddMwsSignature(const XString& domain, const XString& secretKey);

  // The body
  bool LoadBodyFromBd(ClsBinData& bd);
  bool LoadBodyFromBytes(ByteView data);
  bool LoadBodyFromFile(const XString& path);
  bool LoadBodyFromSb(ClsStringBuilder& sb, const XString& charset);
  bool LoadBodyFromString(const XString& text, const XString& charset);
  bool StreamBodyFromFile(const XString& path);
  bool StreamChunkFromFile(const XString& path, const XString& offset, const XString& numBytes);
  // What a failed or refused load of the body leaves: no body, neither bytes nor a file to stream, so that
  // the request that follows sends nothing of the one loaded before.
  void releaseBody();

  // The whole request
  std::optional<XString> GenerateRequestText();
  bool GenerateRequestFile(const XString& path);

private:
  const HttpRequestItem* itemAt(int index) const;
  // `charset` names the charset of a part made from text.
  bool addUpload(HttpRequestItem::Kind kind, std::string_view name, std::string_view filename, ByteView bytes,
                 std::string_view contentType, std::string_view charset = {});
  bool loadBody(std::optional<DataBuffer> bytes);

  _qvHttpRequest m_request;
};

}  // namespace quorvan
