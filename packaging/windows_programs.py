#!/usr/bin/env python3
"""Checks programs built for Windows, and dates them: each is a PE32+ console program for the
given processor that imports from KERNEL32.dll and msvcrt.dll alone, with no debug directory (whose
entries carry a date of their own and a CodeView record naming a PDB by its path), no export,
resource, delay-load or certificate table, and a zero checksum; and it holds none of the given
directories' paths (the build tree's, the sources', Zig's cache), in either slash.

Zig 0.11's COFF linker (LLD) dates the PE header (its TimeDateStamp) with the time of the link
and takes no option that changes it (zig cc refuses -Wl,/Brepro and -Wl,/timestamp:), so that
nothing else in the programs differs from one build to the next. With --date EPOCH the header is
given that date instead (SOURCE_DATE_EPOCH's, as the other archives take it); the checksum, zero,
covers nothing, and Windows's loader reads no date.

Usage: windows_programs.py PROCESSOR [--date EPOCH] [--no-path DIRECTORY]... PROGRAM...
       (PROCESSOR: x86_64 or aarch64)
"""

import argparse
import struct
import sys

MACHINES = {"x86_64": 0x8664, "aarch64": 0xAA64}
IMAGE_FILE_EXECUTABLE_IMAGE, IMAGE_FILE_DLL = 0x0002, 0x2000
PE32_PLUS = 0x20B
SUBSYSTEM_WINDOWS_CUI = 3
# The data directories by number, and those the programs must not have.
EXPORT, IMPORT, RESOURCE, SECURITY, DEBUG = 0, 1, 2, 4, 6
BOUND_IMPORT, DELAY_IMPORT, CLR = 11, 13, 14
ABSENT = {EXPORT: "export", RESOURCE: "resource", SECURITY: "certificate", DEBUG: "debug",
          BOUND_IMPORT: "bound import", DELAY_IMPORT: "delay-load import", CLR: "CLR"}
# What every Windows has, and all the programs may load.
IMPORTED = ["KERNEL32.dll", "msvcrt.dll"]


class Program:
    """A PE program's header fields, as far as the checks read them."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise ValueError("not a PE program (no MZ header)")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("not a PE program (no PE signature)")
        (self.machine, sections, self.date, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe + 4)
        self.optional = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        if self.magic != PE32_PLUS:
            raise ValueError(f"not PE32+ (optional header's magic {self.magic:#x})")
        self.checksum, self.subsystem = struct.unpack_from("<IH", data, self.optional + 64)
        count = struct.unpack_from("<I", data, self.optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, self.optional + 112 + 8 * number)
                            for number in range(count)]
        table = self.optional + optional_size
        self.sections = []
        for number in range(sections):
            _, virtual_size, address, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * number)
            self.sections.append((address, max(virtual_size, raw_size), raw))
        self.data = data

    def offset(self, address):
        """The file offset of a relative virtual address."""
        for start, size, raw in self.sections:
            if start <= address < start + size:
                return raw + address - start
        raise ValueError(f"the address {address:#x} is in no section")

    def string(self, address):
        start = self.offset(address)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """The DLLs imported, in the import table's order, each with its descriptor's date."""
        address, size = self.directories[IMPORT]
        found = []
        if not size:
            return found
        entry = self.offset(address)
        while True:
            lookup, date, _, name, thunks = struct.unpack_from("<IIIII", self.data, entry)
            if not (lookup or name or thunks):
                return found
            found.append((self.string(name), date))
            entry += 20


def findings(path, processor, no_paths):
    data = open(path, "rb").read()
    try:
        program = Program(data)
    except (ValueError, struct.error) as error:
        return [f"{path}: {error}"]
    found = []
    if program.machine != MACHINES[processor]:
        found.append(f"{path}: machine {program.machine:#x}, not {processor}'s {MACHINES[processor]:#x}")
    if not program.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE or program.characteristics & IMAGE_FILE_DLL:
        found.append(f"{path}: not an executable program (characteristics {program.characteristics:#x})")
    if program.subsystem != SUBSYSTEM_WINDOWS_CUI:
        found.append(f"{path}: subsystem {program.subsystem}, not the console's ({SUBSYSTEM_WINDOWS_CUI})")
    if program.checksum:
        found.append(f"{path}: a checksum ({program.checksum:#x}), which a new date would break")
    for number, what in ABSENT.items():
        if number < len(program.directories) and program.directories[number][1]:
            found.append(f"{path}: a {what} directory")
    try:
        imports = program.imports()
    except (ValueError, struct.error) as error:
        return found + [f"{path}: its import table cannot be read: {error}"]
    names = sorted(name for name, _ in imports)
    if [name.lower() for name in names] != [name.lower() for name in IMPORTED]:
        found.append(f"{path} imports from {', '.join(names)}, not from {' and '.join(IMPORTED)} alone")
    for name, date in imports:
        if date:
            found.append(f"{path}: its import of {name} is dated ({date:#x}), bound to one DLL's build")
    for directory in no_paths:
        for form in {directory, directory.replace("/", "\\")}:
            for encoded in (form.encode(), form.encode("utf-16-le")):
                if encoded in data:
                    found.append(f"{path} holds the path {form}")
    return found


def date(path, epoch):
    """The PE header dated `epoch`."""
    data = bytearray(open(path, "rb").read())
    program = Program(bytes(data))
    struct.pack_into("<I", data, program.pe + 8, epoch)
    open(path, "wb").write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("processor", choices=sorted(MACHINES))
    parser.add_argument("--date", type=int)
    parser.add_argument("--no-path", action="append", default=[])
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    if options.date is not None and not 0 <= options.date < 2 ** 32:
        sys.exit(f"windows_programs.py: {options.date} does not fit the PE header's 32-bit date")
    failed = []
    for path in options.programs:
        failed += findings(path, options.processor, [p.rstrip("/") for p in options.no_path if p])
        if options.date is not None and not failed:
            date(path, options.date)
    for finding in failed:
        print(f"FAILED: {finding}", file=sys.stderr)
    if failed:
        return 1
    print(f"{' '.join(options.programs)}: PE32+ console programs for {options.processor}, importing from "
          f"{' and '.join(IMPORTED)} alone, no debug directory, no path of the build"
          + (f", dated {options.date}" if options.date is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
