#pragma once

#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "core/xstring.h"
#include "net/http/http_fields.h"

namespace quorvan {

class ClsStream;
class LogBase;

// One part of a multipart request: a header, and a body of its own or, when its Content-Type is multipart,
// parts of its own. Slots are numbered from 0 to 1000 and may be empty below a filled one.
struct RestRequestPart {
  using Parts = std::vector<std::unique_ptr<RestRequestPart>>;
  enum class Kind { Binary, Text, Stream };

  HttpFields header;
  Kind kind = Kind::Binary;
  DataBuffer binary;
  XString text;
  Ref<ClsStream> stream;
  Parts parts;

  // The body as it goes out, made once for each request.
  std::optional<DataBuffer> prepared;

  bool isMultipart() const;
};

// Where the pieces of a multipart body go: into memory, into a count, or onto the connection.
class PartSink {
public:
  virtual ~PartSink() = default;
  virtual bool bytes(ByteView piece) = 0;
  virtual bool stream(ClsStream& stream, const HttpFields& header) = 0;
  bool text(std::string_view piece) { return bytes(asBytes(piece)); }
};

// The part that "2.1" names: the first part of the second, made on the way when missing. Nothing for a
// number outside 1 to 1001, or an empty one.
RestRequestPart* selectPart(RestRequestPart::Parts& top, std::string_view selector);

// The "boundary" of a multipart Content-Type, which is made and added when it has none. Nothing for a type
// that is not multipart.
std::optional<std::string> getAddBoundary(HttpFields& header, LogBase& log);

// A part's fields, with the usual leading ones first; long values are folded at their parameters when
// `folds` is set.
std::string renderPartHeader(const HttpFields& header, bool folds);

}  // namespace quorvan
