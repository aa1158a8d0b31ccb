"""Zip fixtures with what the installer must cope with: folders, symbolic links and permission
bits, written the way a Unix zip tool writes them.

    python3 zipfixture.py LISTING.json OUT.zip

LISTING is a list of {"name", "kind" (0 file, 1 folder, 2 link), "content", "mode"}; a link's
content is its target."""

import json
import sys
import zipfile

FILE, FOLDER, LINK = 0, 1, 2


def write(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = 3
            if entry["kind"] == FOLDER:
                info.external_attr = (0o40755 << 16) | 0x10
                data = b""
            elif entry["kind"] == LINK:
                info.external_attr = 0o120777 << 16
                data = entry["content"].encode()
            else:
                info.external_attr = (0o100000 | entry["mode"]) << 16
                data = entry["content"].encode()
            archive.writestr(info, data)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as listing:
        write(sys.argv[2], json.load(listing))
