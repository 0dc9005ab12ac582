#!/usr/bin/python3
"""Draws the application icons into src-wixal/icons/.

Run by hand with /usr/bin/python3 (it needs Pillow); the build uses the
committed files and never runs this.

The picture is a blue rounded square with a white V. Every size is drawn on
its own at four times its size and scaled down, so small sizes stay sharp.
Files are written whole by the icon build step's own writer, and icon.ico is
read back by its reader before it replaces the old one.
"""
import io
import os
import struct
import sys

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "src-wixal", "src", "icon"))
import ico_rgba  # noqa: E402

BLUE = (21, 72, 214, 255)
WHITE = (255, 255, 255, 255)
ICO_SIZES = (16, 32, 128, 256)
SUPERSAMPLE = 4


def draw(size):
    big = size * SUPERSAMPLE
    im = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    inset = big * 0.04
    d.rounded_rectangle(
        (inset, inset, big - 1 - inset, big - 1 - inset),
        radius=big * 0.2,
        fill=BLUE,
    )
    # A V whose arms meet low in the square: top/bottom asymmetric, so a
    # flipped decode of any size shows at once.
    top, bottom = big * 0.22, big * 0.80
    outer_l, outer_r = big * 0.20, big * 0.80
    arm = big * 0.17
    mid = big / 2
    d.polygon(
        [
            (outer_l, top),
            (outer_l + arm, top),
            (mid, bottom - arm * 1.15),
            (outer_r - arm, top),
            (outer_r, top),
            (mid + arm * 0.55, bottom),
            (mid - arm * 0.55, bottom),
        ],
        fill=WHITE,
    )
    return im.resize((size, size), Image.Resampling.LANCZOS)


def bmp_entry(im):
    """A 32-bit ICO bitmap: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    w, h = im.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    px = im.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(w):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    data = header + bytes(xor) + bytes(mask)
    # biSizeImage covers both bitmaps.
    return data[:20] + struct.pack("<I", len(xor) + len(mask)) + data[24:]


def png_bytes(im):
    buf = io.BytesIO()
    im.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def ico_bytes(images):
    """ICO with BMP entries up to 128 and a PNG entry for 256, the usual layout."""
    entries = []
    for im in images:
        w, h = im.size
        entries.append((w, h, png_bytes(im) if w >= 256 else bmp_entry(im)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for w, h, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, _, data in entries:
        out += data
    return bytes(out)


def icns_bytes(images_by_size):
    main = images_by_size[1024]
    buf = io.BytesIO()
    main.save(buf, "ICNS", append_images=[images_by_size[s] for s in (32, 64, 128, 256, 512)])
    return buf.getvalue()


def main():
    out = os.path.join(ROOT, "src-wixal", "icons")
    os.makedirs(out, exist_ok=True)
    sizes = {s: draw(s) for s in (16, 32, 64, 128, 256, 512, 1024)}
    ico = ico_bytes([sizes[s] for s in ICO_SIZES])
    ico_rgba.rgba_16(ico)  # the build takes its window icon from this file
    write_whole = ico_rgba.write_whole
    write_whole(os.path.join(out, "32x32.png"), png_bytes(sizes[32]))
    write_whole(os.path.join(out, "128x128.png"), png_bytes(sizes[128]))
    write_whole(os.path.join(out, "128x128@2x.png"), png_bytes(sizes[256]))
    write_whole(os.path.join(out, "icon.ico"), ico)
    write_whole(os.path.join(out, "icon.icns"), icns_bytes(sizes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
