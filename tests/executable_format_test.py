"""Checks a Windows build of fibonacci as a file: a PE console executable for
the expected machine that needs no DLL but the system's own.

Usage: executable_format_test.py PATH_TO_FIBONACCI_EXE {i386|x86-64}
"""

import os
import struct
import sys
import unittest

PATH = ""
MACHINE = ""
MACHINES = {"i386": (0x014C, 0x010B), "x86-64": (0x8664, 0x020B)}  # COFF machine, PE magic
CONSOLE_SUBSYSTEM = 3
RELOCATIONS_STRIPPED = 0x0001  # COFF characteristics
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x0020, 0x0040, 0x0100  # DLL characteristics
# DLLs that every Windows has; anything else would have to ship beside the exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ws2_32.dll", "ntdll.dll"}


class PortableExecutable:
    """The parts of a PE file's headers that the checks read."""

    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        directories = optional + (96 if self.magic == 0x010B else 112)
        self.import_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.sections = []
        for i in range(sections):
            header = optional + optional_size + 40 * i
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((address, max(size, raw_size), raw_offset))

    def offset(self, rva: int) -> int:
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return rva - address + raw_offset
        raise ValueError(f"address {rva:#x} is in no section")

    def imported_dlls(self) -> list:
        names = []
        descriptor = self.offset(self.import_rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, descriptor)
            if not any(fields):
                return names
            start = self.offset(fields[3])
            names.append(self.data[start:self.data.index(b"\0", start)].decode().lower())
            descriptor += 20


class ExecutableFormat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PATH, "rb") as executable:
            cls.pe = PortableExecutable(executable.read())

    def test_machine_and_format(self):
        machine, magic = MACHINES[MACHINE]
        self.assertEqual(self.pe.machine, machine)
        self.assertEqual(self.pe.magic, magic)

    def test_console_subsystem(self):
        self.assertEqual(self.pe.subsystem, CONSOLE_SUBSYSTEM)

    def test_loaded_at_a_random_address_with_data_not_executable(self):
        # ASLR (with the relocations that it needs kept, and the whole 64-bit
        # address space on x86-64) and DEP.
        self.assertFalse(self.pe.characteristics & RELOCATIONS_STRIPPED)
        wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if MACHINE == "x86-64" else 0)
        self.assertEqual(self.pe.dll_characteristics & wanted, wanted,
                         hex(self.pe.dll_characteristics))

    def test_needs_no_dll_beside_it(self):
        dlls = self.pe.imported_dlls()
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual([dll for dll in dlls if dll not in SYSTEM_DLLS], [])


if __name__ == "__main__":
    PATH, MACHINE = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
