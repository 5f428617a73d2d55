/*
 * Checks the size reader and the metadata stripper on JPEG data made at run time by cjpeg and
 * exiftool, so both programs must be installed.
 */
#include "docmodel/xmp/jpeg.h"

#include "support/test_support.h"

namespace quorvan::test {

TEST(Jpeg, ReadsTheSizeOfEveryKindOfFrame) {
  const TempFolder folder;
  // The header declares 5 by 3 pixels of three bytes each, so exactly 45 bytes follow it.
  const std::string pixels = folder.write("in.ppm", "P6 5 3 255\n" + std::string(45, 'x'));

  for (const std::string option : {"-baseline ", "-progressive ", "-arithmetic "}) {
    TestLog log;
    const auto info = _qvJpeg::getJpegInfo(asBytes(runPeer("cjpeg " + option + pixels)), log);
    ASSERT_TRUE(info) << option;
    EXPECT_EQ(std::tie(info->width, info->height, info->bitsPerSample, info->numComponents),
              std::tuple(5U, 3U, 8U, 3U));
  }

  TestLog log;
  // Start-of-image followed at once by end-of-image: no frame gives a size.
  EXPECT_FALSE(_qvJpeg::getJpegInfo(fromHex("FFD8FFD9"), log));
  EXPECT_TRUE(log.says("Unable to get JPEG info"));
}

TEST(Jpeg, StripsXmpAndExifAndNothingElse) {
  const TempFolder folder;
  const std::string plain = runPeer("cjpeg " + folder.write("in.ppm", "P6 1 1 255\nabc"));
  const std::string tagged =
      runPeer("exiftool -XMP-dc:Title=t -ISO=100 -o - " + folder.write("in.jpg", plain));
  // Had exiftool added nothing, the comparison below would prove nothing.
  ASSERT_GT(tagged.size(), plain.size());

  TestLog log;
  EXPECT_EQ(_qvJpeg::writeJpegWithoutMetaData(asBytes(tagged), log).value().text(), plain);
  EXPECT_FALSE(_qvJpeg::writeJpegWithoutMetaData(asBytes(tagged).first(40), log));
}

}  // namespace quorvan::test
