#!/usr/bin/python3
"""Icon files, the default window icon, the build-time icon decoder and the
Windows resource script. Pillow is the independent reader throughout.

Environment: VOSTREL_ICON_DUMP (program printing the linked default window
icon), VOSTREL_WINDRES (MinGW resource compiler), VOSTREL_CPP (preprocessor).
"""
import importlib.util
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, IcoImagePlugin

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ICONS = os.path.join(ROOT, "src-wixal", "icons")
WINDOWS = os.path.join(ROOT, "src-wixal", "windows")


def load_module(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


ico_rgba = load_module("ico_rgba", os.path.join(ROOT, "src-wixal", "src", "icon", "ico_rgba.py"))
make_icons = load_module("make_icons", os.path.join(ROOT, "scripts", "make-icons.py"))


def ico_directory(data):
    return list(ico_rgba.entries(data))


def pillow_ico_image(data, size):
    return IcoImagePlugin.IcoFile(io.BytesIO(data)).getimage((size, size)).convert("RGBA")


def noise(size, seed):
    rnd = random.Random(seed)
    im = Image.new("RGBA", (size, size))
    im.putdata([tuple(rnd.randrange(256) for _ in range(4)) for _ in range(size * size)])
    return im


class IconFiles(unittest.TestCase):
    def test_files_and_sizes(self):
        cases = [
            ("32x32.png", "PNG", (32, 32)),
            ("128x128.png", "PNG", (128, 128)),
            ("128x128@2x.png", "PNG", (256, 256)),
            ("icon.ico", "ICO", (256, 256)),
            ("icon.icns", "ICNS", (1024, 1024)),
        ]
        for name, fmt, size in cases:
            with self.subTest(name), Image.open(os.path.join(ICONS, name)) as im:
                self.assertEqual(im.format, fmt)
                self.assertEqual(im.size, size)
                im.load()
                self.assertEqual(im.mode, "RGBA")

    def test_ico_holds_16_32_128_256(self):
        with open(os.path.join(ICONS, "icon.ico"), "rb") as f:
            data = f.read()
        entries = ico_directory(data)
        self.assertEqual([(w, h) for w, h, *_ in entries], [(16, 16), (32, 32), (128, 128), (256, 256)])
        for w, h, bits, length, offset in entries:
            with self.subTest(size=w):
                self.assertEqual(bits, 32)
                self.assertLessEqual(offset + length, len(data))
                self.assertEqual(pillow_ico_image(data, w).size, (w, h))

    def test_icns_holds_the_usual_sizes(self):
        with Image.open(os.path.join(ICONS, "icon.icns")) as im:
            sizes = {s[0] for s in im.info["sizes"]}
        self.assertTrue({16, 32, 128, 256, 512} <= sizes, sizes)


class DefaultWindowIcon(unittest.TestCase):
    def test_equals_16x16_image_of_icon_ico(self):
        out = subprocess.run([os.environ["VOSTREL_ICON_DUMP"]], check=True, capture_output=True).stdout
        head, _, pixels = out.partition(b"\n")
        self.assertEqual(head, b"16 16")
        self.assertEqual(len(pixels), 1024)
        with open(os.path.join(ICONS, "icon.ico"), "rb") as f:
            expected = pillow_ico_image(f.read(), 16)
        got = Image.frombytes("RGBA", (16, 16), pixels)
        self.assertEqual(list(got.getdata()), list(expected.getdata()))


class IcoDecoder(unittest.TestCase):
    """The build step that extracts the 16x16 image, against Pillow."""

    def test_matches_pillow(self):
        # Noise with every alpha level shows swapped channels, flipped rows
        # and shifted pixels; both writers the project may meet are covered.
        cases = {
            "own writer": make_icons.ico_bytes([noise(16, 1), noise(32, 2), noise(256, 3)]),
            "own writer, 16 not first": make_icons.ico_bytes([noise(32, 4), noise(16, 5)]),
            "Pillow bmp writer": self._pillow_bmp_ico(noise(32, 6), noise(16, 7)),
            # An 8-bit 16x16 entry first; the 32-bit one is the one to take.
            "two depths": self._pillow_bmp_ico(noise(16, 12).convert("P"), noise(16, 13)),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.assertEqual(ico_rgba.rgba_16(data), pillow_ico_image(data, 16).tobytes())

    def test_refuses_what_it_cannot_read(self):
        good = make_icons.ico_bytes([noise(16, 8)])
        (_, _, _, length, offset), = ico_directory(good)
        png = make_icons.png_bytes(noise(16, 9))
        png16 = good[:6] + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(png), 22) + png
        bits24 = bytearray(good)
        struct.pack_into("<H", bits24, offset + 14, 24)
        cases = {
            "empty": (b"", "too short"),
            "not an icon": (b"\x89PNG\r\n\x1a\n" + bytes(40), "bad header"),
            "directory cut": (good[:10], "truncated"),
            "image cut": (good[: offset + 100], "beyond the end"),
            "no 16x16": (make_icons.ico_bytes([noise(32, 10)]), "no 16x16"),
            "png entry": (png16, "PNG"),
            "24-bit": (bytes(bits24), "24-bit"),
        }
        for name, (data, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(ico_rgba.IcoError) as cm:
                    ico_rgba.rgba_16(data)
                self.assertIn(message, str(cm.exception))

    def test_command_writes_all_or_nothing(self):
        script = os.path.join(ROOT, "src-wixal", "src", "icon", "ico_rgba.py")
        with tempfile.TemporaryDirectory() as tmp:
            bad, out = os.path.join(tmp, "bad.ico"), os.path.join(tmp, "out.inc")
            with open(bad, "wb") as f:
                f.write(make_icons.ico_bytes([noise(32, 11)]))
            r = subprocess.run([sys.executable, script, bad, out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("no 16x16", r.stderr)
            self.assertEqual(os.listdir(tmp), ["bad.ico"])

            ico = os.path.join(ICONS, "icon.ico")
            subprocess.run([sys.executable, script, ico, out], check=True)
            with open(out) as f:
                values = [int(v) for v in f.read().split("\n", 1)[1].replace(",", " ").split()]
            with open(ico, "rb") as f:
                self.assertEqual(bytes(values), pillow_ico_image(f.read(), 16).tobytes())

    @staticmethod
    def _pillow_bmp_ico(big, small):
        buf = io.BytesIO()
        sizes = sorted({big.size, small.size})
        big.save(buf, "ICO", sizes=sizes, append_images=[small], bitmap_format="bmp")
        return buf.getvalue()


def parse_res(data):
    """Resources of a .res file: {(type, name): (language, bytes)}."""
    def ident(off):
        if struct.unpack_from("<H", data, off)[0] == 0xFFFF:
            return struct.unpack_from("<H", data, off + 2)[0], off + 4
        end = off
        while data[end : end + 2] != b"\0\0":
            end += 2
        return data[off:end].decode("utf-16-le"), end + 2

    out, off = {}, 0
    while off < len(data):
        size, header = struct.unpack_from("<II", data, off)
        kind, p = ident(off + 8)
        name, p = ident(p)
        p = (p + 3) & ~3
        _, _, language = struct.unpack_from("<IHH", data, p)
        body = data[off + header : off + header + size]
        if size:  # the leading empty entry of every .res file
            out[(kind, name)] = (language, body)
        off = (off + header + size + 3) & ~3
    return out


def parse_version_block(data, off=0):
    """One node of a version resource: (key, value, children)."""
    length, value_len, kind = struct.unpack_from("<HHH", data, off)
    end, p = off + length, off + 6
    q = p
    while data[q : q + 2] != b"\0\0":
        q += 2
    key = data[p:q].decode("utf-16-le")
    p = (q + 2 + 3) & ~3
    value_bytes = value_len * 2 if kind == 1 else value_len
    value = data[p : p + value_bytes]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child, p = parse_version_block(data, p)
        children.append(child)
    return (key, value, children), (end + 3) & ~3


class ResourceScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        windres = os.environ.get("VOSTREL_WINDRES") or "x86_64-w64-mingw32-windres"
        cpp = os.environ.get("VOSTREL_CPP") or "cpp"
        cls.tmp = tempfile.TemporaryDirectory()
        rc = os.path.join(WINDOWS, "vostrel.rc")
        outputs = {}
        for fmt in ("res", "coff"):
            out = os.path.join(cls.tmp.name, "vostrel." + fmt)
            subprocess.run([windres, "--preprocessor=" + cpp, "-O", fmt, "-i", rc, "-o", out],
                           check=True, cwd=cls.tmp.name)
            with open(out, "rb") as f:
                outputs[fmt] = f.read()
        cls.coff = outputs["coff"]
        cls.res = parse_res(outputs["res"])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_object_file_is_made(self):
        self.assertGreater(len(self.coff), 0)
        self.assertIn("vostrel".encode("utf-16-le"), self.coff)

    def test_every_resource_is_language_neutral(self):
        self.assertEqual({lang for lang, _ in self.res.values()}, {0})

    def test_version(self):
        _, body = self.res[(16, 1)]
        (key, fixed, children), _ = parse_version_block(body)
        self.assertEqual(key, "VS_VERSION_INFO")
        sig, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<6I", fixed)
        self.assertEqual(sig, 0xFEEF04BD)
        # 0.0.1.0: major.minor in the high word pair, patch.build in the low.
        self.assertEqual((file_ms, file_ls, prod_ms, prod_ls), (0, 1 << 16, 0, 1 << 16))
        blocks = {k: c for k, _, c in children}
        (table, _, strings), = blocks["StringFileInfo"]
        self.assertEqual(table, "000004b0")
        self.assertEqual({k: v for k, v, _ in strings},
                         {"ProductName": "vostrel", "FileVersion": "0.0.1", "ProductVersion": "0.0.1"})
        (name, translation, _), = blocks["VarFileInfo"]
        self.assertEqual((name, struct.unpack("<HH", translation)), ("Translation", (0, 1200)))

    def test_icon_group_is_icon_ico(self):
        _, group = self.res[(14, 1)]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 4))
        with open(os.path.join(ICONS, "icon.ico"), "rb") as f:
            ico = f.read()
        for i, (w, h, bits, length, offset) in enumerate(ico_directory(ico)):
            gw, gh, _, _, _, gbits, glength, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            with self.subTest(size=w):
                self.assertEqual((gw or 256, gh or 256, gbits, glength), (w, h, bits, length))
                self.assertEqual(self.res[(3, icon_id)][1], ico[offset : offset + length])

    def test_manifest_asks_for_common_controls_6(self):
        _, body = self.res[(24, 1)]
        with open(os.path.join(WINDOWS, "vostrel.exe.manifest"), "rb") as f:
            self.assertEqual(body, f.read())
        import xml.etree.ElementTree as ET
        ns = {"a": "urn:schemas-microsoft-com:asm.v1"}
        ident = ET.fromstring(body).find("a:dependency/a:dependentAssembly/a:assemblyIdentity", ns)
        self.assertEqual((ident.get("name"), ident.get("version"), ident.get("type")),
                         ("Microsoft.Windows.Common-Controls", "6.0.0.0", "win32"))


if __name__ == "__main__":
    unittest.main()
