#!/usr/bin/env python3
"""Checks programs built for macOS, where they cannot be run: each is a Mach-O executable for the
given processor, loads no library but libSystem, asks for the given minimum macOS version,
carries none of the C++ runtime (no symbol of it, defined or referenced, in its symbol table),
and, for arm64, is signed ad hoc over all of its code, as macOS on Apple silicon requires of every
program it runs (a code directory flagged CS_ADHOC whose pages end where the signature begins,
each page's SHA-256 the one it records);
macOS on x86-64 runs unsigned programs, and Zig signs none for it.

Usage: macos_programs.py PROCESSOR MINIMUM PROGRAM...   (PROCESSOR: arm64 or x86_64; MINIMUM: 13.0)
"""

import hashlib
import re
import struct
import sys

CPU_TYPES = {"arm64": 0x0100000C, "x86_64": 0x01000007}
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB = 0xC, 0x80000018, 0x8000001F
LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX = 0x32, 0x24
LC_SYMTAB = 0x2
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE, CSMAGIC_CODEDIRECTORY, CS_ADHOC = 0xFADE0CC0, 0xFADE0C02, 0x2
PLATFORM_MACOS = 1
# The C++ runtime's exception handling, type information, allocation operators and aborts, by the
# names libc++ and libc++abi give them (the C library's __cxa_atexit is not among them).
CXX_RUNTIME = re.compile(
    r"__cxa_(allocate_exception|throw|begin_catch|rethrow|demangle|pure_virtual|guard_acquire)"
    r"|__gxx_personality|_ZT[ISV]St|__cxxabiv1|_ZSt9terminate|_ZSt[0-9]+__throw_"
    r"|__libcpp_verbose_abort|_Zn[wa][jmy]($|RKSt9nothrow_t|St11align_val_t)|_Zd[la]Pv($|[jmy])")


def version(packed):
    """xxxx.yy.zz in nibbles, as Mach-O keeps it; the patch level left out when it is 0."""
    major, minor, patch = packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def signature(data, offset):
    """'ad-hoc' where the embedded signature at offset has an ad-hoc code directory over every
    byte before it; else what it is instead."""
    magic, _, count = struct.unpack_from(">III", data, offset)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return "not an embedded signature"
    for index in range(count):
        _, blob = struct.unpack_from(">II", data, offset + 12 + 8 * index)
        directory = offset + blob
        (magic, _, _, flags, hashes, _, _, slots, limit, hash_size, _, _,
         page_log) = struct.unpack_from(">9IBBBB", data, directory)
        if magic == CSMAGIC_CODEDIRECTORY:
            if not flags & CS_ADHOC:
                return "signed, not ad hoc"
            if limit != offset:
                return f"ad-hoc over {limit} of {offset} bytes"
            page = 1 << page_log
            for slot in range(slots):
                at = directory + hashes + slot * hash_size
                if data[at:at + hash_size] != hashlib.sha256(
                        data[slot * page:min((slot + 1) * page, limit)]).digest()[:hash_size]:
                    return f"ad-hoc, but the hash of page {slot} is not the page's"
            return "ad-hoc"
    return "no code directory"


def describe(path):
    """The processor, the libraries loaded and the minimum macOS version of one program."""
    data = open(path, "rb").read()
    magic, cpu, _, file_type, commands, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64 or file_type != MH_EXECUTE:
        raise ValueError(f"{path}: not a 64-bit Mach-O executable")
    libraries, minimum, runtime, signed, offset = [], None, [], "unsigned", 32
    for _ in range(commands):
        command, size = struct.unpack_from("<II", data, offset)
        if command in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB):
            (name_offset,) = struct.unpack_from("<I", data, offset + 8)
            name = data[offset + name_offset:offset + size].split(b"\0")[0]
            libraries.append(name.decode())
        elif command == LC_BUILD_VERSION:
            platform, packed = struct.unpack_from("<II", data, offset + 8)
            if platform == PLATFORM_MACOS:
                minimum = version(packed)
        elif command == LC_VERSION_MIN_MACOSX:
            minimum = version(struct.unpack_from("<I", data, offset + 8)[0])
        elif command == LC_CODE_SIGNATURE:
            signed = signature(data, struct.unpack_from("<I", data, offset + 8)[0])
        elif command == LC_SYMTAB:
            symbols, count, strings, _ = struct.unpack_from("<IIII", data, offset + 8)
            for index in range(count):
                (name_at,) = struct.unpack_from("<I", data, symbols + 16 * index)
                name = data[strings + name_at:data.index(b"\0", strings + name_at)].decode()
                if CXX_RUNTIME.search(name):
                    runtime.append(name)
        offset += size
    processor = next((name for name, value in CPU_TYPES.items() if value == cpu), hex(cpu))
    return processor, libraries, minimum, runtime, signed


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in CPU_TYPES:
        sys.exit(__doc__)
    processor, minimum, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for program in programs:
        found = describe(program)
        print(f"{program}: {found[0]}, loads {', '.join(found[1]) or 'nothing'}, macOS {found[2]} or later"
              f", {'C++ runtime: ' + ' '.join(found[3][:5]) if found[3] else 'no C++ runtime'}"
              f", {found[4]}")
        wanted = "ad-hoc" if processor == "arm64" else found[4]
        if found != (processor, ["/usr/lib/libSystem.B.dylib"], minimum, [], wanted):
            print(f"FAILED: {program} is not a {processor} program for macOS {minimum} that loads"
                  " libSystem alone, carries no C++ runtime"
                  + (" and is signed ad hoc" if processor == "arm64" else ""))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
