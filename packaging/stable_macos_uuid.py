#!/usr/bin/env python3
"""Gives a Mach-O program an LC_UUID that depends on its bytes alone, and signs it again ad hoc.

Zig 0.11's linker hashes the program in as many chunks as the linking machine has processors, so
its UUID, and the signature's hash of the page that holds it, differ from one machine to the
next. macOS wants the UUID (dyld refuses a program without one), so it is replaced here by the
first 16 bytes of the SHA-256 of everything before the signature with the UUID zeroed, marked as
a name-based UUID (version 5, RFC 4122 variant); then every page hash of the signature's code
directory is made again, which is all an ad-hoc signature holds that the change touches.

Usage: stable_macos_uuid.py PROGRAM...
"""

import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_UUID, LC_CODE_SIGNATURE = 0x1B, 0x1D
CSMAGIC_EMBEDDED_SIGNATURE, CSMAGIC_CODEDIRECTORY = 0xFADE0CC0, 0xFADE0C02
CS_HASHTYPE_SHA256 = 2


def load_commands(data):
    """Each load command's number and offset."""
    magic, _, _, _, count, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        raise ValueError("not a 64-bit Mach-O file")
    offset = 32
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, offset)
        yield command, offset
        offset += size


def stabilise(path):
    data = bytearray(open(path, "rb").read())
    commands = dict(load_commands(data))
    if LC_UUID not in commands:
        raise ValueError(f"{path}: no LC_UUID")
    uuid_at = commands[LC_UUID] + 8
    signature_at = len(data)
    if LC_CODE_SIGNATURE in commands:
        (signature_at,) = struct.unpack_from("<I", data, commands[LC_CODE_SIGNATURE] + 8)
    data[uuid_at:uuid_at + 16] = bytes(16)
    uuid = bytearray(hashlib.sha256(data[:signature_at]).digest()[:16])
    uuid[6] = (uuid[6] & 0x0F) | 0x50
    uuid[8] = (uuid[8] & 0x3F) | 0x80
    data[uuid_at:uuid_at + 16] = uuid
    if LC_CODE_SIGNATURE in commands:
        magic, _, count = struct.unpack_from(">III", data, signature_at)
        if magic != CSMAGIC_EMBEDDED_SIGNATURE:
            raise ValueError(f"{path}: the signature is not an embedded one")
        for index in range(count):
            _, blob = struct.unpack_from(">II", data, signature_at + 12 + 8 * index)
            directory = signature_at + blob
            (magic, _, _, _, hashes, _, _, slots, limit, hash_size, hash_type, _,
             page_log) = struct.unpack_from(">9IBBBB", data, directory)
            if magic != CSMAGIC_CODEDIRECTORY:
                continue
            if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32 or limit != signature_at:
                raise ValueError(f"{path}: a code directory this script does not know")
            page = 1 << page_log
            for slot in range(slots):
                digest = hashlib.sha256(data[slot * page:min((slot + 1) * page, limit)]).digest()
                at = directory + hashes + slot * hash_size
                data[at:at + hash_size] = digest
    open(path, "wb").write(data)
    return uuid.hex()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        print(f"{path}: LC_UUID {stabilise(path)}")


if __name__ == "__main__":
    main()
