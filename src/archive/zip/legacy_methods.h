#pragma once

#include "archive/zip/zip_record.h"
#include "files/io/data_source.h"
#include "files/io/output.h"

// The methods of PKZIP 1 (APPNOTE, sections 5.1 and 5.3). Neither marks its end, so they stop at the entry's
// size.
namespace quorvan::zip {

[[nodiscard]] bool unshrink(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                            LogBase& log);
[[nodiscard]] bool explode(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                           LogBase& log);

}  // namespace quorvan::zip
