"""Command calls through the real bridge, made from inside the page."""
import http.server
import os
import tempfile
import threading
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
        # None of these carries a pair of reply ids: nobody is waiting, so nothing is answered.
        garbage = ["not json", "[]", '{"cmd":"greet"}', '{"cmd":"greet","callback":1,"error":1}',
                   '{"cmd":"greet","callback":0,"error":2,"args":[]}', "", "{" * 10000]
        self.page.run(
            "for (const g of arguments[0]) window.webkit.messageHandlers.wixal.postMessage(g);"
            "window.webkit.messageHandlers.wixal.postMessage(42);", garbage)
        # The shell is still there and answers the next call.
        self.assertEqual(self.page.invoke("greet", {"message": "ok"}), ["resolved", "入力文字: ok"])

    def test_every_call_with_reply_ids_settles_once(self):
        # Each case is a JS expression of `c` and `e`, the two registered ids:
        # an object goes through the page library's post (JSON.stringify), a
        # string is posted as it stands.
        bad = "bad bridge message: "
        lone = "String.fromCharCode(0xD800)"
        cases = [
            ("{cmd: 'greet', callback: c, error: e, args: null}",
             "rejected", bad + "`args` must be an object, not null"),
            ("{cmd: 'greet', callback: c, error: e, args: {message: 'x'}, service: null}",
             "rejected", bad + "`service` must be a string, not null"),
            ("{cmd: 'greet', callback: c, error: e, args: {message: 'a' + %s}}" % lone,
             "rejected", bad + "a string holds the lone surrogate \\ud800, which is not Unicode text"),
            ("{cmd: 'open_folder_dialog', callback: c, error: e, args: {outputPath: String.fromCharCode(0xDC00)}}",
             "rejected", bad + "a string holds the lone surrogate \\udc00, which is not Unicode text"),
            ("JSON.stringify({callback: c, error: e, cmd: 'greet', args: {message: 'x'}}) + 'junk'",
             "rejected", bad + "text follows the JSON object (at byte {at})"),
            ("JSON.stringify({callback: c, error: e, cmd: 'greet'}) + JSON.stringify({cmd: 'greet'})",
             "rejected", bad + "text follows the JSON object (at byte {at})"),
            ("{cmd: 'greet', callback: c, error: e, args: []}",
             "rejected", bad + "`args` must be an object, not array"),
            ("{callback: c, error: e, args: {message: 'x'}}", "rejected", bad + "no `cmd`"),
            ("{cmd: null, callback: c, error: e}", "rejected", bad + "`cmd` must be a string, not null"),
            ("'{\"callback\":' + c + ',\"error\":' + e + ',\"cmd\":\"greet\",\"args\":{'",
             "rejected", None),
            # Posted past the page library, an unescaped lone surrogate ends
            # the text in the web view's conversion: the rest never arrives.
            ("'{\"cmd\":\"greet\",\"callback\":' + c + ',\"error\":' + e + ',\"args\":{\"message\":\"' + %s + '\"}}'"
             % lone, "rejected", None),
            # Neither a pair, an escaped backslash, nor white space is a fault.
            ("{cmd: 'greet', callback: c, error: e, args: {message: '\\ud83d\\ude00 \\\\ud800'}}",
             "resolved", "入力文字: \U0001F600 \\ud800"),
            ("' ' + JSON.stringify({cmd: 'greet', callback: c, error: e, args: {message: 'x'}}) + '\\n '",
             "resolved", "入力文字: x"),
            ("{cmd: 'greet', callback: c, error: e}", "rejected",
             GREET_ARG + "command greet missing required key message"),
        ]
        results = self.page.run_async(r"""
        const [exprs] = arguments;
        const ipc = window.__wixal__;
        const runs = exprs.map((expr) => {
          const run = {replies: []};
          const c = ipc.register((v) => run.replies.push(['resolved', v]));
          const e = ipc.register((v) => run.replies.push(['rejected', v]));
          const message = new Function('c', 'e', 'return (' + expr + ');')(c, e);
          if (typeof message === 'string') {
            // Where the first JSON text and its spaces end, for the expected answer.
            for (let k = 1; k <= message.length && run.at === undefined; k++) {
              try { JSON.parse(message.slice(0, k)); } catch (_) { continue; }
              run.at = k + message.slice(k).search(/\S|$/);
            }
            window.webkit.messageHandlers.wixal.postMessage(message);
          } else {
            ipc.post(message);
          }
          return run;
        });
        """ + harness.CALL_JS + r"""
        // Every reply above is queued before this one's: after it, a missing
        // or second reply would show.
        const deadline = Date.now() + 10000;
        const check = () => {
          if (runs.every((r) => r.replies.length > 0) || Date.now() > deadline)
            call('greet', {message: 'after'}).then(() => done(runs), (err) => done(String(err)));
          else
            setTimeout(check, 20);
        };
        check();
        """, [c[0] for c in cases], timeout=60)
        self.assertIsInstance(results, list, results)
        for (expr, kind, value), run in zip(cases, results):
            with self.subTest(expr=expr):
                self.assertEqual(len(run["replies"]), 1, run["replies"])
                got_kind, got_value = run["replies"][0]
                self.assertEqual(got_kind, kind, got_value)
                if value is None:
                    self.assertRegex(got_value, "^" + bad + "parse error at line 1, column \\d+: ")
                else:
                    self.assertEqual(got_value, value.replace("{at}", str(run.get("at"))))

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
        # A live server, so that a navigation that got through would show as a request.
        with RecordingServer() as server:
            self.page.run("window.__before = true;"
                          "location.href = arguments[0] + '/elsewhere'; window.open(arguments[0] + '/new-window');",
                          server.url)
            # A navigation starts after the script that asked for it: give one the
            # time to arrive that it takes when the policy lets it through (milliseconds).
            self.assertFalse(server.wait_for_request(3.0), server.requests)
        # The refused navigation leaves the same document running: a round trip proves it.
        self.assertEqual(self.page.invoke("greet", {"message": "still here"}), ["resolved", "入力文字: still here"])
        self.assertEqual(self.page.run("return [location.origin + location.pathname, window.__before]"),
                         ["wixal://localhost/index.html", True])

    def test_open_folder_dialog_answers_while_the_handler_runs(self):
        # A folder handler of the private desktop that records its argument,
        # then waits at a gate that only this test opens.
        home = self.desk.home
        gate = os.path.join(home, "gate")
        record = os.path.join(home, "handler-got")
        os.mkfifo(gate)
        handler = os.path.join(home, "folder-handler")
        with open(handler, "w") as f:
            f.write('#!/bin/sh\nprintf %%s "$1" > "%s.tmp" && mv "%s.tmp" "%s"\nread x < "%s"\n'
                    % (record, record, record, gate))
        os.chmod(handler, 0o755)
        os.makedirs(os.path.join(home, "data", "applications"), exist_ok=True)
        with open(os.path.join(home, "data", "applications", "vostrel-e2e-folder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folder\nExec=%s %%f\n" % handler)
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=vostrel-e2e-folder.desktop\n")
        folder = os.path.join(home, "back\\nslash #?%")
        os.makedirs(folder)

        def open_gate():
            # Lets the handler go once it waits there, bounded.
            def opened():
                try:
                    os.close(os.open(gate, os.O_WRONLY | os.O_NONBLOCK))
                    return True
                except OSError:
                    return False
            try:
                harness.wait_until(opened, 20, what="the handler at its gate")
            except TimeoutError:
                pass  # it never came: nothing to let go
        try:
            self.assertEqual(self.page.invoke("open_folder_dialog", {"outputPath": folder}), ["resolved", None])
            # The window still answers while the handler runs.
            self.assertEqual(self.page.invoke("greet", {"message": "free"}), ["resolved", "入力文字: free"])
            harness.wait_until(lambda: os.path.exists(record), 20, what="the handler's record")
            with open(record, "rb") as f:
                self.assertEqual(f.read(), os.fsencode(folder))
        finally:
            open_gate()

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


class RecordingServer:
    """An HTTP server on 127.0.0.1 that notes every request it gets."""

    def __init__(self):
        requests = self.requests = []
        got = self.got = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                got.set()
                body = b"<!doctype html><title>elsewhere</title>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.timeout = 1
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                       daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)

    def wait_for_request(self, timeout):
        return self.got.wait(timeout)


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
