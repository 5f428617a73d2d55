#pragma once

#include <memory>

#include "compress/coder.h"
#include "core/data_buffer.h"

// PPMd variant I revision 1 as a ZIP entry holds it: a word of parameters, then coded data with an end
// symbol.
namespace quorvan {

struct PpmdParameters {
  // What happens when the model's memory is full. A model that freezes stops growing; any value above
  // `Freeze` names a model that is frozen from the start.
  enum class Restoration : uint8_t { Restart, CutOff, Freeze };

  unsigned maxModelOrder = 8;      // 2 to 16.
  unsigned subAllocatorSize = 16;  // In MiB, 1 to 256.
  Restoration modelRestorationMethod = Restoration::Restart;
};

[[nodiscard]] bool ppmdEncode(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log,
                              const PpmdParameters& parameters = {});
// The same in two parts, for input that arrives in pieces: the word of parameters, then an encoder of the
// coded data that follows it.
DataBuffer ppmdParameterWord(const PpmdParameters& parameters = {});
std::unique_ptr<Coder> makePpmdEncoder(const PpmdParameters& parameters = {});

// It may read beyond the end of the stream.
[[nodiscard]] bool ppmdDecode(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log);

}  // namespace quorvan
