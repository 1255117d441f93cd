#!/usr/bin/env python3
"""Checks that every member of each .deb (its ar members, and every entry of its control and data
archives) and of each .tar.gz is dated EPOCH, the build's date; prints each archive checked, or
every member dated otherwise and exits 1.

Usage: package_dates.py EPOCH ARCHIVE...
"""

import io
import sys
import tarfile


def ar_members(data):
    """(name, date, content) of each member of an ar archive."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    offset = 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name = header[0:16].decode().strip().rstrip("/")
        date = int(header[16:28].decode().strip())
        size = int(header[48:58].decode().strip())
        start = offset + 60
        yield name, date, data[start:start + size]
        offset = start + size + (size % 2)


def tar_dates(label, content):
    with tarfile.open(fileobj=io.BytesIO(content)) as archive:
        for member in archive.getmembers():
            yield f"{label}: {member.name}", int(member.mtime)


def dates(path):
    data = open(path, "rb").read()
    if path.endswith(".deb"):
        for name, date, content in ar_members(data):
            yield f"{path}: {name}", date
            if name.startswith(("control.tar", "data.tar")):
                yield from tar_dates(f"{path}: {name}", content)
    else:
        yield from tar_dates(path, data)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    epoch = int(sys.argv[1])
    wrong = []
    for path in sys.argv[2:]:
        wrong += [f"{where} is dated {date}, not {epoch}" for where, date in dates(path) if date != epoch]
        print(f"every member dated {epoch}: {path}")
    for line in wrong:
        print(f"FAILED: {line}", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
