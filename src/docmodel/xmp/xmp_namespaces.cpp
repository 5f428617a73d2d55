/*
 * Resolves a namespace prefix to its URI, first from a fixed table and then from a map of the
 * caller's additions, so an addition under a prefix of the table is stored but never returned.
 */
#include "docmodel/xmp/xmp_namespaces.h"

#include "core/string_ops.h"

namespace quorvan {

namespace {

struct Namespace {
  std::string_view prefix;
  std::string_view uri;
};

// Two prefixes may share one URI, as "xap" and "xmp" do, so either of them resolves.
constexpr Namespace wellKnown[] = {
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpPLUS", "http://ns.adobe.com/xap/1.0/PLUS/"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
};

}  // namespace

void XmpNamespaces::add(std::string_view prefix, std::string_view uri) {
  // Both " xmlns:my " and "my" end up under the key "my". Adding a prefix again replaces its URI.
  std::string bare{trimmed(prefix)};
  replaceFirstOccurrence(bare, "xmlns:", "");
  m_added[bare] = uri;
}

std::string_view XmpNamespaces::uriOf(std::string_view prefix) const {
  for (const Namespace& known : wellKnown) {
    if (equalsIgnoreCase(known.prefix, prefix)) return known.uri;
  }

  // The result is a view of the string in the map, so it must not be kept across a later add or
  // remove.
  const auto added = m_added.find(prefix);
  return added == m_added.end() ? std::string_view{} : added->second;
}

}  // namespace quorvan
