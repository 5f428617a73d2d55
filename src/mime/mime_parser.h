#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/split.h"

namespace quorvan {

class LogBase;
class ProgressMonitor;

// Works on a message as it was written, for callers such as DKIM to whom every byte matters. Views point into
// the argument, names match in either case, and fields are never looked for in the body.
class MimeParser {
public:
  // What precedes the first empty line, with the line end of the last field.
  static std::string_view headerOf(std::string_view message);

  // What follows the first CR LF CR LF.
  static std::optional<std::string_view> getBodyAfterHeader(std::string_view message);

  // One piece for each field, with its continuation lines and line ends.
  static TextPieces splitHeaderLines(std::string_view message);

  // A whole field: the first of its name, or else the last.
  static std::optional<std::string_view> getHeaderField(bool first, std::string_view message,
                                                        std::string_view name);

  // Values keep their folds and their final line end.
  static std::optional<std::string_view> getHeaderFieldValue(std::string_view message, std::string_view name);
  static std::optional<std::string_view> getNthHeaderFieldValue(size_t index, std::string_view message,
                                                                std::string_view name);
  static size_t countHeaderFields(std::string_view message, std::string_view name);

  // "From:To:Subject". Nothing if the header never ends.
  static std::optional<std::string> getHeaderFieldNames(std::string_view message);

  // From a list such as "v=1; d=example.com".
  static std::optional<std::string_view> getTagValue(std::string_view list, std::string_view tag);

  // The canonical forms of RFC 6376, section 3.4.

  static std::string unfoldHeaderLine(std::string_view field);
  static std::string canonRelaxedHeaderLine(std::string_view field);
  static std::string canonRelaxedHeader(std::string_view header);
  static std::string canonRelaxedBody(std::string_view body);

  // The same in pieces, for a caller that hashes as it goes; the trailing empty lines never reach `sink`.
  // A sink that returns false stops the work, and then the result is false.
  static bool canonRelaxedBody(std::string_view body, const std::function<bool(std::string_view)>& sink);

  // The number of bytes to cut so that the body ends in a single CR LF.
  static size_t countTrailingEmptyLines(std::string_view body);

  // The TXT records of a domain, joined, as DKIM and DomainKeys keys are published. Defined in net/, which
  // asks the name servers. While it waits for them, `monitor` (null for none) gets its heartbeats, and an
  // abort fails the lookup at once.
  static std::optional<std::string> dnsTxtLookup(std::string_view domain, ProgressMonitor* monitor,
                                                 LogBase& log);
};

}  // namespace quorvan
