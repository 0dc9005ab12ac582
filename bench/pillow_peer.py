"""The same batch written the way a Pillow user would, kept to the work that
Vostrel does: blue image, white label in the same font at the same size and
on the same baselines, JPEG at quality 75 with the three EXIF dates, PNG at
zlib level 1.

What it does to match Vostrel:
- no shaping: the basic layout engine (Vostrel does not shape either);
- each line drawn on its own at Vostrel's baseline, y0 + k * s, from x0;
- the font loaded once, and one image made untimed before the timed ones.

What it cannot switch off, so each image still costs it more than Vostrel:
- PNG: Pillow picks a row filter adaptively, where Vostrel writes no filter;
- the font: Pillow hints the glyphs and sizes them in whole pixels of the em,
  where Vostrel draws unhinted outlines at the exact scale.

Prints one JSON object: the seconds each timed image took (inside the loop)
and the whole run.
"""
import argparse
import datetime
import json
import os
import time

RUN_START = time.perf_counter()

from PIL import Image, ImageDraw, ImageFont  # noqa: E402

# The font's hhea ascender and descender, in font units.
ASCENDER, DESCENDER = 1160, -288


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--font", required=True)
    ap.add_argument("--width", type=int, required=True)
    ap.add_argument("--height", type=int, required=True)
    ap.add_argument("--format", required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--first", type=int, default=1)
    a = ap.parse_args()

    # Vostrel's scale s spans descender to ascender; Pillow sizes by the em.
    s = a.width // 10
    em = ASCENDER - DESCENDER
    font = ImageFont.truetype(a.font, max(1, round(s * 1000 / em)),
                              layout_engine=ImageFont.Layout.BASIC)
    ascent = ASCENDER * s / em
    y0 = int(ascent + 0.5)  # positive: halves away from zero, as Vostrel rounds
    x0 = int(ascent * 0.1 + 0.5)
    start = datetime.datetime(2023, 9, 24, 9, 30, 0)
    pad = len(str(a.first + a.count - 1))
    jpg = a.format == "jpg"

    def make(i):
        when = start + datetime.timedelta(seconds=3600 * (i - 1))
        number = str(i).zfill(pad)
        lines = [f"No.{number}", "", f"Format: {a.format}"]
        if jpg:
            lines.append("Date: " + when.strftime("%Y/%m/%d %H:%M:%S"))
        im = Image.new("RGB", (a.width, a.height), (0, 0, 255))
        draw = ImageDraw.Draw(im)
        for k, line in enumerate(lines):
            if line:
                draw.text((x0, y0 + k * s), line, font=font, fill=(255, 255, 255), anchor="ls")
        path = os.path.join(a.out, f"img_{number}.{'jpg' if jpg else 'png'}")
        if jpg:
            stamp = when.strftime("%Y:%m:%d %H:%M:%S")
            exif = Image.Exif()
            exif[0x0132] = stamp
            exif[0x8769] = {0x9003: stamp, 0x9004: stamp}
            im.save(path, quality=75, exif=exif.tobytes())
        else:
            im.save(path, compress_level=1)

    make(a.first)  # warm-up, untimed: the first image pays for loading the encoders
    times = []
    for i in range(a.first, a.first + a.count):
        t0 = time.perf_counter()
        make(i)
        times.append(time.perf_counter() - t0)
    print(json.dumps({"per_image": times, "run": time.perf_counter() - RUN_START}))


if __name__ == "__main__":
    main()
