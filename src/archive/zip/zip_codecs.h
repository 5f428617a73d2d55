#pragma once

#include <functional>
#include <memory>

#include "archive/zip/zip_record.h"
#include "compress/coder.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

// The compression methods, with the framing that ZIP gives them.
namespace quorvan::zip {

// Sets the method, and the version that goes with it. One that can only be read becomes deflate.
void selectMethod(Method method, Record& record);

// The encoders of one archive. What costs to set up is kept from one entry to the next.
class Encoders {
public:
  Encoders();
  Encoders(const Encoders&) = delete;
  Encoders& operator=(const Encoders&) = delete;
  ~Encoders();

  [[nodiscard]] bool compress(Method method, int level, _qvDataSource& source, _qvOutput& output,
                              _qvIoParams& io, LogBase& log);
  // The same for bytes that `produce` writes, as another decoder does.
  [[nodiscard]] bool compress(Method method, int level, const std::function<bool(_qvOutput&)>& produce,
                              _qvOutput& output, _qvIoParams& io, LogBase& log);

private:
  class Deflate;
  // Null after a failure. It lasts until the next call.
  Coder* coderFor(Method method, int level, std::optional<uint64_t> size, _qvOutput& output, _qvIoParams& io,
                  LogBase& log);

  std::unique_ptr<Deflate> m_deflate;
  std::unique_ptr<Coder> m_other;
};

[[nodiscard]] bool decompress(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                              LogBase& log);

}  // namespace quorvan::zip
