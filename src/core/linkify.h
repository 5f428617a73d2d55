// Anchors for the URLs in a text.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Makes an HTML anchor of every http and https URL.
std::string linkifyUrls(std::string_view text);

// The same for the body of an HTML document, outside the anchors that it has.
std::string linkifyHtmlBody(std::string_view html);

}  // namespace quorvan
