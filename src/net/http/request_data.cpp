#include "net/http/request_data.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

using Item = HttpRequestItem;

std::string inCodePage(std::string_view text, int codePage) {
  return std::string{codePage == codepage::kUtf8 ? text : textToBytes(text, codePage).text()};
}

// Encodes control bytes and the given separators, and leaves the rest readable.
std::string escapeSeparators(std::string_view text, std::string_view separators) {
  std::string escaped;
  for (const char c : text) {
    if (static_cast<uint8_t>(c) < ' ' || c == '\x7F' || containsChar(separators, c)) {
      escaped += '%';
      appendHexByte(escaped, static_cast<uint8_t>(c));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// `write` makes one "name=value" of an item and its two texts in the charset.
template <class Write>
std::string joinParams(const std::vector<Item>& items, std::string_view charset, Write write) {
  const int codePage = codePageOrUtf8(charset);
  std::vector<std::string> pairs;
  for (const Item& item : items) {
    if (!item.name.empty())
      pairs.push_back(write(item, inCodePage(item.name, codePage), inCodePage(item.data.text(), codePage)));
  }
  return join(pairs, "&");
}

// A header must stay readable as ASCII.
int codePageOfNames(std::string_view charset) {
  const int codePage = codePageOrUtf8(charset);
  const bool isWide = codepage::isWide(codePage);
  return charset.empty() || isWide || codePage == codepage::kUsAscii ? codepage::kUtf8 : codePage;
}

bool holds(std::string_view text, int codePage) {
  if (codePage == codepage::kUtf8 || consistsOf(text, isAscii)) return true;
  DataBuffer bytes;
  return appendTextAsBytes(text, codePage, bytes);
}

// The code page of a part's text value.
int codePageOfValues(std::string_view charset) {
  return charset.empty() ? codepage::kAnsi : codePageOrUtf8(charset);
}

std::optional<RequestBody> partContent(const Item& item, std::string_view charset, LogBase& log) {
  RequestBody content;
  if (item.isParameter()) {
    content.addText(inCodePage(item.data.text(), codePageOfValues(charset)));
  } else if (item.kind == Item::Kind::Bytes) {
    content.addBytes(item.data);
  } else if (!content.addFile(item.filename, 0, 0, log)) {
    return std::nullopt;
  }
  return content;
}

std::string contentDisposition(const Item& item, int codePage) {
  const auto quoted = [&](std::string_view name) {
    return '"' + escapeFormDataName(inCodePage(name, codePage)) + '"';
  };
  std::string value = "form-data";
  if (!item.name.empty()) value += "; name=" + quoted(item.name);
  if (!item.filename.empty()) value += "; filename=" + quoted(stripDirectory(item.filename));
  return value;
}

// A text type names the charset that its bytes were written in, unless the caller's type names one.
std::string labelled(std::string_view contentType, std::string_view charset) {
  if (charset.empty() || !beginsWithIgnoreCase(trimmed(contentType), "text/") ||
      containsSubstringNoCase(contentType, "charset="))
    return std::string{contentType};
  return std::string{contentType} + "; charset=" + std::string{charset};
}

std::string partHeader(const Item& item, uint64_t contentSize, int codePage, bool forUps) {
  std::string header;
  HttpFields fields = item.fields;
  if (!fields.has("Content-Disposition"))
    appendField(header, "Content-Disposition", contentDisposition(item, codePage));
  if (fields.get("Content-Disposition").empty()) fields.remove("Content-Disposition");

  if (!item.contentType.empty() || !item.filename.empty()) {
    appendField(header, forUps ? "Content-type" : "Content-Type",
                labelled(item.contentType.empty() ? contentTypeOfFile(item.filename) : item.contentType,
                         item.charset));
  } else if (!item.charset.empty() && item.charset != "utf-8" && item.charset != "us-ascii") {
    // A field's text is read as UTF-8 where nothing names its charset (RFC 7578, section 4.4).
    appendField(header, forUps ? "Content-type" : "Content-Type", "text/plain; charset=" + item.charset);
  }

  const HttpFields::Names leading = {
      "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Connection", "Upgrade-Insecure-Requests",
      "DNT"};
  fields.appendEachOf(header, leading);
  for (const std::string_view name : leading) fields.remove(name);
  fields.appendAllBut(header, {"Content-Type", "Content-Length", "Expect", "Transfer-Encoding"});

  if (fields.has("Content-Length"))
    appendField(header, forUps ? "Content-length" : "Content-Length", std::to_string(contentSize));
  return header + "\r\n";
}

}  // namespace

std::optional<std::string> HttpRequestItem::getValue(LogBase& log) const {
  if (kind != Kind::File) return std::string{data.text()};

  const auto content = FileSys::readEntireFile(filename, log);
  if (!content) return log.fail("Failed to load HTTP item data from file.");
  return std::string{content->text()};
}

bool HttpRequestData::hasUploads() const {
  return !std::ranges::all_of(items, &Item::isParameter);
}

std::optional<std::string> HttpRequestData::findTextCharsetLacks(std::string_view charset,
                                                                 bool asParts) const {
  const int namePage = asParts ? codePageOfNames(trimmed(charset)) : codePageOrUtf8(charset);
  const int valuePage = asParts ? codePageOfValues(trimmed(charset)) : namePage;
  for (const Item& item : items) {
    if (!asParts && item.name.empty()) continue;
    const bool namesHeld =
        holds(item.name, namePage) && (!asParts || holds(stripDirectory(item.filename), namePage));
    if (!namesHeld || (item.isParameter() && !holds(item.data.text(), valuePage))) return item.name;
  }
  return std::nullopt;
}

std::string HttpRequestData::getUrlEncodedParams(std::string_view charset) const {
  return joinParams(items, charset, [](const Item& item, std::string_view name, std::string_view value) {
    std::string pair = escapeSeparators(name, "&=#");
    replaceChar(pair, ' ', '+');
    return item.kind == Item::Kind::NameOnly ? pair : pair + '=' + _qvUrlEncode::urlEncodeRfc3986(value);
  });
}

std::string HttpRequestData::getPlainParams(std::string_view charset) const {
  return joinParams(items, charset, [](const Item&, const std::string& name, const std::string& value) {
    return name + '=' + value;
  });
}

std::string HttpRequestData::getPlainQuery(std::string_view charset) const {
  return joinParams(items, charset, [](const Item&, std::string_view name, std::string_view value) {
    return escapeSeparators(name, "&=# ") + '=' + escapeSeparators(value, "&=# ");
  });
}

std::optional<RequestBody> HttpRequestData::genMultipartFormData(std::string_view charset,
                                                                 std::string_view boundary,
                                                                 ProgressMonitor* monitor,
                                                                 LogBase& log) const {
  const LogContextExitor context{log, "genMultipartFormData"};
  const std::string delimiter = "--" + withoutLineBreaks(boundary);

  // The carrier's server knows its field names in one spelling only.
  const bool forUps = std::ranges::any_of(
      items, [](const Item& item) { return item.contentType == "application/x-ups-binary"; });

  // The caller's fields go out as given or not at all: cut or joined, a field would become another.
  constexpr std::string_view unsendable{"\r\n\0", 3};
  for (const Item& item : items) {
    if (containsAnyOf(item.contentType, unsendable))
      return log.fail("The content type of a part holds CR, LF or NUL; nothing was sent.", "name", item.name);
    for (const StringPair& field : item.fields) {
      if (containsAnyOf(field.key, unsendable))
        return log.fail("The name of a part's header field holds CR, LF or NUL; nothing was sent.");
      if (containsAnyOf(field.value, unsendable))
        return log.fail("A part's header field holds CR, LF or NUL; nothing was sent.", "field", field.key);
    }
  }

  RequestBody body;
  for (const Item& item : items) {
    auto content = partContent(item, trimmed(charset), log);
    if (!content) return std::nullopt;

    const std::string header =
        delimiter + "\r\n" + partHeader(item, content->size(), codePageOfNames(trimmed(charset)), forUps);
    if (monitor && !item.filename.empty())
      monitor->progressInfo("UploadFilename", stripDirectory(item.filename));
    if (monitor) monitor->progressInfo("SubPartHeader", header);

    body.addText(header);
    body.addBody(std::move(*content));
    body.addText("\r\n");
  }
  body.addText(delimiter + "--\r\n");
  return body;
}

void HttpRequestData::setBodyBytes(DataBuffer bytes) {
  bodyBytes = std::move(bytes);
  bodyFilePath.clear();
  fileOffset = 0;
  fileChunkSize = 0;
}

void HttpRequestData::setBodyFile(std::string_view path, uint64_t offset, uint64_t count) {
  bodyBytes.clear();
  bodyFilePath = path;
  fileOffset = offset;
  fileChunkSize = count;
}

void HttpRequestData::logRequestParams(LogBase& log) const {
  const LogContextExitor context{log, "requestParams"};
  for (const Item& item : items) {
    const LogContextExitor itemContext{log, "requestItem"};
    log.logData("name", item.name);
    if (!item.contentType.empty()) log.logData("contentType", item.contentType);
    if (item.kind == Item::Kind::File) {
      log.logData("fileOnDisk", item.filename);
    } else {
      log.logDataLong("numValueBytes", static_cast<int64_t>(item.data.size()));
    }
  }
}

}  // namespace quorvan
