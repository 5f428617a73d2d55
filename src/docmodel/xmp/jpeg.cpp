/*
 * Walks a JPEG image segment by segment to read its dimensions, collect its XMP packets, or build
 * a new image with packets replaced, added or stripped. SegmentReader yields the segments, and the
 * last one carries the rest of the file, so that a rewriting loop can copy it whole and stop.
 * parseXmpData splits an APP1 segment into identifier and payload, and holdsPacket decides whether
 * it counts as a packet. loadJpeg and writeJpeg share that decision, which keeps the order of
 * loaded packets in step with the order of replacements.
 */
#include "docmodel/xmp/jpeg.h"

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/string_ops.h"
#include "docmodel/xmp/xmp_item.h"

namespace quorvan::_qvJpeg {

namespace {

// ITU-T T.81, table B.1.
constexpr uint8_t markerPrefix = 0xFF;
// A Marker is made from whatever byte the image holds, so it can have values that are not named
// here, such as 0xE0.
enum class Marker : uint8_t {
  FirstFrame = 0xC0,
  HuffmanTables = 0xC4,
  Extension = 0xC8,
  ArithmeticTables = 0xCC,
  LastFrame = 0xCF,
  StartOfImage = 0xD8,
  EndOfImage = 0xD9,
  StartOfScan = 0xDA,
  App1 = 0xE1,
};

// The length field counts its own two bytes, but not the marker before it.
constexpr size_t lengthSize = 2;
constexpr size_t maxSegmentLength = 0xFFFF;
constexpr size_t loggedPayloadLength = 100;
constexpr std::string_view xmpIdentifier = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view exifIdentifier = "Exif";

// The views point into the image, which must outlive the segment.
struct Segment {
  Marker marker;
  ByteView bytes;  // All of it, from its first 0xFF. For the last segment, that is the rest of the file.
  // Stays empty for the start of the image and for segments that end the walk by their marker,
  // since no length is read for them.
  ByteView data{};
  bool isCutShort = false;

  // Compressed data without a length follows the start of a scan, so the walk cannot step over it
  // and ends there.
  bool isLast() const { return marker == Marker::StartOfScan || marker == Marker::EndOfImage || isCutShort; }

  bool startsFrame() const {
    // The frame markers run from 0xC0 to 0xCF, with 0xC4, 0xC8 and 0xCC put to other uses: 0xC2
    // starts a frame, 0xC4 does not.
    return marker >= Marker::FirstFrame && marker <= Marker::LastFrame && marker != Marker::HuffmanTables &&
           marker != Marker::Extension && marker != Marker::ArithmeticTables;
  }
};

// The data of an APP1 segment.
struct App1 {
  // What stands before the first NUL of the segment's data; the payload is all that follows it.
  std::string_view identifier;
  std::string_view payload;

  bool isXmp() const { return payload.starts_with("<?xpacket ") || containsSubstring(payload, "x:xmpmeta"); }
};

// Walks from segment to segment, past any stray bytes between them.
class SegmentReader {
public:
  // A segment that is cut short ends the walk of a reader, and fails that of a writer.
  enum class Purpose { Reading, Rewriting };

  SegmentReader(ByteView image, Purpose purpose, LogBase& log)
      : m_in{image}, m_rewriting{purpose == Purpose::Rewriting}, m_log{log} {}

  std::optional<Segment> next() {
    if (!findMarker()) return std::nullopt;

    // Taken before the prefix is skipped, so repeated 0xFF fill bytes stay part of the segment and
    // are copied with it.
    const ByteView start = m_in.peekRest();
    while (m_in.peek() == markerPrefix) m_in.skip(1);
    Segment segment{Marker{m_in.u8()}, start};
    if (!m_in.ok()) return m_log.fail(m_rewriting ? "JPEG parse error 3b" : "JPEG parse error 3");
    if (segment.isLast()) return segment;

    if (segment.marker != Marker::StartOfImage && !readData(segment)) return std::nullopt;
    // What has been consumed since `start`. A segment FF E0 with length 16 comes to 2 + 16 = 18
    // bytes.
    segment.bytes = start.first(start.size() - m_in.remaining());
    return segment;
  }

private:
  bool findMarker() {
    // Running out of bytes is a failure, because a complete walk ends with a last segment before
    // this is called again.
    if (m_in.atEnd()) return m_log.fail(m_rewriting ? "JPEG parse error 1b" : "JPEG parse error 1");

    const size_t stray = asText(m_in.peekRest()).find(static_cast<char>(markerPrefix));
    if (stray == std::string_view::npos) return m_log.fail("JPEG parse error 1c");
    if (stray > 0) m_log.logDataLong("skipCount", static_cast<int64_t>(stray));
    m_in.skip(stray);
    return true;
  }

  bool readData(Segment& segment) {
    const size_t length = m_in.u16();
    if (!m_in.ok()) return m_log.fail("JPEG parse error 4");
    if (length < lengthSize && !m_rewriting) m_log.logError("Segment size is too small.");

    // A length of 0 or 1 counts as 2 and gives no data. Without max() the subtraction would wrap
    // round to a huge size.
    const size_t size = std::max(length, lengthSize) - lengthSize;
    // Noted before the read, so that the log can tell how much there was.
    const size_t available = m_in.remaining();
    segment.data = m_in.bytes(size);
    if (m_in.ok()) return true;
    if (m_rewriting) return m_log.fail("JPEG parse error 5b");

    m_log.logDataLong("segDataSize", static_cast<int64_t>(size));
    m_log.logDataLong("numReceived", static_cast<int64_t>(available));
    if (segment.marker == Marker::App1) m_log.logInfo("Skipping unterminated APP1 segment...");
    // Makes isLast() true, so a reading loop stops here and keeps what it has collected.
    segment.isCutShort = true;
    return true;
  }

  ByteReader m_in;
  const bool m_rewriting;
  LogBase& m_log;
};

std::optional<App1> parseXmpData(const Segment& segment, LogBase& log) {
  if (segment.marker != Marker::App1) return std::nullopt;

  LogContextExitor context{log, "parseXmpData"};
  // The length is given because "\0" alone would make an empty separator. In Exif data, which
  // starts with "Exif" and two NULs, the identifier is "Exif" and the payload begins with the
  // second NUL.
  const auto parts = separateAt(asText(segment.data), {"\0", 1});
  if (!parts || parts->after.empty()) return log.fail("Did not find null-terminated namespace.");

  if (log.isVerbose()) log.logData("namespace", parts->before);
  return App1{parts->before, parts->after};
}

// An Exif segment may quote XMP in a tag of its own, which is no packet of the image.
bool holdsPacket(const App1& app1) {
  return app1.identifier != exifIdentifier && app1.isXmp();
}

std::optional<std::string_view> packetOf(const Segment& segment, LogBase& log) {
  LogContextExitor context{log, "APP1_segment"};
  log.logInfo("Checking APP1 segment for XMP...");

  const auto app1 = parseXmpData(segment, log);
  if (!app1) return std::nullopt;
  if (holdsPacket(*app1)) return app1->payload;

  // Nothing is decided from here on; the rest only logs why the segment was passed over.
  if (app1->identifier == exifIdentifier) {
    log.logInfo("This segment contains Exif data, not XMP...");
  } else {
    log.logInfo(app1->identifier == xmpIdentifier ? "XMP does not begin with xpacket."
                                                  : "This may not be an XMP packet...");
    log.logData("startOfXmp", app1->payload.substr(0, loggedPayloadLength));
  }
  return std::nullopt;
}

// False when the packet does not fit.
bool writeXmpSegment(DataBuffer& out, std::string_view identifier, std::string_view packet, LogBase& log) {
  // An empty packet writes nothing and counts as success, so an empty replacement removes the
  // packet it stands for.
  if (packet.empty()) return true;

  log.logData("namespace", identifier);
  if (log.isVerbose()) log.logData("xmpXml", packet);

  // The 1 is the NUL after the identifier. With xmpIdentifier, 28 bytes long, the overhead is 2 +
  // 28 + 1 = 31, so a packet may have up to 65535 - 31 = 65504 bytes.
  const size_t length = lengthSize + identifier.size() + 1 + packet.size();
  // Tested before anything is written, so `out` is unchanged on failure and the cast to 16 bits
  // below loses nothing.
  if (length > maxSegmentLength) return false;

  ByteWriter writer{out};
  writer.u8(markerPrefix).u8(static_cast<uint8_t>(Marker::App1)).u16(static_cast<uint16_t>(length));
  writer.text(identifier).u8(0).text(packet);
  return true;
}

bool appendPackets(DataBuffer& out, std::span<const std::string> packets, LogBase& log) {
  log.logDataLong("numXmpsRemainingToWrite", static_cast<int64_t>(packets.size()));

  for (const std::string& packet : packets) {
    LogContextExitor context{log, "appendXmpPacket"};
    if (!writeXmpSegment(out, xmpIdentifier, packet, log))
      return log.fail("XMP is too large for a JPG segment.");
  }
  return true;
}

// The walk passes over stray bytes, also those in front of the first marker. An image without its SOI would
// then begin with that marker and a length, which can read as a TIFF header ("\xFF\xCE\0*"), so a file that
// lacks one gets it.
void startImage(ByteView image, DataBuffer& out) {
  const size_t first = asText(image).find(static_cast<char>(markerPrefix));
  // Finds the first marker the way SegmentReader does. With no 0xFF at all the reader is empty,
  // u8() fails, and the marker is added.
  ByteReader in{image.subspan(first == std::string_view::npos ? image.size() : first)};
  while (in.peek() == markerPrefix) in.skip(1);
  // If the image does start with its SOI, nothing is written here, as the walk copies that segment
  // itself.
  if (in.u8() != static_cast<uint8_t>(Marker::StartOfImage) || !in.ok()) {
    ByteWriter{out}.u8(markerPrefix).u8(static_cast<uint8_t>(Marker::StartOfImage));
  }
}

}  // namespace

std::optional<JpegInfo> getJpegInfo(ByteView image, LogBase& log) {
  LogContextExitor context{log, "getJpegInfo"};
  SegmentReader reader{image, SegmentReader::Purpose::Reading, log};

  auto segment = reader.next();
  while (segment && !segment->startsFrame() && !segment->isLast()) segment = reader.next();
  // An image that reaches its scan or its end without a frame gets past this with empty data, and
  // fails at the frame.ok() test.
  if (!segment) return std::nullopt;

  ByteReader frame{segment->data};
  JpegInfo info{};
  info.bitsPerSample = frame.u8();
  // The frame header stores the height before the width, so the order of these reads matters.
  info.height = frame.u16();
  info.width = frame.u16();
  info.numComponents = frame.u8();
  if (!frame.ok()) return log.fail("Unable to get JPEG info");
  return info;
}

std::optional<std::vector<std::string_view>> loadJpeg(ByteView image, LogBase& log) {
  LogContextExitor context{log, "loadJpeg"};
  SegmentReader reader{image, SegmentReader::Purpose::Reading, log};
  std::vector<std::string_view> packets;

  while (const auto segment = reader.next()) {
    // Only a walk that gets here succeeds. An image without packets gives an empty list, while a
    // broken walk gives no value. The packets are views into `image`.
    if (segment->isLast()) return packets;
    if (segment->marker == Marker::StartOfImage) log.logInfo("M_SOI.");
    if (segment->marker != Marker::App1) continue;
    if (const auto packet = packetOf(*segment, log)) packets.push_back(*packet);
  }
  return std::nullopt;
}

std::optional<DataBuffer> writeJpeg(ByteView image, const XmpChanges& changes, LogBase& log) {
  LogContextExitor context{log, "writeJpeg"};
  SegmentReader reader{image, SegmentReader::Purpose::Rewriting, log};
  auto replacement = changes.replacements.begin();
  DataBuffer out;
  startImage(image, out);

  while (const auto segment = reader.next()) {
    // Additions go directly before the last segment, behind all the other segments. If one does
    // not fit, the break leads to the failure at the end.
    if (segment->isLast() && !appendPackets(out, changes.additions, log)) break;

    const auto app1 = parseXmpData(*segment, log);
    if (!app1 || !holdsPacket(*app1)) {
      if (app1 && log.isVerbose()) log.logInfo("Not an XMP packet.");
      // Stray bytes between segments are not part of `bytes` and do not reach the new image.
      out.append(segment->bytes);
    } else if (replacement != changes.replacements.end()) {
      LogContextExitor rewriting{log, "rewriteXmpPacket"};
      // Keeps the identifier the old segment had, instead of setting xmpIdentifier.
      if (!writeXmpSegment(out, app1->identifier, *replacement++, log)) {
        return log.fail("New XMP segment is too large.  JPG segments are 64K maximum.");
      }
    }
    if (segment->isLast()) return out;
  }
  return std::nullopt;
}

std::optional<DataBuffer> writeJpegWithoutMetaData(ByteView image, LogBase& log) {
  LogContextExitor context{log, "writeJpegWithoutMetaData"};
  SegmentReader reader{image, SegmentReader::Purpose::Rewriting, log};
  DataBuffer out;
  startImage(image, out);

  while (const auto segment = reader.next()) {
    const auto app1 = parseXmpData(*segment, log);
    // Wider than holdsPacket: Exif segments go too, and so does one with the XMP identifier whose
    // payload does not look like XMP. Segments other than APP1 are kept, as is an APP1 that
    // parseXmpData cannot split.
    const bool isMetadata =
        app1 && (app1->identifier == xmpIdentifier || app1->identifier == exifIdentifier || app1->isXmp());
    if (!isMetadata) out.append(segment->bytes);
    if (segment->isLast()) return out;
  }
  return std::nullopt;
}

}  // namespace quorvan::_qvJpeg
