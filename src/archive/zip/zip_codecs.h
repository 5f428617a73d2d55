#pragma once

#include "archive/zip/zip_record.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

// The compression methods, with the framing that ZIP gives them.
namespace quorvan::zip {

// Sets the method, and the version that goes with it. One that can only be read becomes deflate.
void selectMethod(Method method, Record& record);

[[nodiscard]] bool compress(Method method, int level, _qvDataSource& source, _qvOutput& output,
                            _qvIoParams& io, LogBase& log);
// The same for bytes that `produce` writes, as another decoder does.
[[nodiscard]] bool compress(Method method, int level, const std::function<bool(_qvOutput&)>& produce,
                            _qvOutput& output, _qvIoParams& io, LogBase& log);
[[nodiscard]] bool decompress(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                              LogBase& log);

}  // namespace quorvan::zip
