#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

// Reads and edits HTML without parsing it. The text is in UTF-8 or another charset that extends ASCII. Names
// of tags and attributes match in either case, and what is missing gives an empty result.
class _qvHtmlHelp {
public:
  // Tags

  // The trimmed value of an attribute. It must be quoted, which `cleanHtmlTag` sees to. `getAttrValue` turns
  // backslashes into '/'; `getSpacedAttrValue` keeps them, and wants a blank before the name.
  static std::string getAttrValue(std::string_view tag, std::string_view name);
  static std::string getSpacedAttrValue(std::string_view tag, std::string_view name);

  // The first tag of the text, with one blank before each attribute and every value quoted.
  static std::string cleanHtmlTag(std::string_view text, LogBase* log = nullptr);

  static std::string stripHtmlTags(std::string_view html);

  // What a page says about itself

  static std::string getMetaContent(std::string_view html, std::string_view name);
  static std::string getDescription(std::string_view html);
  static std::string getKeywords(std::string_view html);
  static std::string getTitle(std::string_view html);
  static std::string getBaseHref(std::string_view html);
  static std::optional<std::string> getMetaRefreshUrl(std::string_view html);

  // The normalised name in the page's meta tags or XML declaration. UTF-16 and UTF-32 cannot be true of a
  // text that could be read here: they are passed over, and only set `declaresWide`.
  static std::string getCharset(std::string_view html, bool* declaresWide = nullptr);

  // Editing

  // Removes both <meta charset> and <meta http-equiv="Content-Type">.
  static void removeCharsetMetaTags(std::string& html);
  static void removeBaseTags(std::string& html);

  // Adds whichever of html, head and body are missing, and returns whether any were.
  static bool ensureHtmlSkeleton(std::string& html);

  // Leaves an existing declaration where it is.
  static bool addCharsetMetaTag(std::string& html, std::string_view charset, LogBase& log);

  // Charsets

  struct ConvertedHtml {
    DataBuffer bytes;
    std::string fromCharset;
  };

  // Converts a page from the charset it declares, or else the default (UTF-8 if empty), and declares the new
  // one. Characters that the target lacks are dropped; it fails for a charset that cannot be converted at
  // all.
  static std::optional<ConvertedHtml> convertHtml(ByteView html, std::string_view toCharset,
                                                  std::string_view defaultFromCharset, LogBase& log);

  // The UTF-8 text in a code page, with its numeric character references decoded. Named entities stay.
  static DataBuffer htmlEntityDecodeToBytes(std::string_view text, int codePage, LogBase& log);

  // Converts unless the text looks like UTF-8 already.
  static void latin1ToUtf8IfNeeded(std::string& text);
};

}  // namespace quorvan
