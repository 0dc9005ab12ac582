"""Drives the real program under a private X display.

Reusable by every end-to-end test:

    with Desktop() as desk:                 # Xvfb, temporary HOME/XDG dirs, no session bus
        with desk.drive(program) as page:   # WebKitWebDriver session on the real window
            page.run_async("...")           # script in the page, `done(value)` settles
            shot = page.screenshot()        # PIL image of the whole view
        proc = desk.start(program)          # or the program alone, for window checks
        wid = desk.find_window("Vostrel")

Everything started here is ended by its PID (or the process group this
harness made for it), and everything written lands in temporary folders.
"""
import ctypes
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from PIL import Image

PROGRAM = os.environ.get("VOSTREL_BIN", os.path.join(os.path.dirname(__file__), "../../build/vostrel"))
ARTIFACTS = os.environ.get("VOSTREL_ARTIFACTS", os.path.join(os.path.dirname(PROGRAM), "test-artifacts"))


def artifact_path(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


def wait_until(predicate, timeout=30.0, interval=0.05, what="condition"):
    """Polls an outside condition (a window, a port); never used to order events."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def _end_group(proc, grace=3.0):
    """Ends a process started in a session of its own, with everything it started."""
    if proc is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=grace)
            # Children may outlive the leader; the group is ours to clear.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            break
        except subprocess.TimeoutExpired:
            continue


def _die_with_parent():
    """Runs in the child: if the test process is killed (a ctest time-out),
    the child goes too. Ending Xvfb also ends a program that outlived its driver."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """A private X display and a private home; no session bus."""

    def __init__(self, width=1280, height=1024):
        self.size = (width, height)
        self.xvfb = None
        self.home = None
        self.procs = []

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="vostrel-e2e-")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % self.size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), start_new_session=True, preexec_fn=_die_with_parent,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for proc in reversed(self.procs):
            _end_group(proc)
        self.procs = []
        _end_group(self.xvfb)
        self.xvfb = None
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "WEBKIT_"))}
        h = self.home
        env.update({
            "DISPLAY": self.display,
            "HOME": h,
            "XDG_DATA_HOME": os.path.join(h, "data"),
            "XDG_CACHE_HOME": os.path.join(h, "cache"),
            "XDG_CONFIG_HOME": os.path.join(h, "config"),
            "XDG_RUNTIME_DIR": os.path.join(h, "runtime"),
            # No bus: nothing is started that could outlive the test.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(extra)
        return env

    def start(self, program=PROGRAM, args=(), **popen):
        """The program alone, in a process group of its own."""
        popen.setdefault("stdout", subprocess.DEVNULL)
        popen.setdefault("stderr", subprocess.PIPE)
        proc = subprocess.Popen([program, *args], env=self.env(), start_new_session=True,
                                preexec_fn=_die_with_parent, **popen)
        self.procs.append(proc)
        return proc

    def stop(self, proc):
        _end_group(proc)
        if proc in self.procs:
            self.procs.remove(proc)

    def x(self, *cmd):
        return subprocess.run(list(cmd), env=self.env(), capture_output=True, text=True, timeout=30)

    def find_window(self, title, timeout=30.0):
        """The visible top-level window with exactly this title."""
        def look():
            r = self.x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
            ids = r.stdout.split()
            return ids[0] if r.returncode == 0 and ids else None
        return wait_until(look, timeout, what="window " + title)

    def window_info(self, wid):
        """xwininfo's fields (Width, Height, ...) as a dict of texts."""
        out = self.x("xwininfo", "-id", wid).stdout
        info = {}
        for line in out.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                info[key.strip()] = value.strip()
        return info

    def xprop(self, wid, *props):
        return self.x("xprop", "-id", wid, *props).stdout

    def capture(self, wid):
        """A PIL image of the window's content, through ImageMagick's import."""
        r = subprocess.run(["import", "-window", wid, "png:-"], env=self.env(),
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("import failed: " + r.stderr.decode(errors="replace"))
        return Image.open(io.BytesIO(r.stdout)).convert("RGB")

    def capture_painted(self, wid, timeout=30.0):
        """Waits for the first frame: the window is more than one colour."""
        def painted():
            img = self.capture(wid)
            return img if len(img.getcolors(maxcolors=2) or [0, 0]) > 1 else None
        return wait_until(painted, timeout, interval=0.2, what="the first painted frame")

    def drive(self, program=PROGRAM):
        return DrivenPage(self, program)


class WebDriverError(RuntimeError):
    pass


class DrivenPage:
    """A WebKitWebDriver session whose browser is the real program."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        self.program = os.path.abspath(program)
        self.driver = None
        self.session = None

    def __enter__(self):
        port = _free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % port], env=self.desktop.env(),
            start_new_session=True, preexec_fn=_die_with_parent,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop.procs.append(self.driver)
        wait_until(self._ready, 20, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "vostrel",
            "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation"]},
        }}}
        value = self._request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]
        # The page of the program, not a blank one: wait until the bridge is in.
        wait_until(lambda: self.run("return !!window.__wixal__ && document.readyState === 'complete'"),
                   30, what="the page")
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        # The driver group holds the program and its web processes: end them all.
        if self.driver:
            self.desktop.stop(self.driver)
            self.driver = None

    def _ready(self):
        try:
            return self._request("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def _session(self, method, path, body=None, timeout=30):
        return self._request(method, "/session/%s%s" % (self.session, path), body, timeout)

    @property
    def program_pid(self):
        """The program that the driver started (a child of the driver)."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                if ppid == self.driver.pid and os.path.realpath("/proc/%s/exe" % pid) == os.path.realpath(self.program):
                    return int(pid)
            except (OSError, ValueError, IndexError):
                continue
        return None

    def run(self, script, *args):
        """A synchronous script; its `return` value comes back."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        """An asynchronous script: `done(value)` (the last argument) settles it."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self._session("POST", "/execute/async", {"script": body, "args": list(args)},
                             timeout=timeout)

    def invoke(self, cmd, args=None, service=None):
        """One command call through the bridge, made the way the page library makes it.

        Returns ("resolved", value) or ("rejected", value).
        """
        return self.run_async(INVOKE_JS, cmd, args if args is not None else {}, service)

    def close_window(self):
        """Closes the window the way a user's close does: the program should end."""
        try:
            self._session("DELETE", "/window", timeout=10)
        except (OSError, WebDriverError):
            pass  # the browser may go before the driver answers

    def screenshot(self):
        # What the X server shows: the driver's own screenshots need the web
        # view's GL compositing, which the program leaves off.
        return self.desktop.capture(self.desktop.find_window("Vostrel"))

    def screenshot_crop(self, box):
        return self.screenshot().crop(box)


# `call(cmd, args, service)` in page scripts, as wixal/js/bridge.ts does it:
# two one-shot callbacks, then the message. Needs `ipc` (window.__wixal__).
CALL_JS = r"""
const call = (cmd, args, service) => new Promise((resolve, reject) => {
  let c, e;
  c = ipc.register((v) => { ipc.unregister(c); ipc.unregister(e); resolve(v); });
  e = ipc.register((v) => { ipc.unregister(c); ipc.unregister(e); reject(v); });
  const m = {cmd, callback: c, error: e, args};
  if (service) m.service = service;
  ipc.post(m);
});
"""

# Mirrors wixal/js/bridge.ts: two one-shot callbacks, then the message.
INVOKE_JS = r"""
const [cmd, args, service] = arguments;
const ipc = window.__wixal__;
let callback, error;
const settle = (kind) => (value) => {
  ipc.unregister(callback); ipc.unregister(error); done([kind, value]);
};
callback = ipc.register(settle('resolved'));
error = ipc.register(settle('rejected'));
const message = {cmd, callback, error, args};
if (service) message.service = service;
ipc.post(message);
"""


def start_driven_page(add_cleanup):
    """A desktop with the real program driven on it, closed through `add_cleanup`
    (a test's addCleanup, or a class's addClassCleanup)."""
    desk = Desktop().__enter__()
    add_cleanup(desk.close)
    page = desk.drive().__enter__()
    add_cleanup(page.close)
    return desk, page


def process_gone(pid):
    """True once the process has ended (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True
