/*
 * Joins the PPMd model to a range coder and to the input and output. The model picks the
 * intervals, while the coder turns them into bytes or bytes into choices; for each choice the
 * model calls `begin`, then `wants` as needed, then `take` once. Both coders narrow the same
 * interval with the same arithmetic, so any change to it must serve both directions. A word of
 * parameters comes before the coded data, and an end symbol closes it.
 */
#include "compress/ppmd/ppmd.h"

#include "compress/ppmd/ppmd_model.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "files/io/buffered_output.h"
#include "files/io/buffered_source.h"

namespace quorvan {
namespace {

// What both directions of the carry-less range coder share. It avoids carries by giving up part of a range
// that has become small.
class Interval {
public:
  void begin(uint32_t total) {
    // From here until `narrow`, `m_range` is the size of a single count. It is kept above zero
    // because the decoder divides by it.
    m_isBroken |= total > m_range;
    m_range = std::max(m_range / total, 1u);
  }

  // The statistics have asked for more precision than there is, or the data has left the interval.
  bool isBroken() const { return m_isBroken; }

protected:
  template <class MoveByte>
  void narrow(uint32_t low, uint32_t width, MoveByte moveByte) {
    constexpr uint32_t top = 1 << 24;
    constexpr uint32_t bottom = 1 << 15;

    m_low += low * m_range;
    m_range *= width;
    for (; !m_isBroken; m_low <<= 8, m_range <<= 8) {
      // While both ends share their top byte, that byte is settled and can move out.
      if ((m_low ^ (m_low + m_range)) >= top) {
        if (m_range >= bottom) break;
        // The range is cut at the next multiple of 2^15, so no carry can reach the top byte: a low
        // of 0x00FFFFF0 with a range of 0x100 keeps 0x10.
        m_range = -m_low % bottom;
      }
      // A width of zero would otherwise keep the top bytes equal and the loop running for ever.
      m_isBroken = m_range == 0;
      moveByte();
    }
  }

  uint32_t m_low = 0;
  uint32_t m_range = UINT32_MAX;
  bool m_isBroken = false;
};

class RangeEncoder : public Interval {
public:
  explicit RangeEncoder(DataBuffer& output) : m_output{output} {}

  void setSymbol(int symbol) { m_symbol = symbol; }
  // The end symbol is -1 and equals no byte, so the model escapes from every context until none is
  // left.
  bool wants(uint8_t symbol, uint32_t) const { return symbol == m_symbol; }

  void take(uint32_t low, uint32_t width) {
    narrow(low, width, [this] { m_output.appendChar(m_low >> 24); });
  }

  // These four bytes match the four that the decoder reads ahead, so a complete stream does not
  // make it run out.
  void finish() {
    for (size_t i = 0; i < sizeof m_low; ++i, m_low <<= 8) m_output.appendChar(m_low >> 24);
  }

private:
  DataBuffer& m_output;
  int m_symbol = ppmd::endSymbol;
};

class RangeDecoder : public Interval {
public:
  explicit RangeDecoder(BufferedSource& source) : m_source{source} {
    for (size_t i = 0; i < sizeof m_code; ++i) shiftByteIn();
  }

  void begin(uint32_t total) {
    Interval::begin(total);
    // Finds which count the coded value falls on. A count beyond the total belongs to no symbol.
    m_count = (m_code - m_low) / m_range;
    m_isBroken |= m_count >= total;
  }

  // The model asks in rising order, so the lower bound has already been ruled out.
  bool wants(uint8_t, uint32_t high) const { return m_count < high; }

  void take(uint32_t low, uint32_t width) {
    narrow(low, width, [this] { shiftByteIn(); });
  }

  bool ranOut() const { return m_ranOut; }

private:
  void shiftByteIn() {
    const int byte = m_source.getByte();
    m_ranOut |= byte == BufferedSource::endOfData;
    m_code = m_code << 8 | static_cast<uint8_t>(byte);
  }

  BufferedSource& m_source;
  uint32_t m_code = 0;
  uint32_t m_count = 0;
  bool m_ranOut = false;
};

std::optional<PpmdParameters> readParameters(BufferedSource& source, LogBase& log) {
  std::array<uint8_t, 2> bytes;
  if (source.readBytes(bytes) < bytes.size())
    return log.fail("Failed to get 1st two bytes of PPMD compressed data.");

  const unsigned word = loadLe16(bytes.data());
  // The fields are stored less one, so their widths alone keep the order to 16 and the memory to
  // 256.
  const unsigned order = (word & 0xF) + 1;
  const unsigned memory = (word >> 4 & 0xFF) + 1;
  const auto method = static_cast<PpmdParameters::Restoration>(word >> 12);
  if (log.isVerbose()) {
    log.logDataLong("maxModelOrder", order);
    log.logDataLong("subAllocatorSize", memory);
    log.logDataLong("modelRestorationMethod", static_cast<int>(method));
  }

  if (order < 2) return log.fail("The PPMd model order is below 2.");
  return PpmdParameters{order, memory, method};
}

// The coded bytes of each piece are handed on before the next is taken.
class PpmdEncoder final : public Coder {
public:
  explicit PpmdEncoder(const PpmdParameters& parameters) : m_model{parameters} {}

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    for (const uint8_t byte : bytes) code(byte);
    return handOn(output, io, log);
  }

  bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) override {
    code(ppmd::endSymbol);
    // The flag stays set once raised, so this one test covers the symbols of all earlier writes
    // too.
    if (m_coder.isBroken()) return log.fail("PPMd cannot represent this data.");
    m_coder.finish();
    return handOn(output, io, log);
  }

private:
  // An `int`, so that the end symbol stays distinct from the 256 byte values.
  void code(int symbol) {
    m_coder.setSymbol(symbol);
    m_model.code(m_coder);
  }

  bool handOn(_qvOutput& output, _qvIoParams& io, LogBase& log) {
    const bool written = output.writeBytes(m_ready, io, log);
    m_ready.clear();
    return written;
  }

  // `m_coder` appends here, and `handOn` empties it after each piece.
  DataBuffer m_ready;
  ppmd::Model m_model;
  RangeEncoder m_coder{m_ready};
};

}  // namespace

// From the lowest bit: 4 bits of order, 8 of memory and 4 of restoration method.
DataBuffer ppmdParameterWord(const PpmdParameters& parameters) {
  // The defaults, order 8, 16 MiB and `Restart`, give 7 | 15 << 4 = 0x00F7, stored as F7 00.
  const unsigned word = (parameters.maxModelOrder - 1) | (parameters.subAllocatorSize - 1) << 4 |
                        static_cast<unsigned>(parameters.modelRestorationMethod) << 12;
  DataBuffer bytes;
  bytes.appendChar(static_cast<uint8_t>(word));
  bytes.appendChar(static_cast<uint8_t>(word >> 8));
  return bytes;
}

std::unique_ptr<Coder> makePpmdEncoder(const PpmdParameters& parameters) {
  return std::make_unique<PpmdEncoder>(parameters);
}

bool ppmdEncode(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log,
                const PpmdParameters& parameters) {
  return output.writeBytes(ppmdParameterWord(parameters), io, log) &&
         PpmdEncoder{parameters}.run(source, output, io, log);
}

bool ppmdDecode(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  BufferedSource in{source, io, log};
  const auto parameters = readParameters(in, log);
  if (!parameters) return false;

  BufferedOutput out{output, io, log};
  ppmd::Model model{*parameters};
  RangeDecoder coder{in};
  while (!out.failed()) {
    const int symbol = model.code(coder);
    // Both tests come before the symbol is used, because bad data can also lead to an end symbol.
    // Running out is tested first, so that cut-off data is reported as such.
    if (coder.ranOut()) return log.fail("The PPMd data ends too soon.");
    if (coder.isBroken()) return log.fail("The PPMd data is damaged.");
    if (symbol == ppmd::endSymbol) break;
    out.putByte(static_cast<uint8_t>(symbol));
  }
  return out.flush();
}

}  // namespace quorvan
