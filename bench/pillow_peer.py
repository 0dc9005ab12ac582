"""The same batch written the way a Pillow user would: blue image, white label
in the same font at the same size, quality 75, the three EXIF dates.

Prints one JSON object: the seconds each image took (inside the loop, after
imports and font loading) and the whole run.
"""
import argparse
import datetime
import json
import os
import time

RUN_START = time.perf_counter()

from PIL import Image, ImageDraw, ImageFont  # noqa: E402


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

    s = a.width // 10
    # Pillow sizes fonts by the em (1000 units); our scale spans ascender to
    # descender (1448 units) with s pixels.
    font = ImageFont.truetype(a.font, max(1, round(s * 1000 / 1448)))
    ascent, _ = font.getmetrics()
    x0 = round(ascent * 0.1)
    start = datetime.datetime(2023, 9, 24, 9, 30, 0)
    pad = len(str(a.first + a.count - 1))
    times = []
    for i in range(a.first, a.first + a.count):
        t0 = time.perf_counter()
        when = start + datetime.timedelta(seconds=3600 * (i - 1))
        number = str(i).zfill(pad)
        label = f"No.{number}\n\nFormat: {a.format}"
        if a.format == "jpg":
            label += "\nDate: " + when.strftime("%Y/%m/%d %H:%M:%S")
        im = Image.new("RGB", (a.width, a.height), (0, 0, 255))
        ImageDraw.Draw(im).text((x0, 0), label, font=font, fill=(255, 255, 255))
        path = os.path.join(a.out, f"img_{number}.{'jpg' if a.format == 'jpg' else 'png'}")
        if a.format == "jpg":
            stamp = when.strftime("%Y:%m:%d %H:%M:%S")
            exif = Image.Exif()
            exif[0x0132] = stamp
            exif[0x8769] = {0x9003: stamp, 0x9004: stamp}
            im.save(path, quality=75, exif=exif.tobytes())
        else:
            im.save(path)
        times.append(time.perf_counter() - t0)
    print(json.dumps({"per_image": times, "run": time.perf_counter() - RUN_START}))


if __name__ == "__main__":
    main()
