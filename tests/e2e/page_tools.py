"""What the form tests need beyond the harness: elements, keys and the page library.

The page library (wixal/js) is bundled here from its sources with the page's own
esbuild, so the tests call commands and listen to events through the very code
the page uses, not a copy of it.
"""
import os
import subprocess

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
ESBUILD = os.path.join(ROOT, "node_modules", ".bin", "esbuild")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# WebDriver key codes.
BACKSPACE = "\ue003"
CONTROL = "\ue009"
HOME = "\ue011"
DELETE = "\ue017"

_LIB_ENTRY = """
export * as core from './wixal/js/core';
export * as event from './wixal/js/event';
"""
_lib_code = None


def page_library_code():
    """The page library as one script that sets window.__pageLib."""
    global _lib_code
    if _lib_code is None:
        if not os.access(ESBUILD, os.X_OK):
            raise RuntimeError("esbuild not found at %s: run npm ci in %s" % (ESBUILD, ROOT))
        r = subprocess.run(
            [ESBUILD, "--bundle", "--format=iife", "--global-name=__vostrelPageLib",
             "--target=es2020", "--loader=ts", "--sourcefile=page-lib-entry.ts", "--log-level=error"],
            input=_LIB_ENTRY, cwd=ROOT, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("bundling the page library failed: " + r.stderr)
        _lib_code = r.stdout + "\nwindow.__pageLib = __vostrelPageLib;\n"
    return _lib_code


def load_page_library(page):
    page.run(page_library_code() + "return true;")


def painted_screenshot(page):
    """A screenshot of what the page shows now.

    Taken at once after a change, a screenshot can show a frame from
    before it; two animation frames later the change has been painted.
    """
    page.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    return page.screenshot()


class Form:
    """The real inputs of the page, found by their accessible names."""

    def __init__(self, page):
        self.page = page

    def _post(self, path, body=None):
        return self.page._session("POST", path, body if body is not None else {})

    def _get(self, path):
        return self.page._session("GET", path)

    def find(self, css):
        return self._post("/element", {"using": "css selector", "value": css})[ELEMENT]

    def find_xpath(self, xpath):
        return self._post("/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def field(self, label):
        return self.find('input[aria-label="%s"]' % label)

    def button(self, text):
        return self.find_xpath('//button[normalize-space(.)="%s"]' % text)

    def click(self, element):
        self._post("/element/%s/click" % element)

    def clear(self, element):
        self._post("/element/%s/clear" % element)

    def send_keys(self, element, text):
        self._post("/element/%s/value" % element, {"text": text})

    def type_into(self, label, text):
        """Empties the field and types the text, as a user would.

        WebDriver's clear alone does not reach a React-controlled input (React
        puts its value back), so the field is also emptied with keys.
        """
        element = self.field(label)
        self.clear(element)
        # Modifiers are held until the end of one command: select in its own.
        self.send_keys(element, CONTROL + "a")
        self.send_keys(element, BACKSPACE + text)
        return element

    def choose(self, label, option):
        """Opens a drop-down and picks an entry, as a user clicks them."""
        combo = self.find('[aria-label="%s"]' % label)
        self.click(combo)

        def picked():
            try:
                # The menu grows in: a click during its transition may be refused.
                self.click(self.find('li[data-value="%s"]' % option))
            except harness.WebDriverError:
                pass
            return self.page.run("return arguments[0].textContent", {ELEMENT: combo}) == option
        harness.wait_until(picked, 10, interval=0.1, what="%s in %s" % (option, label))

    def value(self, label):
        return self._get("/element/%s/property/value" % self.field(label))

    def enabled(self, element):
        return self._get("/element/%s/enabled" % element)

    def progress_line(self):
        return self.page.run(
            "const e = document.querySelector('[data-testid=progress-line]');"
            "return {text: e.textContent, spinner: !!e.querySelector('[role=progressbar]')};")

    def wait_progress(self, predicate, timeout=60.0, what="the progress line"):
        return harness.wait_until(lambda: (lambda p: p if predicate(p) else None)(self.progress_line()),
                                  timeout, what=what)
