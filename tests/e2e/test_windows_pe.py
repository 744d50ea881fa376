"""The Windows executable's own header: a console program that exports the
two hybrid-graphics hints with the value 1 and imports only DLLs that come
with Windows. Read straight from the PE file."""
import os
import struct
import unittest

BIN = os.environ["KETTLEMOOR_BIN"]
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
SYSTEM_DLLS = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
               "shell32.dll", "user32.dll", "winmm.dll", "imm32.dll", "setupapi.dll", "version.dll",
               "opengl32.dll", "dinput8.dll", "cfgmgr32.dll", "uuid.dll", "hid.dll"}


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        (pe,) = struct.unpack_from("<I", self.data, 0x3C)
        assert self.data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        self.machine = machine
        optional = pe + 24
        magic, = struct.unpack_from("<H", self.data, optional)
        assert magic == 0x20B, "not PE32+"
        self.subsystem, = struct.unpack_from("<H", self.data, optional + 68)
        self.directories = [struct.unpack_from("<II", self.data, optional + 112 + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def exports(self):
        """{name: RVA} of the export directory."""
        rva, _ = self.directories[0]
        if rva == 0:
            return {}
        fields = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        base, functions, names, function_table, name_table, ordinal_table = fields[5:11]
        found = {}
        for i in range(names):
            name_rva, = struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)
            ordinal, = struct.unpack_from("<H", self.data, self.offset(ordinal_table) + 2 * i)
            address, = struct.unpack_from("<I", self.data, self.offset(function_table) + 4 * ordinal)
            found[self.string(name_rva)] = address
        return found

    def imports(self):
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if entry == (0, 0, 0, 0, 0):
                return names
            names.append(self.string(entry[3]))
            at += 20


class WindowsExecutable(unittest.TestCase):
    pe = PeFile(BIN)

    def test_is_an_x86_64_console_program(self):
        self.assertEqual(self.pe.machine, 0x8664)
        self.assertEqual(self.pe.subsystem, CONSOLE)

    def test_exports_the_hybrid_graphics_hints_set_to_one(self):
        exports = self.pe.exports()
        self.assertEqual(sorted(exports), ["AmdPowerXpressRequestHighPerformance", "NvOptimusEnablement"])
        for name, rva in exports.items():
            value, = struct.unpack_from("<I", self.pe.data, self.pe.offset(rva))
            self.assertEqual(value, 1, name)

    def test_imports_only_system_dlls(self):
        imported = {name.lower() for name in self.pe.imports()}
        self.assertIn("kernel32.dll", imported)
        self.assertEqual(imported - SYSTEM_DLLS, set(), "the runtimes, GLFW and SDL3 belong inside the executable")


if __name__ == "__main__":
    unittest.main()
