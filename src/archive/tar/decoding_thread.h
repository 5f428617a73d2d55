#pragma once

#include <functional>

#include "compress/codec_call.h"

namespace quorvan {

// Runs `decompress` over `source` on a second thread, a few pieces ahead of `consume`, which gets what it
// makes on the calling thread; so an archive is inflated while its files are written. Only the calling
// thread speaks to the application: the source's bytes count as progress there, and an abort there stops
// the codec. The codec's lines reach `log` when it has ended. False when either side failed.
[[nodiscard]] bool decompressAhead(_qvDataSource& source, const Codec& decompress,
                                   const std::function<bool(ByteView)>& consume, _qvIoParams& io,
                                   LogBase& log);

}  // namespace quorvan
