"""The preview switch in the real window: image No. 1 as a PNG data URL."""
import base64
import io
import unittest

from PIL import Image

import harness
import page_tools

PREFIX = "data:image/png;base64,"
BLUE = (0, 0, 255)
WHITE = (255, 255, 255)

PREVIEW_JS = r"""
const img = document.querySelector('img');
return img ? {src: img.getAttribute('src'), complete: img.complete, natural: [img.naturalWidth, img.naturalHeight],
              shown: [img.clientWidth, img.clientHeight]} : null;
"""


def decode(src):
    assert src.startswith(PREFIX), src[:40]
    img = Image.open(io.BytesIO(base64.b64decode(src[len(PREFIX):], validate=True)))
    img.load()
    return img


class Preview(unittest.TestCase):
    def setUp(self):
        self.desk, self.page = harness.start_driven_page(self.addCleanup)
        self.form = page_tools.Form(self.page)

    def wait_image(self, size):
        def loaded():
            p = self.page.run(PREVIEW_JS)
            return p if p and p["complete"] and p["natural"] == list(size) else None
        return harness.wait_until(loaded, 30, what="a %dx%d preview" % size)

    def assert_test_image(self, img, size):
        self.assertEqual((img.format, img.mode, img.size), ("PNG", "RGB", size))
        colours = dict((c, n) for n, c in img.getcolors(maxcolors=img.size[0] * img.size[1]))
        self.assertEqual(img.getpixel((0, 0)), BLUE)
        self.assertEqual(img.getpixel((size[0] - 1, size[1] - 1)), BLUE)
        self.assertGreater(colours[BLUE], 0.5 * size[0] * size[1], "mostly blue")
        self.assertGreater(colours.get(WHITE, 0), 50, "a white label")
        # Only blue, white and the greys-on-blue of the glyph edges: red and
        # green move together, never above blue.
        for c in colours:
            self.assertTrue(c[0] == c[1] <= c[2], c)

    def test_switch_shows_image_one_and_follows_the_width(self):
        f = self.form
        self.assertIsNone(self.page.run(PREVIEW_JS))
        f.click(f.find("input[type=checkbox]"))

        first = self.wait_image((200, 200))
        self.assert_test_image(decode(first["src"]), (200, 200))
        self.assertEqual(first["shown"], [200, 200])
        self.assertEqual(f.progress_line(), {"text": "0/10", "spinner": False})
        page_tools.painted_screenshot(self.page).save(harness.artifact_path("preview-200x200.png"))

        # Every valid text on the way to 120 would start a request of its own, and
        # the page shows whichever answer comes last: keep the text invalid until
        # it is complete, as a user who corrects a typo does.
        width = f.type_into("Width", "x120")
        self.assertEqual(f.value("Width"), "x120")
        # A flagged field requests nothing: the last image stays.
        self.assertEqual(self.page.run(PREVIEW_JS)["src"], first["src"])
        f.send_keys(width, page_tools.HOME + page_tools.DELETE)
        self.assertEqual(f.value("Width"), "120")

        second = self.wait_image((120, 200))
        self.assert_test_image(decode(second["src"]), (120, 200))
        self.assertEqual(second["shown"], [120, 200])
        page_tools.painted_screenshot(self.page).save(harness.artifact_path("preview-120x200.png"))

        # Off hides the area.
        f.click(f.find("input[type=checkbox]"))
        harness.wait_until(lambda: self.page.run(PREVIEW_JS) is None, 10, what="the area to go")


if __name__ == "__main__":
    unittest.main()
