#!/usr/bin/python3
"""Measurements in the real window (not a test): progress events, preview latency, start-up.

    /usr/bin/python3 bench/e2e/window_bench.py [--program build/vostrel] [--images 1000]
        [--runs 3] [--changes 15] [--starts 9] [--legs events,preview,startup,burst,folder]
        [--json out.json]

1. Events: a batch started with START from the form; the page records when each
   counter_update arrives (and when the progress line changes), the files' mtimes
   say when each image was finished. The lag is reported in events and in ms.
2. Preview: a width change in the page (one input event, as one keystroke makes)
   to the load event of the new preview image, at 200x200 and at 1920x1080.
3. Start-up: from exec until the form is on screen, that is until the window
   holds at least START_PIXELS pixels of the START button's colour, read from the
   X server. Cold starts (fresh Xvfb, home and XDG folders each), interleaved with
   a bare GTK + WebKitGTK window (build/vostrel_bare_window, from bench/startup/) that
   shows a trivial page with a block of that colour, under the default rendering
   and under the program's own setting. Prints medians and the two ratios.
4. Burst (only when asked for): one 200x200 preview through the page's bridge, a
   12 s rest, then awaited stop_pre_image -> create_pre_image pairs with the
   width changing each pair (W-N+1 ... W), get_task_result and 10 s idle; the
   program's threads and VmRSS (/proc/PID/status) at rest, at the peak and
   after the idle spell. 60 pairs at 1920x1080 and 30 at 3840x2160.
5. Folder (only when asked for): open_folder_dialog through the page's bridge,
   on a private session bus (dbus-daemon): a bus-activated folder handler (in
   Python's GIO) that answers Open after 2 s (1 call) and one that never
   answers (6 calls one after another), a handler spawned from its desktop
   file and no handler at all (6 calls each, with the bus and without one);
   each call's time and the program's open files (/proc/PID/fd) before, after
   each call and 2 s later.

Runs under its own Xvfb, temporary home and no session bus (the e2e harness);
the folder leg brings a session bus of its own.
"""
import argparse
import ctypes
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

RECORD_JS = r"""
const rec = window.__bench = {events: [], renders: [], clicks: []};
const now = () => performance.timeOrigin + performance.now();
document.addEventListener('click', () => rec.clicks.push(now()), true);
const line = document.querySelector('[data-testid=progress-line]');
new MutationObserver(() => rec.renders.push([line.textContent, now()]))
  .observe(line, {subtree: true, childList: true, characterData: true});
window.__pageLib.event.listen('counter_update', (e) => rec.events.push([e.payload, now()]))
  .then(() => done(true), (e) => done(String(e)));
"""

# Notes when each command leaves the page, to split the latency into its legs.
WRAP_POST_JS = r"""
const handler = window.webkit.messageHandlers.wixal;
const post = handler.postMessage.bind(handler);
window.__posts = [];
handler.postMessage = (m) => { window.__posts.push([JSON.parse(m).cmd, performance.now()]); return post(m); };
return true;
"""

# One change of a text field as one keystroke makes it: React reads the input event.
CHANGE_JS = r"""
const [label, text, natural] = arguments;
const input = document.querySelector(`input[aria-label="${label}"]`);
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
let inserted = null;
const observer = new MutationObserver((records) => {
  for (const r of records) for (const n of r.addedNodes) {
    if (inserted === null && n.nodeType === 1 && (n.tagName === 'IMG' || n.querySelector('img'))) inserted = performance.now();
  }
});
observer.observe(document.body, {subtree: true, childList: true});
const onLoad = (e) => {
  const img = e.target;
  if (img.tagName !== 'IMG' || img.naturalWidth !== natural[0] || img.naturalHeight !== natural[1]) return;
  document.removeEventListener('load', onLoad, true);
  observer.disconnect();
  const posts = {};
  for (const [cmd, t] of window.__posts) if (t >= t0 && !(cmd in posts)) posts[cmd] = t - t0;
  done({total: performance.now() - t0, inserted: inserted === null ? null : inserted - t0,
        posts, bytes: img.getAttribute('src').length});
};
document.addEventListener('load', onLoad, true);
window.__posts = [];
const t0 = performance.now();
setter.call(input, text);
input.dispatchEvent(new Event('input', {bubbles: true}));
"""


# Awaited stop_pre_image -> create_pre_image pairs through the bridge, as the
# page sends them while the width is typed; then the last preview's result.
# Follows harness.CALL_JS (the page's call()).
BURST_JS = r"""
const form = (w, h) => ({imageNum: '10', imageFormat: 'jpg', imageHeight: String(h),
  imageWidth: String(w), imageString: '', imageExif: '2023-09-24 09:30:00', imageExifStep: '3600'});
(async () => {
  const t0 = performance.now();
  for (let k = 0; k < pairs; ++k) {
    await call('stop_pre_image', {}).catch(() => null);
    await call('create_pre_image', form(width - (pairs - 1) + k, height));
  }
  const url = await call('get_task_result', {});
  return {ms: performance.now() - t0, url_bytes: url ? url.length : 0};
})().then(done, (e) => done({error: String(e)}));
"""


def quantiles(values):
    values = sorted(values)
    if not values:
        return {}
    pick = lambda q: values[min(len(values) - 1, int(q * (len(values) - 1) + 0.5))]
    return {"median": statistics.median(values), "p95": pick(0.95), "max": values[-1], "n": len(values)}


def measure_events(harness, page_tools, images, width, height):
    with harness.Desktop() as desk, desk.drive() as page:
        page_tools.load_page_library(page)
        form = page_tools.Form(page)
        harness.wait_until(lambda: form.value("出力パス"), 30, what="the default path")
        out = tempfile.mkdtemp(prefix="events-", dir=desk.home)
        for label, text in (("作成枚数", str(images)), ("Height", str(height)), ("Width", str(width)),
                            ("出力パス", out)):
            form.type_into(label, text)
        assert page.run_async(RECORD_JS) is True
        form.click(form.button("START"))
        form.wait_progress(lambda p: p["text"] == "%d/%d success!" % (images, images), timeout=600,
                           what="the end of the batch")
        rec = page.run("return window.__bench")

        digits = len(str(images))
        mtimes = [os.stat(os.path.join(out, "img_%0*d.jpg" % (digits, i))).st_mtime_ns / 1e6
                  for i in range(1, images + 1)]
    arrivals = [t for _, t in rec["events"]]
    assert [p for p, _ in rec["events"]] == [str(i) for i in range(1, images + 1)], "events out of order"
    # How many finished images the page had not heard of when each event arrived.
    behind, j = [], 0
    for i, t in enumerate(arrivals, start=1):
        while j < images and mtimes[j] <= t:
            j += 1
        behind.append(j - i)
    delays = [a - m for a, m in zip(arrivals, mtimes)]
    renders = rec["renders"]
    return {
        "images": images, "size": "%dx%d" % (width, height),
        "batch_ms": mtimes[-1] - rec["clicks"][0],
        "files_ms_per_image": (mtimes[-1] - mtimes[0]) / max(1, images - 1),
        "last_event_after_last_file_ms": arrivals[-1] - mtimes[-1],
        "event_delay_ms": quantiles(delays),
        "events_behind": quantiles(behind),
        "progress_line_changes": len(renders),
        "last_render_after_last_event_ms": (renders[-1][1] - arrivals[-1]) if renders else None,
    }


def measure_preview(harness, page_tools, changes, width, height):
    with harness.Desktop() as desk, desk.drive() as page:
        form = page_tools.Form(page)
        form.click(form.find("input[type=checkbox]"))
        harness.wait_until(lambda: page.run("const i = document.querySelector('img'); return i && i.complete"),
                           30, what="the first preview")
        assert page.run(WRAP_POST_JS) is True
        # Bring the form to the size under test; each step waits for its image.
        if height != 200:
            page.run_async(CHANGE_JS, "Height", str(height), [200, height], timeout=60)
        if width != 200:
            page.run_async(CHANGE_JS, "Width", str(width), [width, height], timeout=60)
        legs = {k: [] for k in ("change_to_load", "change_to_stop_sent", "stop_to_create_sent",
                                "create_to_get_sent", "get_sent_to_img_in_dom", "img_in_dom_to_load")}
        size = 0
        for k in range(changes):
            w = width - 1 if k % 2 == 0 else width
            r = page.run_async(CHANGE_JS, "Width", str(w), [w, height], timeout=60)
            legs["change_to_load"].append(r["total"])
            p = r["posts"]
            if {"stop_pre_image", "create_pre_image", "get_task_result"} <= p.keys() and r["inserted"] is not None:
                legs["change_to_stop_sent"].append(p["stop_pre_image"])
                legs["stop_to_create_sent"].append(p["create_pre_image"] - p["stop_pre_image"])
                legs["create_to_get_sent"].append(p["get_task_result"] - p["create_pre_image"])
                legs["get_sent_to_img_in_dom"].append(r["inserted"] - p["get_task_result"])
                legs["img_in_dom_to_load"].append(r["total"] - r["inserted"])
            size = r["bytes"]
    result = {"size": "%dx%d" % (width, height), "data_url_bytes": size}
    result.update({k + "_ms": quantiles(v) for k, v in legs.items()})
    return result


def proc_figures(pid):
    """(threads, VmRSS in KiB) of a process, from /proc/PID/status."""
    threads = rss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return threads, rss


class Sampler:
    """Samples a process's threads and VmRSS every few ms on a thread of its own."""

    def __init__(self, pid, interval=0.005):
        import threading
        self.pid, self.interval = pid, interval
        self.peak = proc_figures(pid)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            t, r = proc_figures(self.pid)
            self.peak = (max(self.peak[0], t), max(self.peak[1], r))
            self._stop.wait(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def measure_burst(harness, pairs, width, height, rest=12.0, idle=10.0):
    with harness.Desktop() as desk, desk.drive() as page:
        pid = harness.wait_until(lambda: page.program_pid, 10, what="the program's PID")
        assert page.invoke("stop_pre_image")[0] in ("resolved", "rejected")
        args = {"imageNum": "10", "imageFormat": "jpg", "imageHeight": "200", "imageWidth": "200",
                "imageString": "", "imageExif": "2023-09-24 09:30:00", "imageExifStep": "3600"}
        assert page.invoke("create_pre_image", args)[0] == "resolved"
        kind, url = page.invoke("get_task_result")
        assert kind == "resolved" and url, "no first preview"
        time.sleep(rest)
        before = proc_figures(pid)
        with Sampler(pid) as sampler:
            script = ("const [pairs, width, height] = arguments;\nconst ipc = window.__wixal__;\n"
                      + harness.CALL_JS + BURST_JS)
            r = page.run_async(script, pairs, width, height, timeout=600)
            assert "error" not in r and r["url_bytes"] > 0, "burst failed: %s" % r
            time.sleep(idle)
        after = proc_figures(pid)
    mb = lambda kib: round(kib / 1024.0, 1)
    return {"size": "%dx%d" % (width, height), "pairs": pairs, "burst_ms": round(r["ms"]),
            "threads": {"idle": before[0], "peak": sampler.peak[0], "after": after[0]},
            "resident_mb": {"idle": mb(before[1]), "peak": mb(sampler.peak[1]), "after": mb(after[1])},
            "retained_mb": mb(after[1] - before[1])}


# A bus-activated folder handler: owns NAME on the session bus and answers
# Open after DELAY seconds (a negative delay: never).
FOLDER_HANDLER_PY = r"""
import sys
from gi.repository import Gio, GLib
name, delay = sys.argv[1], float(sys.argv[2])
XML = ("<node><interface name='org.freedesktop.Application'>"
       "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
       "<method name='Open'><arg type='as' direction='in'/><arg type='a{sv}' direction='in'/></method>"
       "<method name='ActivateAction'><arg type='s' direction='in'/><arg type='av' direction='in'/>"
       "<arg type='a{sv}' direction='in'/></method></interface></node>")
held = []
def answer(invocation):
    invocation.return_value(None)
    return False
def call(conn, sender, path, iface, method, params, invocation):
    if method != "Open":
        invocation.return_value(None)
    elif delay < 0:
        held.append(invocation)
    else:
        GLib.timeout_add(int(delay * 1000), answer, invocation)
def acquired(conn, _name):
    print("ready", flush=True)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/" + name.replace(".", "/"), Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                    call, None, None)
Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.MainLoop().run()
"""

FOLDER_BUS_NAME = "org.vostrel.BenchFolder"


def open_files(pid):
    """What a process has open: the kinds of its file descriptors' targets."""
    kinds = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        kinds.append(re.sub(r"\[\d+\]", "", target))
    return sorted(kinds)


def files_added(before, after):
    added = list(after)
    for k in before:
        if k in added:
            added.remove(k)
    return added


# The folder legs: (label, handler, delay of its answer in s or -1 for never,
# calls, session bus). "bus": the Python handler above, started over the bus;
# "spawned": a desktop file's Exec= line, no DBusActivatable; None: no handler.
FOLDER_ROADS = (("answers_after_2s", "bus", 2.0, 1, True),
                ("never_answers", "bus", -1.0, 6, True),
                ("spawned", "spawned", 0.0, 6, True),
                ("spawned_without_a_bus", "spawned", 0.0, 6, False),
                ("no_handler", None, 0.0, 6, True),
                ("no_handler_without_a_bus", None, 0.0, 6, False))


def measure_folder(harness):
    root = tempfile.mkdtemp(prefix="vostrel-bench-bus-")
    conf = os.path.join(root, "session.conf")
    with open(conf, "w") as f:
        f.write("<busconfig><type>session</type><listen>unix:path=%s/socket</listen>"
                "<auth>EXTERNAL</auth><policy context='default'><allow send_destination='*'/>"
                "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>" % root)
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + conf],
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    address = bus.stdout.readline().strip()

    class BusDesktop(harness.Desktop):
        def env(self, **extra):
            return super().env(DBUS_SESSION_BUS_ADDRESS=address, **extra)

    result = {}
    try:
        for label, kind, delay, calls, on_bus in FOLDER_ROADS:
            handler = None
            if kind == "bus":
                handler = subprocess.Popen(["/usr/bin/python3", "-c", FOLDER_HANDLER_PY, FOLDER_BUS_NAME, str(delay)],
                                           env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                                           stdout=subprocess.PIPE, text=True, start_new_session=True)
            try:
                if handler:
                    assert handler.stdout.readline().strip() == "ready", "the bench's folder handler did not start"
                with (BusDesktop if on_bus else harness.Desktop)() as desk:
                    if kind:
                        name = FOLDER_BUS_NAME if kind == "bus" else "vostrel-bench-folder"
                        apps = os.path.join(desk.home, "data", "applications")
                        os.makedirs(apps, exist_ok=True)
                        with open(os.path.join(apps, name + ".desktop"), "w") as f:
                            f.write("[Desktop Entry]\nType=Application\nName=Folder\n%sExec=/bin/true %%U\n"
                                    % ("DBusActivatable=true\n" if kind == "bus" else ""))
                        os.makedirs(os.path.join(desk.home, "config"), exist_ok=True)
                        with open(os.path.join(desk.home, "config", "mimeapps.list"), "w") as f:
                            f.write("[Default Applications]\ninode/directory=%s.desktop\n" % name)
                    folder = os.path.join(desk.home, "out")
                    os.makedirs(folder)
                    with desk.drive() as page:
                        pid = harness.wait_until(lambda: page.program_pid, 10, what="the program's PID")
                        time.sleep(2)
                        fds = [open_files(pid)]
                        runs = []
                        for _ in range(calls):
                            t0 = time.monotonic()
                            outcome, value = page.invoke("open_folder_dialog", {"outputPath": folder})
                            runs.append({"ms": round((time.monotonic() - t0) * 1000), "outcome": outcome,
                                         "text": value})
                            fds.append(open_files(pid))
                        time.sleep(2)
                        fds.append(open_files(pid))
                result[label] = {"calls": runs, "open_files": {
                    "before": len(fds[0]), "after_each": [len(f) for f in fds[1:-1]], "2s_later": len(fds[-1]),
                    "added_by_the_first_call": files_added(fds[0], fds[1]),
                    "added_since_the_first_call": files_added(fds[1], fds[-1])}}
            finally:
                if handler:
                    handler.kill()
                    handler.wait()
    finally:
        bus.kill()
        bus.wait()
        subprocess.run(["rm", "-rf", root])
    return result


# The rendering setting that the shell makes for its web view, as the bare
# window's argument names it (wixal/src/gtk/window.cpp).
CHOSEN_SETTING = "never"

# MUI's primary colour: the START button, and the bare window's block.
START_RGB = (0x19, 0x76, 0xd2)
START_PIXELS = 300


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = _X_ERROR_HANDLER(lambda display, event: 0)


class XScreen:
    """Reads windows straight from the X server through libX11: a poll costs a
    few ms and starts no process beside the one being measured."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(_XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between two calls must not end the benchmark.
        x.XSetErrorHandler(_ignore_x_error)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def viewable_window(self, title):
        """A mapped top-level window with exactly this title, with its size, or None."""
        x, root_ret, parent, children, n = self.x, ctypes.c_ulong(), ctypes.c_ulong(), \
            ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(n)):
            return None
        found = None
        try:
            for i in range(n.value):
                w = children[i]
                attrs = _XWindowAttributes()
                if not x.XGetWindowAttributes(self.dpy, w, ctypes.byref(attrs)) or attrs.map_state != 2:
                    continue
                name = ctypes.c_char_p()
                if x.XFetchName(self.dpy, w, ctypes.byref(name)) and name.value is not None:
                    same = name.value.decode(errors="replace") == title
                    x.XFree(name)
                    if same:
                        found = (w, attrs.width, attrs.height)
        finally:
            if children:
                x.XFree(children)
        return found

    def count_colour(self, window, width, height, rgb):
        """Pixels of exactly this colour in the window now (None if it cannot be read)."""
        img = self.x.XGetImage(self.dpy, window, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise RuntimeError("unexpected X image: %d bits a pixel, byte order %d"
                                   % (im.bits_per_pixel, im.byte_order))
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            self.x.XDestroyImage(img)
        # Blue, green, red of each little-endian pixel; counting in C keeps a poll
        # at about 2 ms, so the poller takes little from the start it measures.
        return data.count(bytes((rgb[2], rgb[1], rgb[0])))


def cold_start(harness, argv, title, extra_env=None, timeout=60.0, shot=None):
    """ms from exec until the window shows START_PIXELS pixels of START_RGB.

    With `shot`, the window as it was seen then is saved there as a PNG."""
    with harness.Desktop() as desk:
        screen = XScreen(desk.display)
        try:
            env = desk.env(**(extra_env or {}))
            t0 = time.monotonic()
            proc = subprocess.Popen(argv, env=env, start_new_session=True,
                                    preexec_fn=harness._die_with_parent,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            desk.procs.append(proc)
            deadline = t0 + timeout
            window = None
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    raise RuntimeError("%s ended with %s before it showed its page" % (argv[0], proc.returncode))
                if window is None:
                    window = screen.viewable_window(title)
                if window is not None:
                    before = time.monotonic()
                    n = screen.count_colour(*window, START_RGB)
                    after = time.monotonic()
                    if n is not None and n >= START_PIXELS:
                        if shot:
                            desk.capture(str(window[0])).save(shot)
                        # The server took the picture somewhere inside the round trip.
                        return ((before + after) / 2 - t0) * 1000
                time.sleep(0.005)
            raise TimeoutError("%s showed no %d pixels of the START colour in %ds" % (argv[0], START_PIXELS, timeout))
        finally:
            screen.close()


def measure_startup(harness, program, bare, starts, chosen):
    """Interleaved cold starts; `chosen` is the program's own setting, as bare_window names it."""
    program = os.path.abspath(program)
    variants = [
        ("program", [program], "Vostrel", None),
        ("bare_default", [bare, "default"], "Bare", None),
        ("bare_chosen", [bare, chosen], "Bare", None),
    ]
    times = {name: [] for name, _, _, _ in variants}
    for k in range(starts):
        # Rotate the order, so that no variant always follows the same one.
        turn = k % len(variants)
        for name, argv, title, env in variants[turn:] + variants[:turn]:
            times[name].append(cold_start(harness, argv, title, env))
        print("start-up round %d: %s" % (k + 1, ", ".join("%s %.0f ms" % (n, t[-1]) for n, t in times.items())),
              flush=True)
    result = {"chosen_setting": chosen, "starts": starts, "start_pixels": START_PIXELS}
    for name, values in times.items():
        result[name + "_ms"] = quantiles(values)
        result[name + "_all_ms"] = [round(v, 1) for v in values]
    med = {name: statistics.median(values) for name, values in times.items()}
    result["program_over_bare_default"] = med["program"] / med["bare_default"]
    result["program_over_bare_chosen"] = med["program"] / med["bare_chosen"]
    # The same ratios taken round by round: a load that drifts over the run moves
    # both sides of one round alike.
    for a, b in (("program", "bare_default"), ("program", "bare_chosen")):
        result["%s_over_%s_by_round" % (a, b)] = statistics.median(x / y for x, y in zip(times[a], times[b]))
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "..", "build", "vostrel"))
    ap.add_argument("--images", type=int, default=1000)
    ap.add_argument("--event-size", default="32x32", help="WIDTHxHEIGHT of the batch's images")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--changes", type=int, default=15)
    ap.add_argument("--starts", type=int, default=9, help="cold starts of each kind")
    ap.add_argument("--bare", default=os.path.join(HERE, "..", "..", "build", "vostrel_bare_window"),
                    help="the bare GTK + WebKitGTK window (bench/startup)")
    ap.add_argument("--legs", default="events,preview,startup",
                    help="which measurements to run, comma-separated")
    ap.add_argument("--burst-pairs", type=int, default=60,
                    help="pairs of the burst at 1920x1080 (half as many at 3840x2160)")
    ap.add_argument("--json", help="also write the figures here")
    args = ap.parse_args()
    os.environ["VOSTREL_BIN"] = os.path.abspath(args.program)
    import harness
    import page_tools

    legs = set(args.legs.split(","))
    unknown = legs - {"events", "preview", "startup", "burst", "folder"}
    if unknown:
        ap.error("unknown legs: " + ", ".join(sorted(unknown)))
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    ew, eh = (int(v) for v in args.event_size.split("x"))
    report = {"events": [], "preview": [], "burst": []}
    for run in range(args.runs if "events" in legs else 0):
        r = measure_events(harness, page_tools, args.images, ew, eh)
        report["events"].append(r)
        print("events run %d: %s" % (run + 1, json.dumps(r)), flush=True)
    for w, h in ((200, 200), (1920, 1080)) if "preview" in legs else ():
        r = measure_preview(harness, page_tools, args.changes, w, h)
        report["preview"].append(r)
        print("preview %s: %s" % (r["size"], json.dumps(r)), flush=True)
    if "startup" in legs:
        r = measure_startup(harness, args.program, os.path.abspath(args.bare), args.starts, CHOSEN_SETTING)
        report["startup"] = r
        print("start-up: %s" % json.dumps(r), flush=True)
        print("start-up, median of %d cold starts: program %.0f ms, "
              "bare window %.0f ms (default), %.0f ms (%s)"
              % (args.starts, r["program_ms"]["median"],
                 r["bare_default_ms"]["median"], r["bare_chosen_ms"]["median"], CHOSEN_SETTING))
        print("start-up ratio program / bare window (default): %.2f (target <= 0.9; by round %.2f)"
              % (r["program_over_bare_default"], r["program_over_bare_default_by_round"]))
        print("start-up ratio program / bare window (%s): %.2f (target <= 1.5; by round %.2f)"
              % (CHOSEN_SETTING, r["program_over_bare_chosen"], r["program_over_bare_chosen_by_round"]))
    for w, h, n in ((1920, 1080, args.burst_pairs), (3840, 2160, max(1, args.burst_pairs // 2))) \
            if "burst" in legs else ():
        r = measure_burst(harness, n, w, h)
        report["burst"].append(r)
        print("burst %s: %s" % (r["size"], json.dumps(r)), flush=True)
    if report["burst"]:
        print("%-10s %5s  %-22s %-28s" % ("size", "pairs", "threads idle/peak/after",
                                          "resident MB idle/peak/after"))
        for r in report["burst"]:
            t, m = r["threads"], r["resident_mb"]
            print("%-10s %5d  %-22s %-28s" % (r["size"], r["pairs"], "%d / %d / %d" % (t["idle"], t["peak"], t["after"]),
                                              "%.0f / %.0f / %.0f" % (m["idle"], m["peak"], m["after"])))
    if "folder" in legs:
        report["folder"] = measure_folder(harness)
        for label, r in report["folder"].items():
            o = r["open_files"]
            print("folder, handler %s: calls %s; open files before %d, after each call %s, 2 s later %d; "
                  "the first call opened %s; the later ones left %s"
                  % (label, ", ".join("%s after %d ms (%s)" % (c["outcome"], c["ms"], c["text"]) for c in r["calls"]),
                     o["before"], o["after_each"], o["2s_later"], o["added_by_the_first_call"],
                     o["added_since_the_first_call"] or "nothing"), flush=True)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
