#!/usr/bin/env python3
"""Extracts the 16x16 image of an .ico file as RGBA rows, top to bottom.

Build step of the default window icon: writes the 1,024 bytes as a C++
initializer list. Plain standard library, so the build needs no imaging
package; it reads the 32-bit BMP entries that scripts/make-icons.py writes
and refuses anything else with a message rather than guess.
"""
import os
import struct
import sys
import tempfile

SIZE = 16


class IcoError(Exception):
    pass


def entries(data):
    """The directory: (width, height, bits, length, offset) for each image."""
    if len(data) < 6:
        raise IcoError("not an icon file: too short")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise IcoError("not an icon file: bad header")
    if len(data) < 6 + 16 * count:
        raise IcoError("icon directory is truncated")
    for i in range(count):
        w, h, _colors, _res, _planes, bits, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i
        )
        yield (w or 256, h or 256, bits, length, offset)


def rgba_16(data):
    """The 16x16 entry's pixels: 1,024 bytes, R G B A, rows top to bottom."""
    candidates = [e for e in entries(data) if e[0] == SIZE and e[1] == SIZE]
    if not candidates:
        raise IcoError("icon file has no 16x16 image")
    # Several depths of one size: the deepest is the one to show.
    _, _, _, length, offset = max(candidates, key=lambda e: e[2])
    if offset + length > len(data):
        raise IcoError("16x16 image lies beyond the end of the file")
    img = data[offset : offset + length]
    if img[:8] == b"\x89PNG\r\n\x1a\n":
        raise IcoError("16x16 image is PNG; only 32-bit BMP is supported")
    if len(img) < 40:
        raise IcoError("16x16 image header is truncated")
    hsize, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", img, 0)
    if hsize < 40 or w != SIZE or h != 2 * SIZE:
        raise IcoError(f"16x16 image has an unexpected header ({hsize}, {w}x{h})")
    if bits != 32 or compression != 0:
        raise IcoError(f"16x16 image is {bits}-bit, compression {compression}; "
                       "only uncompressed 32-bit is supported")
    stride = SIZE * 4
    pixels = img[hsize : hsize + stride * SIZE]
    if len(pixels) != stride * SIZE:
        raise IcoError("16x16 image pixels are truncated")
    out = bytearray()
    # Stored bottom row first, each pixel B G R A.
    for y in range(SIZE - 1, -1, -1):
        row = pixels[y * stride : (y + 1) * stride]
        for x in range(0, stride, 4):
            b, g, r, a = row[x : x + 4]
            out += bytes((r, g, b, a))
    return bytes(out)


def initializer(pixels):
    lines = []
    for i in range(0, len(pixels), 16):
        lines.append(", ".join(str(v) for v in pixels[i : i + 16]) + ",")
    return "// Generated from the icon file; do not edit.\n" + "\n".join(lines) + "\n"


def write_whole(path, data):
    """Writes `data` (bytes) beside `path`, then renames it over: whole or absent."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    if len(argv) != 3:
        print("usage: ico_rgba.py ICON.ico OUT.inc", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            pixels = rgba_16(f.read())
    except (OSError, IcoError) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    write_whole(argv[2], initializer(pixels).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
