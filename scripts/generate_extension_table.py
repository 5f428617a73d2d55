#!/usr/bin/env python3
"""Writes src/mime/extension_table.h.

The table is committed, so this runs only when it is to change. It needs the Debian package media-types.
"""

from pathlib import Path

OUTPUT = Path(__file__).resolve().parent.parent / "src/mime/extension_table.h"

EXTENSIONS = """
jpg gif txt zip xml htm html jpeg js pdf exe abs ai aif aifc aiff aim art wmv asf asx au avi avx bcpio bin bmp
body cdf cer class cpio csh css dib doc dtd csv dv dvi eps etx gtar gz hdf hqx htc ief jad jar java jnlp jpe
kar latex m3u mac man me mid midi mif mov movie mp1 mp2 mp3 mpa mpe mpeg mpega mpg mpv2 ms nc oda p7m p7s pbm
pct pgm pic pict pls png pnm pnt ppm ps psd qt qti qtif ras rgb rm roff rtf rtx sh shar smf snd src sv4cpio
sv4crc swf t tar tcl tex texi texinfo tif tiff tr tsv ulw ustar xbm xpm xwd wav wbmp wml wmlc wmls wmlscriptc
wrl z
""".split()

# Where our type is not Debian's, or Debian has none.
OWN_TYPES = {
    "application/java": "class",
    "application/octet-stream": "exe bin",
    "application/vnd.wap.wmlscriptc": "wmlscriptc",
    "application/x-aim": "aim",
    "application/x-compress": "z",
    "application/x-gzip": "gz",
    "application/x-pkcs7-mime": "p7m",
    "application/x-pkcs7-signature": "p7s",
    "application/x-x509-ca-cert": "cer",
    "audio/aiff": "aif aifc aiff",
    "audio/basic": "ulw",
    "audio/mpeg": "abs mp1 mp2 mp3 mpa mpega",
    "audio/x-midi": "kar mid midi smf",
    "audio/x-wav": "wav",
    "image/bmp": "dib",
    "image/pict": "pct pic pict",
    "image/x-macpaint": "mac pnt",
    "image/x-photoshop": "psd",
    "image/x-quicktime": "qti qtif",
    "text/html": "body",
    "text/plain": "dtd java",
    "text/richtext": "rtx",
    "text/xml": "xml",
    "video/mpeg2": "mpv2",
    "video/x-ms-asf": "asf asx",
    "video/x-rad-screenplay": "avx",
    "x-world/x-vrml": "wrl",
}

TEMPLATE = """\
// Written by scripts/generate_extension_table.py.
#pragma once

#include <string_view>

namespace quorvan {{

struct ExtensionType {{
  std::string_view extension;
  std::string_view contentType;
}};

inline constexpr ExtensionType extensionTable[] = {{
{rows}}};

}}  // namespace quorvan
"""


def read_types():
    types = {extension: name for name, extensions in OWN_TYPES.items() for extension in extensions.split()}
    for line in Path("/etc/mime.types").read_text().splitlines():
        words = line.partition("#")[0].split()
        for extension in words[1:]:
            types.setdefault(extension, words[0].lower())
    return types


if __name__ == "__main__":
    types = read_types()
    rows = "".join(f'    {{"{extension}", "{types[extension]}"}},\n' for extension in EXTENSIONS)
    OUTPUT.write_text(TEMPLATE.format(rows=rows))
