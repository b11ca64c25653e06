#!/usr/bin/env python3
"""Makes a NuGet package: the zip (an Open Packaging Conventions package) that
`nuget pack` would write, with the .nuspec at its root, [Content_Types].xml,
_rels/.rels and the core properties.

  make_nupkg.py OUT.nupkg NUSPEC PATH_IN_PACKAGE=FILE...

The files go in in the order given, each with a fixed time stamp, so the same
inputs give the same package byte for byte.
"""

import sys
import xml.etree.ElementTree as ElementTree
import zipfile

NUSPEC_NS = "{http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd}"
FIXED_TIME = (2000, 1, 1, 0, 0, 0)

CONTENT_TYPES = {
    "rels": "application/vnd.openxmlformats-package.relationships+xml",
    "psmdcp": "application/vnd.openxmlformats-package.core-properties+xml",
}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out, nuspec_path, mappings = argv[0], argv[1], argv[2:]
    with open(nuspec_path, "rb") as f:
        nuspec = f.read()
    metadata = ElementTree.fromstring(nuspec).find(NUSPEC_NS + "metadata")

    def meta(name):
        return (metadata.findtext(NUSPEC_NS + name) or "").strip()

    package_id = meta("id")
    files = [("%s.nuspec" % package_id, nuspec)]
    for mapping in mappings:
        name, _, source = mapping.partition("=")
        with open(source, "rb") as f:
            files.append((name, f.read()))

    properties_name = "package/services/metadata/core-properties/%s.psmdcp" % package_id.lower()
    properties = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"'
        ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
        ' xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties">\n'
        "  <dc:creator>%s</dc:creator>\n"
        "  <dc:description>%s</dc:description>\n"
        "  <dc:identifier>%s</dc:identifier>\n"
        "  <version>%s</version>\n"
        "  <keywords>%s</keywords>\n"
        "</coreProperties>\n"
        % tuple(escape(meta(n)) for n in ("authors", "description", "id", "version", "tags"))
    )
    relationships = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
        '  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest"'
        ' Target="/%s.nuspec" Id="R1" />\n'
        '  <Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"'
        ' Target="/%s" Id="R2" />\n'
        "</Relationships>\n" % (package_id, properties_name)
    )
    files.append(("_rels/.rels", relationships.encode()))
    files.append((properties_name, properties.encode()))

    extensions = sorted({name.rsplit(".", 1)[-1] for name, _ in files})
    content_types = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">\n'
        + "".join(
            '  <Default Extension="%s" ContentType="%s" />\n' % (ext, CONTENT_TYPES.get(ext, "application/octet"))
            for ext in extensions
        )
        + "</Types>\n"
    )
    files.insert(0, ("[Content_Types].xml", content_types.encode()))

    with zipfile.ZipFile(out, "w") as package:
        for name, data in files:
            entry = zipfile.ZipInfo(name, FIXED_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            package.writestr(entry, data)


if __name__ == "__main__":
    main(sys.argv[1:])
