"""The Windows executable's own header: a console program that exports the
two hybrid-graphics hints with the value 1, imports only DLLs that come
with Windows, and carries its icon and version information as resources.
Read straight from the PE file."""
import os
import re
import struct
import unittest

BIN = os.environ["KETTLEMOOR_BIN"]
VERSION = os.environ["KETTLEMOOR_VERSION"]
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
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

    def resources(self):
        """{(type, name): data} of the resource directory; a name is an
        integer ID or a string. Languages are not told apart."""
        root, _ = self.directories[2]
        if root == 0:
            return {}
        base = self.offset(root)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if name & 0x80000000:
                    start = base + (name & 0x7FFFFFFF)
                    length, = struct.unpack_from("<H", self.data, start)
                    name = self.data[start + 2:start + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    found[(kind, name)] = self.data[self.offset(rva):self.offset(rva) + size]
        return found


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


    def test_carries_the_icon_glfw_and_explorer_use(self):
        resources = self.pe.resources()
        group = resources[(RT_GROUP_ICON, "GLFW_ICON")]
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual(kind, 1)
        sizes = []
        for i in range(count):
            width, height, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(width or 256)
            self.assertEqual(len(resources[(RT_ICON, icon_id)]), size)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 128, 256])

    def test_version_information_names_the_product_and_version(self):
        block = self.pe.resources()[(RT_VERSION, 1)]
        fixed = block.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", block, fixed + 8)
        numbers = [int(part) for part in VERSION.split(".")]
        for ms, ls in [(file_ms, file_ls), (product_ms, product_ls)]:
            self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], numbers + [0])
        text = block.decode("utf-16-le", "replace")
        for key, value in [("ProductName", "Kettlemoor"), ("FileVersion", VERSION), ("ProductVersion", VERSION)]:
            self.assertRegex(text, f"{key}\0+{re.escape(value)}\0")
        self.assertRegex(text, "FileDescription\0+Kettlemoor[^\0]+\0")


if __name__ == "__main__":
    unittest.main()
