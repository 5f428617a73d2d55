/*
 * Checks how file extensions map to content types and which types count as text. The two lookups
 * treat an unknown extension differently: contentTypeForExtension falls back to
 * application/octet-stream, while contentTypeFromExtension and contentTypeFromFilename give an
 * empty string.
 */
#include "mime/content_types.h"

#include "support/test_support.h"

namespace quorvan::test {
namespace {

TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(contentTypeForExtension("PNG"), "image/png");
  EXPECT_EQ(contentTypeForExtension("js"), "text/javascript");
  EXPECT_EQ(contentTypeForExtension("Z"), "application/x-compress");
  EXPECT_EQ(contentTypeForExtension("unheard-of"), "application/octet-stream");
  EXPECT_EQ(contentTypeForExtension(""), "application/octet-stream");
}

TEST(ContentTypes, ByExtensionInBothTables) {
  EXPECT_EQ(contentTypeFromExtension("js"), "application/x-javascript");
  // The dot in the directory name is not taken for the extension, and the case of PNG does not
  // matter.
  EXPECT_EQ(contentTypeFromFilename("a.b/photo.PNG"), "image/png");
  EXPECT_EQ(contentTypeFromExtension("exe"), "application/octet-stream");
  EXPECT_EQ(contentTypeFromExtension("unheard-of"), "");
  EXPECT_EQ(contentTypeFromFilename("no extension"), "");
}

TEST(ContentTypes, Text) {
  for (const char* type : {"Text/CSV", "application/JSON", "application/xml", "application/x-javascript"}) {
    EXPECT_TRUE(isTextContentType(type)) << type;
  }
  // A bare "text" lacks its subtype, and application/xml-dtd merely begins like a text type.
  for (const char* type : {"", "text", "application/xml-dtd", "image/png"}) {
    EXPECT_FALSE(isTextContentType(type)) << type;
  }
}

}  // namespace
}  // namespace quorvan::test
