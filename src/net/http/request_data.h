#pragma once

#include "core/data_buffer.h"
#include "net/http/http_fields.h"
#include "net/http/request_body.h"

namespace quorvan {

// A parameter, or a part to upload.
struct HttpRequestItem {
  enum class Kind { Parameter, NameOnly, Bytes, File };

  bool isParameter() const { return kind == Kind::Parameter || kind == Kind::NameOnly; }

  // A file is read now.
  std::optional<std::string> getValue(LogBase& log) const;

  Kind kind = Kind::Parameter;
  std::string name;
  DataBuffer data{};       // UTF-8 for a parameter
  std::string filename{};  // the local path of a file
  std::string contentType{};
  // The charset that the bytes of a part made from text are in, for the label of a text type.
  std::string charset{};
  HttpFields fields{};
};

// All that a request can make its body of.
struct HttpRequestData {
  bool hasUploads() const;

  // "a=1&b=2" in the charset: percent-encoded; as it is; and with no more encoded than a query needs.
  std::string getUrlEncodedParams(std::string_view charset) const;
  std::string getPlainParams(std::string_view charset) const;
  std::string getPlainQuery(std::string_view charset) const;

  // The name of the first item with text that the charset lacks characters of, as the request would send
  // it: as parts of a multipart body, or as parameters.
  std::optional<std::string> findTextCharsetLacks(std::string_view charset, bool asParts) const;

  // The body borrows from this object.
  std::optional<RequestBody> genMultipartFormData(std::string_view charset, std::string_view boundary,
                                                  ProgressMonitor* monitor, LogBase& log) const;

  // Names and sizes. Values may be secrets.
  void logRequestParams(LogBase& log) const;

  // The body is either bytes or a file to stream, never both: each of these lets go of the other, so that
  // whichever was set last is what goes out. Empty bytes, or an empty path, leave no body.
  void setBodyBytes(DataBuffer bytes);
  void setBodyFile(std::string_view path, uint64_t offset = 0, uint64_t count = 0);

  std::vector<HttpRequestItem> items;
  DataBuffer bodyBytes;
  std::string bodyFilePath;
  uint64_t fileOffset = 0;
  uint64_t fileChunkSize = 0;  // 0 for all the rest
};

}  // namespace quorvan
