"""Command calls through the real bridge, made from inside the page."""
import os
import tempfile
import unittest

import harness

NOT_FOUND = "command {} not found"
GREET_ARG = "invalid args `message` for command `greet`: "


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk, cls.page = harness.start_driven_page(cls.addClassCleanup)

    def test_greet_and_name_test_replies(self):
        cases = [
            ("greet", {"message": "abc"}, "resolved", "入力文字: abc"),
            ("greet", {"message": ""}, "resolved", "入力文字: "),
            ("greet", {"z": 1, "message": "abc", "extra": None}, "resolved", "入力文字: abc"),
            ("greet", {}, "rejected", GREET_ARG + "command greet missing required key message"),
            ("greet", {"message": None}, "rejected", GREET_ARG + "invalid type: null, expected a borrowed string"),
            ("greet", {"message": 5}, "rejected", GREET_ARG + "invalid type: integer `5`, expected a borrowed string"),
            ("greet", {"message": True}, "rejected", GREET_ARG + "invalid type: boolean `true`, expected a borrowed string"),
            ("greet", {"message": 1.5}, "rejected", GREET_ARG + "invalid type: floating point `1.5`, expected a borrowed string"),
            ("greet", {"message": ["a"]}, "rejected", GREET_ARG + "invalid type: sequence, expected a borrowed string"),
            ("greet", {"message": {"a": "b"}}, "rejected", GREET_ARG + "invalid type: map, expected a borrowed string"),
            ("Greet", {"message": "abc"}, "rejected", NOT_FOUND.format("Greet")),
            ("greet ", {"message": "abc"}, "rejected", NOT_FOUND.format("greet ")),
            ("create_imag", {}, "rejected", NOT_FOUND.format("create_imag")),
            ("create_images", {}, "rejected", NOT_FOUND.format("create_images")),
            ("", {}, "rejected", NOT_FOUND.format("")),
            ("open_folder_dialog", {"outputPath": None}, "rejected",
             "invalid args `outputPath` for command `open_folder_dialog`: "
             "invalid type: null, expected a borrowed string"),
        ]
        for cmd, args, kind, value in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.page.invoke(cmd, args), [kind, value])

    def test_malformed_messages_are_ignored(self):
        garbage = ["not json", "[]", '{"cmd":"greet"}', '{"cmd":"greet","callback":1,"error":1}',
                   '{"cmd":"greet","callback":1,"error":2,"args":[]}', "", "{" * 10000]
        self.page.run(
            "for (const g of arguments[0]) window.webkit.messageHandlers.wixal.postMessage(g);"
            "window.webkit.messageHandlers.wixal.postMessage(42);", garbage)
        # The shell is still there and answers the next call.
        self.assertEqual(self.page.invoke("greet", {"message": "ok"}), ["resolved", "入力文字: ok"])

    def test_page_services(self):
        program_dir = os.path.dirname(os.path.realpath(harness.PROGRAM)) + "/"
        self.assertEqual(self.page.invoke("resourceDir", {}, "path.resourceDir"), ["resolved", program_dir])
        kind, first = self.page.invoke("listen", {"event": "counter_update", "handler": 1}, "event.listen")
        kind2, second = self.page.invoke("listen", {"event": "counter_update", "handler": 2}, "event.listen")
        self.assertEqual((kind, kind2), ("resolved", "resolved"))
        self.assertGreater(second, first)
        self.assertEqual(self.page.invoke("unlisten", {"id": first}, "event.unlisten"), ["resolved", None])
        self.assertEqual(self.page.invoke("x", {}, "no.such.service")[0], "rejected")
        self.assertEqual(self.page.invoke("listen", {"event": "bad name!", "handler": 3}, "event.listen")[0],
                         "rejected")

    def test_folder_chooser_starts_at_the_default_path(self):
        start = os.path.join(self.desk.home, "start folder")
        os.makedirs(start, exist_ok=True)
        for key, expected in (("Return", ["resolved", start]), ("Escape", ["resolved", None])):
            with self.subTest(key=key):
                self.page.run(OPEN_FOLDER_JS, start)
                wid = self.desk.find_window("Select Folder")

                def answered():
                    result = self.page.run("return window.__chooserResult")
                    if result is None:
                        # The chooser may map before it takes keys: press again until it answers.
                        self.desk.x("xdotool", "windowfocus", "--sync", wid, "key", "--clearmodifiers", key)
                    return result
                self.assertEqual(harness.wait_until(answered, 30, interval=0.5, what="the chooser"), expected)

    def test_reply_for_a_reloaded_page_is_dropped_with_a_warning(self):
        # The chooser's reply comes only when a key is pressed: after the reload.
        self.page.run(OPEN_FOLDER_JS, self.desk.home)
        wid = self.desk.find_window("Select Folder")
        self.page.run("window.__oldPage = true; location.reload();")
        harness.wait_until(lambda: self.page.run(
            "return !window.__oldPage && !!window.__wixal__ && document.readyState === 'complete'"),
            30, what="the reloaded page")
        self.page.run("window.__warnings = []; const warn = console.warn;"
                      "console.warn = (...a) => { window.__warnings.push(a.join(' ')); warn(...a); };"
                      "window.__chooserResult = null;")

        def warned():
            warnings = self.page.run("return window.__warnings")
            if not warnings:
                self.desk.x("xdotool", "windowfocus", "--sync", wid, "key", "--clearmodifiers", "Escape")
            return warnings
        warnings = harness.wait_until(warned, 30, interval=0.5, what="the warning")
        self.assertEqual(len(warnings), 1)
        self.assertIn("reloaded", warnings[0])
        self.assertIsNone(self.page.run("return window.__chooserResult"))
        self.assertEqual(self.page.invoke("greet", {"message": "after"}), ["resolved", "入力文字: after"])

    def test_assets_are_served_with_their_types(self):
        served = self.page.run_async(r"""
        const paths = [location.pathname,
                       ...[...document.querySelectorAll('script[src], link[rel=stylesheet]')]
                           .map((e) => new URL(e.src || e.href).pathname),
                       '/vostrel.svg', '/test-image.svg', '/no/such/file.js', '/index.html?x=1'];
        Promise.all(paths.map((p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])))
          .then(done, (e) => done(String(e)));
        """)
        by_ext = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                  ".svg": "image/svg+xml"}
        self.assertEqual(served[0], ["/index.html", 200, "text/html"])
        self.assertGreaterEqual(len(served), 7, "the document loads a script and a stylesheet")
        for path, status, mime in served[1:-2]:
            self.assertEqual((status, mime), (200, by_ext[os.path.splitext(path)[1]]), path)
        self.assertEqual(served[-2][1], 404)
        self.assertEqual(served[-1][1:], [200, "text/html"])

    def test_navigation_stays_on_the_embedded_page(self):
        self.page.run("location.href = 'http://127.0.0.1:9/elsewhere'; window.open('https://example.invalid/');")
        # The refused navigation leaves the same document running: a round trip proves it.
        self.assertEqual(self.page.invoke("greet", {"message": "still here"}), ["resolved", "入力文字: still here"])
        self.assertEqual(self.page.run("return location.origin + location.pathname"),
                         "wixal://localhost/index.html")

    def test_batch_events_reach_the_listener_in_order(self):
        out = tempfile.mkdtemp(prefix="batch-", dir=self.desk.home)
        script = r"""
        const [out] = arguments;
        const ipc = window.__wixal__;
        const seen = [];
        """ + harness.CALL_JS + r"""
        // Listeners for this window's label and for another label, subscribed
        // first: one emit reaches them before the listener for every window.
        const byLabel = [], byOther = [];
        const mainHandler = ipc.register((ev) => byLabel.push(ev.payload));
        const otherHandler = ipc.register((ev) => byOther.push(ev.payload));
        const handler = ipc.register((ev) => {
          seen.push(ev);
          if (ev.payload === '3') done({seen, id, byLabel, byOther});
        });
        let id;
        call('listen', {event: 'counter_update', target: 'main', handler: mainHandler}, 'event.listen')
          .then(() => call('listen', {event: 'counter_update', target: 'other', handler: otherHandler}, 'event.listen'))
          .then(() => call('listen', {event: 'counter_update', target: null, handler}, 'event.listen'))
          .then((n) => {
            id = n;
            return call('create_image', {imageNum: '3', imageFormat: 'png', imageHeight: '16',
                                         imageWidth: '16', imageString: '', imageExif: '2024-01-01 00:00:00',
                                         imageExifStep: '60', outputPath: out});
          }).catch((e) => done({error: String(e)}));
        """
        result = self.page.run_async(script, out, timeout=60)
        self.assertNotIn("error", result)
        self.assertEqual([e["payload"] for e in result["seen"]], ["1", "2", "3"])
        for e in result["seen"]:
            self.assertEqual((e["event"], e["windowLabel"], e["id"]), ("counter_update", "main", result["id"]))
        self.assertEqual(result["byLabel"], ["1", "2", "3"])
        self.assertEqual(result["byOther"], [])


OPEN_FOLDER_JS = r"""
window.__chooserResult = null;
const ipc = window.__wixal__;
let c, e;
c = ipc.register((v) => { window.__chooserResult = ['resolved', v]; });
e = ipc.register((v) => { window.__chooserResult = ['rejected', v]; });
ipc.post({cmd: 'open', callback: c, error: e, service: 'dialog.open',
          args: {directory: true, multiple: false, defaultPath: arguments[0]}});
"""


if __name__ == "__main__":
    unittest.main()
