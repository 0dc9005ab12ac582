#!/usr/bin/python3
"""Measurements in the real window (not a test): progress events and preview latency.

    /usr/bin/python3 bench/e2e/window_bench.py [--program build/vostrel] [--images 1000]
        [--runs 3] [--changes 15] [--json out.json]

1. Events: a batch started with START from the form; the page records when each
   counter_update arrives (and when the progress line changes), the files' mtimes
   say when each image was finished. The lag is reported in events and in ms.
2. Preview: a width change in the page (one input event, as one keystroke makes)
   to the load event of the new preview image, at 200x200 and at 1920x1080.

Runs under its own Xvfb, temporary home and no session bus (the e2e harness).
"""
import argparse
import json
import os
import statistics
import sys
import tempfile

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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(HERE, "..", "..", "build", "vostrel"))
    ap.add_argument("--images", type=int, default=1000)
    ap.add_argument("--event-size", default="32x32", help="WIDTHxHEIGHT of the batch's images")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--changes", type=int, default=15)
    ap.add_argument("--json", help="also write the figures here")
    args = ap.parse_args()
    os.environ["VOSTREL_BIN"] = os.path.abspath(args.program)
    import harness
    import page_tools

    ew, eh = (int(v) for v in args.event_size.split("x"))
    report = {"events": [], "preview": []}
    for run in range(args.runs):
        r = measure_events(harness, page_tools, args.images, ew, eh)
        report["events"].append(r)
        print("events run %d: %s" % (run + 1, json.dumps(r)), flush=True)
    for w, h in ((200, 200), (1920, 1080)):
        r = measure_preview(harness, page_tools, args.changes, w, h)
        report["preview"].append(r)
        print("preview %s: %s" % (r["size"], json.dumps(r)), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
