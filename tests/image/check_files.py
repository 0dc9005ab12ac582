"""Checks the encoders' files with readers of their own: Pillow and exiftool."""
import os
import subprocess
import sys
import tempfile

from PIL import Image

# Annex K example tables, natural (row-major) order.
LUMA = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def q75(table):
    return [min(255, max(1, (e * 50 + 50) // 100)) for e in table]


def segments(data):
    """Marker segments from SOI to SOS: (marker, payload)."""
    assert data[:2] == b"\xff\xd8", "no SOI"
    pos, out = 2, []
    while pos < len(data):
        assert data[pos] == 0xFF, f"no marker at {pos}"
        marker = data[pos + 1]
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        out.append((marker, data[pos + 4:pos + 2 + length]))
        if marker == 0xDA:
            break
        pos += 2 + length
    return out


def check_jpeg(path):
    data = open(path, "rb").read()
    segs = segments(data)
    marker, app1 = segs[0]
    assert marker == 0xE1, "APP1 must follow SOI directly"
    assert app1[:6] == b"Exif\0\0" and app1[6:14] == b"II*\0\x08\0\0\0", app1[:14]
    sofs = [m for m, _ in segs if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC)]
    assert sofs == [0xC0], f"not a baseline JPEG: {sofs}"
    tables = {}
    for m, payload in segs:
        if m != 0xDB:
            continue
        i = 0
        while i < len(payload):
            pq, tq = payload[i] >> 4, payload[i] & 15
            assert pq == 0, "8-bit tables expected"
            tables[tq] = list(payload[i + 1:i + 65])
            i += 65
    for tq, natural in ((0, LUMA), (1, CHROMA)):
        expected = [q75(natural)[ZIGZAG[k]] for k in range(64)]
        assert tables.get(tq) == expected, f"DQT {tq}: {tables.get(tq)} != {expected}"

    with Image.open(path) as im:
        assert im.format == "JPEG" and im.mode == "RGB" and im.size == (67, 41)
        im.load()

    out = subprocess.run(
        ["exiftool", "-a", "-G1", "-s", "-DateTimeOriginal", "-CreateDate", "-ModifyDate", path],
        check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        group, rest = line.split("]", 1)
        name, value = rest.split(":", 1)
        found[(group.strip("[ "), name.strip())] = value.strip()
    want = {("ExifIFD", "DateTimeOriginal"): "2023:09:24 10:30:00",
            ("ExifIFD", "CreateDate"): "2023:09:24 10:30:00",
            ("IFD0", "ModifyDate"): "2023:09:24 10:30:00"}
    assert found == want, found
    # Nothing else in the EXIF record.
    out = subprocess.run(["exiftool", "-a", "-G1", "-s", "-EXIF:all", path],
                         check=True, capture_output=True, text=True).stdout
    names = sorted(line.split("]", 1)[1].split(":", 1)[0].strip() for line in out.splitlines())
    assert names == ["CreateDate", "DateTimeOriginal", "ModifyDate"], names


def check_png(path, raw):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    assert int.from_bytes(data[16:20], "big") == 67 and int.from_bytes(data[20:24], "big") == 41
    assert data[24] == 8 and data[25] == 2, "bit depth 8, colour type RGB"
    with Image.open(path) as im:
        assert im.mode == "RGB" and im.size == (67, 41)
        assert im.tobytes() == raw, "pixels differ"


def main():
    writer = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([writer, tmp], check=True)
        raw = open(os.path.join(tmp, "sample_67x41.rgb"), "rb").read()
        check_jpeg(os.path.join(tmp, "sample.jpg"))
        check_png(os.path.join(tmp, "sample_fast.png"), raw)
        check_png(os.path.join(tmp, "sample_defaults.png"), raw)
    print("ok")


if __name__ == "__main__":
    main()
