/*
 * Loads an image, keeps its XMP packets as items and writes them back into a copy of the image.
 * The format is set only once the packets have been read, and a save without it is refused. A
 * non-empty source path means that the file is read again for each save; otherwise the held bytes
 * are used. Items from the image must keep their order, because writeTiff matches them to its
 * packets by position.
 */
#include "docmodel/xmp/xmp_container.h"

#include "core/string_ops.h"
#include "docmodel/xmp/jpeg.h"
#include "docmodel/xmp/tiff.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/io_params.h"

namespace quorvan {

namespace {

// The image that is being replaced may be the only copy, so it stays whole unless the new one is.
bool saveImage(std::string_view path, ByteView image, LogBase& log) {
  OutputFile file;
  _qvIoParams io{nullptr};
  // Each step runs only if the one before it succeeded, so a failed write is not committed.
  return file.create(path, log) && file.writeBytes(image, io, log) && file.commit(log);
}

}  // namespace

XmpContainer::Format XmpContainer::formatOf(ByteView image, std::string_view fileType) {
  const std::string type = toLowerAscii(fileType);
  // Content comes first, so a TIFF named .jpg is still read as one. A file named .tif without a
  // TIFF header also goes this way, and fails in loadTiff.
  if (_qvTiff::isTiffData(image) || type == "tif" || type == "tiff") return Format::Tiff;
  return type == "jpg" || type == "jpeg" ? Format::Jpeg : Format::None;
}

bool XmpContainer::loadItems(ByteView image, Format format, LogBase& log) {
  const auto packets = format == Format::Tiff ? _qvTiff::loadTiff(image, log) : _qvJpeg::loadJpeg(image, log);
  if (!packets) return false;

  for (const std::string_view packet : *packets) m_items.emplace_back(packet);
  m_format = format;
  return true;
}

bool XmpContainer::xmpLoadFile(std::string_view path, LogBase& log) {
  LogContextExitor context{log, "xmpLoadFile"};
  *this = {};
  path = trimmed(path);

  const auto image = FileSys::readEntireFile(path, log);
  if (!image) return false;

  const Format format = formatOf(*image, getAfterFinal(path, "."));
  if (format == Format::None) return log.fail("Unrecognized file type", "filename", path);

  log.logInfo(format == Format::Tiff ? "Loading a TIFF file..." : "Loading a JPEG file...");
  m_sourcePath = path;
  return loadItems(*image, format, log);
}

bool XmpContainer::loadFromMemory(ByteView image, std::string_view fileType, LogBase& log) {
  *this = {};

  const Format format = formatOf(image, trimmed(fileType));
  if (format == Format::None) return log.fail("Unrecognized file type", "filename", trimmed(fileType));

  m_heldImage.append(image);
  return loadItems(image, format, log);
}

std::optional<DataBuffer> XmpContainer::rewrite(ByteView image, LogBase& log) const {
  if (m_format == Format::None) return log.fail("No image has been loaded.");

  XmpChanges changes;
  for (const _qvXmpItem& item : m_items) {
    // An item that was added and then removed has no place in the image to clear.
    if (item.removed && !item.inImage) continue;

    // A removed packet still takes its place, as an empty text. With A, B and C loaded, B removed
    // and D added, the replacements are A, empty and C, and the addition is D.
    auto packet = item.removed ? std::string{} : item.renderToXmpPacket(log);
    if (!packet) return std::nullopt;
    (item.inImage ? changes.replacements : changes.additions).push_back(std::move(*packet));
  }
  return m_format == Format::Tiff ? _qvTiff::writeTiff(image, changes, log)
                                  : _qvJpeg::writeJpeg(image, changes, log);
}

bool XmpContainer::rewriteSourceFile(std::string_view path, LogBase& log) {
  log.logData("xmpSourceFile", m_sourcePath);
  const auto source = FileSys::readEntireFile(m_sourcePath, log);
  if (!source) return log.fail("Failed to open XMP source file.");

  const auto image = rewrite(*source, log);
  if (!image || !saveImage(path, *image, log)) return false;

  // If that was the source, under whatever name, the next save finds other packets in it than the load did.
  if (FileSys::readEntireFile(m_sourcePath, log) == image) {
    // In the example from rewrite the file now holds A, C and D, so B must stop taking a place and
    // D must begin to.
    for (_qvXmpItem& item : m_items) item.inImage = !item.removed && !item.isBlank();
  }
  return true;
}

bool XmpContainer::xmpWriteFileAndClose(std::string_view path, LogBase& log) {
  LogContextExitor context{log, "xmpWriteFileAndClose"};
  log.logDataLong("isTiff", m_format == Format::Tiff);
  if (!m_sourcePath.empty()) return rewriteSourceFile(trimmed(path), log);

  // A save leaves the held image as it was loaded, so inImage stays right for the next one.
  const auto image = rewrite(m_heldImage, log);
  return image && saveImage(trimmed(path), *image, log);
}

std::optional<DataBuffer> XmpContainer::writeToMemory(LogBase& log) {
  if (!m_sourcePath.empty())
    return log.fail("The image was loaded from a file, and can only be saved to one.");
  return rewrite(m_heldImage, log);
}

Ref<ClsXml> XmpContainer::getXmlObject(int index, LogBase& log) {
  if (toIndex(index) >= m_items.size()) return log.fail("No XMP at this index", "index", index);

  // Once parsed, the item is saved from its tree and no longer from its stored text. An empty
  // packet without a tree gives null.
  ClsXml* document = m_items[toIndex(index)].parseXmpXml(log);
  return document ? document->GetSelf() : nullptr;
}

void XmpContainer::markAllRemoved() {
  // The items stay in the list, since rewrite needs those from the image to hold their places.
  for (_qvXmpItem& item : m_items) item.removed = true;
}

}  // namespace quorvan
