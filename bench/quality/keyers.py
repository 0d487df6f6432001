"""The keyers compared, each through its own program, on the same decoded RGB frames.

A keyer is a row: its name, how to run it (frames N x H x W x 3 uint8 and a key colour in, RGBA
with straight colour out), its grid of settings for tuning, and its one pick (the key colour
picked from a backdrop area, everything else at the program's defaults).
"""
import itertools
import json
import os
import subprocess
import sys
import tempfile
import threading

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
from frei0r_reference_test import Plugin  # noqa: E402  the tests' ctypes host for the plug-in


def pick(frame, box):
    """The key colour a user's drag over a backdrop box gives: the box's median colour."""
    x, y, w, h = box
    return tuple(int(c) for c in np.median(frame[y:y + h, x:x + w].reshape(-1, 3), axis=0))


def chroma(rgb):
    """BT.709 full-range Cb and Cr, in levels (0..255 scale, centred on 0)."""
    rgb = np.asarray(rgb, float)
    y = rgb @ np.array([0.2126, 0.7152, 0.0722])
    return np.stack([(rgb[..., 2] - y) / 1.8556, (rgb[..., 0] - y) / 1.5748], axis=-1)


def screen_is_blue(key):
    return key[2] > key[1]


def hexcolour(key):
    return "0x%02X%02X%02X" % key


def chain_text(filters):
    """An FFmpeg filter chain from (filter, instance, options) rows."""
    return ",".join("%s@%s=%s" % (name, instance, ":".join("%s=%s" % kv for kv in options.items()))
                    for name, instance, options in filters)


def ffmpeg_key_each(frames, filters, key, settings):
    """Frames through an FFmpeg filter chain once per setting, in one ffmpeg: the frames go
    round once per setting and sendcmd switches the options between rounds. Yields each
    setting's RGBA frames in turn."""
    n, h, w, _ = frames.shape
    with tempfile.TemporaryDirectory() as tmp:
        first = filters(key, settings[0])
        commands = os.path.join(tmp, "commands")
        with open(commands, "w") as f:
            for i, s in enumerate(settings[1:], 1):
                # Half a frame before the round's first frame, on 24 frames a second; only the
                # options that differ from the first setting's (a format takes no commands).
                changes = ["%s@%s %s %s" % (name, instance, option, value)
                           for (name, instance, options), (_, _, start)
                           in zip(filters(key, s), first)
                           for option, value in options.items() if start[option] != value]
                if changes:
                    f.write("%.6f %s;\n" % ((i * n - 0.5) / 24.0, ", ".join(changes)))
        chain = chain_text(first) + ",format=rgba"
        if len(settings) > 1:
            chain = "sendcmd=f=%s,%s" % (commands, chain)
        process = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h),
             "-r", "24", "-i", "-", "-vf", chain, "-fps_mode", "passthrough", "-f", "rawvideo",
             "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def feed():
            try:
                for _ in settings:
                    process.stdin.write(frames.tobytes())
                process.stdin.close()
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        size = n * h * w * 4
        try:
            for _ in settings:
                out = process.stdout.read(size)
                if len(out) != size:
                    break
                yield np.frombuffer(out, np.uint8).reshape(n, h, w, 4)
            else:
                out = None
        finally:
            process.stdout.close()
            feeder.join()
            error = process.stderr.read().decode(errors="replace")
            status = process.wait()
        if out is not None or status != 0:
            raise RuntimeError("ffmpeg %s: status %d: %s" % (chain, status, error))


def ffmpeg_key(frames, filters, key, setting):
    return list(ffmpeg_key_each(frames, filters, key, [setting]))[0]


def frei0r_colour(key):
    return "/".join("%.6f" % (c / 255.0) for c in key)


def colorkey(key, s):
    """FFmpeg's colorkey: distance in RGB."""
    return [("format", "rgb", {"pix_fmts": "rgba"}),
            ("colorkey", "k", {"color": hexcolour(key), "similarity": s.get("similarity", 0.01),
                               "blend": s.get("blend", 0.0)})]


def chromakey(key, s):
    """FFmpeg's chromakey (distance in U and V) and its despill after it."""
    return [("format", "yuv", {"pix_fmts": "yuva444p"}),
            ("chromakey", "k", {"color": hexcolour(key), "similarity": s.get("similarity", 0.01),
                                "blend": s.get("blend", 0.0)}),
            ("format", "rgb", {"pix_fmts": "rgba"}),
            ("despill", "s", {"type": "blue" if screen_is_blue(key) else "green",
                              "mix": s.get("mix", 0.5), "expand": s.get("expand", 0.0)})]


def hsv_of(key):
    """The key colour as hsvkey measures a pixel: hue from U and V, saturation, value from Y
    (BT.601 limited range, what FFmpeg converts RGB to before it)."""
    r, g, b = (c / 255.0 for c in key)
    y = 16 + 65.481 * r + 128.553 * g + 24.966 * b
    u = 128 - 37.797 * r - 74.203 * g + 112.0 * b
    v = 128 + 112.0 * r - 93.786 * g - 18.214 * b
    uf, vf = u - 127.5, v - 127.5
    hue = np.degrees(np.arctan2(uf, vf) + np.pi)
    # The filter turns its hue option into the angle it compares by (526 - hue) mod 360.
    return (526.0 - hue) % 360.0, np.sqrt((uf * uf + vf * vf) / (127.5 * 127.5 * 2)), y / 255.0


def hsvkey(key, s):
    """FFmpeg's hsvkey: distance in a hue, saturation and value cone."""
    hue, sat, val = hsv_of(key)
    return [("format", "yuv", {"pix_fmts": "yuva444p"}),
            ("hsvkey", "k", {"hue": "%.4f" % hue, "sat": "%.4f" % sat, "val": "%.4f" % val,
                             "similarity": s.get("similarity", 0.01),
                             "blend": s.get("blend", 0.0)})]


def frei0r(instance, plugin, params):
    return ("frei0r", instance, {"filter_name": plugin,
                                 "filter_params": "|".join(str(p) for p in params)})


def select0r(key, s):
    """frei0r's select0r, its selection inverted so that the key colour goes."""
    delta = s.get("delta", 0.2)
    return [("format", "rgb", {"pix_fmts": "rgba"}),
            frei0r("k", "select0r", [frei0r_colour(key), "y", delta, delta, delta,
                                     s.get("slope", 0.0), s.get("subspace", 0.0),
                                     s.get("shape", 0.0), s.get("edge", 0.0)])]


def bluescreen0r(key, s):
    """frei0r's bluescreen0r, then keyspillm0pup on the key colour's spill."""
    return [("format", "rgb", {"pix_fmts": "rgba"}),
            frei0r("k", "bluescreen0r", [frei0r_colour(key), s.get("distance", 0.288)]),
            frei0r("s", "keyspillm0pup", [frei0r_colour(key), "0.78/0.5/0.4", 0,
                                          s.get("tolerance", 0.24), s.get("slope", 0.4)])]


def gst_alpha_each(frames, key, settings, branches=16):
    """GStreamer's alpha element, custom colour (an angle around the key's chroma), through
    gst-launch-1.0: one pipeline whose decoded frames are teed to a branch per setting."""
    n, h, w, _ = frames.shape
    for first in range(0, len(settings), branches):
        chunk = settings[first:first + branches]
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.rgb")
            frames.tofile(src)
            line = ["filesrc", "location=" + src, "blocksize=%d" % (w * h * 3), "!",
                    "rawvideoparse", "width=%d" % w, "height=%d" % h, "format=rgb",
                    "framerate=24/1", "!", "videoconvert", "!", "tee", "name=t"]
            for i, s in enumerate(chunk):
                line += ["t.", "!", "queue", "!", "alpha", "method=custom",
                         "target-r=%d" % key[0], "target-g=%d" % key[1], "target-b=%d" % key[2],
                         "angle=%g" % s.get("angle", 20.0), "noise-level=%g" % s.get("noise", 2.0),
                         "!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "filesink",
                         "location=" + os.path.join(tmp, "%d.rgba" % i)]
            result = subprocess.run(["gst-launch-1.0", "-q"] + line, capture_output=True)
            if result.returncode != 0:
                raise RuntimeError("gst-launch: " + result.stderr.decode(errors="replace"))
            for i in range(len(chunk)):
                out = np.fromfile(os.path.join(tmp, "%d.rgba" % i), np.uint8)
                if out.size != n * h * w * 4:
                    raise RuntimeError("gst-launch gave %d bytes for %d frames" % (out.size, n))
                yield out.reshape(n, h, w, 4)


def srgb_to_linear(c):
    c = c / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    return 255.0 * np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


OBS_LOCK = threading.Lock()  # one display at a time: xvfb-run -a races with itself


def obs_each(program, filter_id, frames, key, settings):
    """OBS's own key filters inside libobs (bench/quality/obs_key.cpp on Xvfb). OBS draws
    premultiplied in linear light and stores sRGB: the colour is unpremultiplied here."""
    n, h, w, _ = frames.shape
    colour = 0xFF000000 | key[2] << 16 | key[1] << 8 | key[0]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.rgb")
        frames.tofile(src)
        with open(os.path.join(tmp, "settings"), "w") as f:
            for s in settings:
                data = {"key_color_type": "custom", "key_color": colour}
                data.update(s)
                f.write("%s %s\n" % (filter_id, json.dumps(data)))
        with OBS_LOCK:
            result = subprocess.run(["xvfb-run", "-a", program, str(w), str(h), src,
                                     os.path.join(tmp, "settings"), os.path.join(tmp, "out")],
                                    capture_output=True)
        if result.returncode != 0:
            raise RuntimeError("obs_key: " + result.stderr.decode(errors="replace"))
        for i in range(len(settings)):
            out = np.fromfile(os.path.join(tmp, "out.%d.rgba" % i), np.uint8)
            if out.size != n * h * w * 4:
                raise RuntimeError("obs_key gave %d bytes for %d frames" % (out.size, n))
            out = out.reshape(n, h, w, 4)
            alpha = out[..., 3:4] / 255.0
            straight = linear_to_srgb(srgb_to_linear(out[..., :3]) / np.maximum(alpha, 1e-6))
            rgba = out.copy()
            rgba[..., :3] = np.where(alpha > 0, np.rint(straight), 0).astype(np.uint8)
            yield rgba


# The area pick of rgba_keying/soft_key_pick.h, in its integers: the BT.709 chroma rows in
# 1/65536, the slack added to the box's 99th percentile and the least margin to the outer limit.
PICK_CB = np.array([-7509, -25259, 32768])
PICK_CR = np.array([32768, -29763, -3005])
PICK_SLACK = 4
PICK_MARGIN = 56


def pick_limits(box_rgb, key):
    """Inner and outer limit of the area pick: each pixel's chroma distance to the key rounded up
    to a whole level, the nearest-rank 99th percentile, plus the slack; the outer limit the
    margin (or half the inner limit) beyond; both at most 255."""
    rgb = np.asarray(box_rgb, np.int64).reshape(-1, 3)
    k = np.asarray(key, np.int64)
    cb, cr = (rgb @ PICK_CB + 32768) >> 16, (rgb @ PICK_CR + 32768) >> 16
    kcb, kcr = (k @ PICK_CB + 32768) >> 16, (k @ PICK_CR + 32768) >> 16
    d2 = (cb - kcb) ** 2 + (cr - kcr) ** 2
    d = np.ceil(np.sqrt(d2)).astype(np.int64)
    d += d * d < d2
    d -= (d > 0) & ((d - 1) * (d - 1) >= d2)
    rank = (len(d) * 99 + 99) // 100
    inner = int(np.sort(d)[rank - 1]) + PICK_SLACK
    outer = inner + max(PICK_MARGIN, inner // 2)
    return min(inner, 255), min(outer, 255)


class Ormelt:
    """The frei0r plug-in in this process, its parameters set by name; a name it does not have
    is left out, so that settings of a newer plug-in fall away on an older one."""

    name = "ormelt"
    program = "Ormelt (frei0r plug-in)"

    def __init__(self, path):
        self.plugin = Plugin(path)

    def has(self, name):
        return name in self.plugin.index

    def key(self, frames, key, s):
        settings = {"Output": "transparent", "Key colour": key}
        settings.update(s)
        settings = {k: v for k, v in settings.items() if self.has(k)}
        rgba = np.empty(frames.shape[:3] + (4,), np.uint8)
        rgba[..., 3] = 255
        rgba[..., :3] = frames
        return np.stack([self.plugin.key(frame, settings) for frame in rgba])

    def each(self, frames, key, settings):
        for s in settings:
            yield self.key(frames, key, s)

    def grid(self, key):
        """The soft key's limits and spill removal when the plug-in has them, else the hard
        box's tolerances and feather."""
        if self.has("Distance"):
            # Spill removal leaves alpha as it is, so SAD cannot choose it: it is full, and the
            # third axis is the minimum region, which keeps key-coloured details.
            return [{"Distance": "chroma", "Inner limit": inner / 255.0,
                     "Outer limit": (inner + margin) / 255.0, "Spill removal": 1.0,
                     "Minimum region": region / 10240.0}
                    for inner, margin, region in itertools.product(
                        (4, 8, 12, 16, 22, 28, 36, 46), (4, 10, 18, 28, 40), (20, 2000))]
        main = 2 if screen_is_blue(key) else 1
        grid = []
        for main_t, other_t, feather in itertools.product(
                (30, 50, 70, 90, 115), (35, 50, 70, 95), (0, 2, 4, 7)):
            tolerances = [other_t] * 3
            tolerances[main] = main_t
            s = {"%s tolerance" % c: t / 255.0
                 for c, t in zip(("Red", "Green", "Blue"), tolerances)}
            s["Feather"] = feather / 100.0
            grid.append(s)
        return grid

    def one_pick(self, frame, box, key):
        """The area pick (pick_limits): chroma distance, limits from the box, spill removal full.
        A plug-in without the soft key takes only the key colour."""
        x, y, w, h = box
        inner, outer = pick_limits(frame[y:y + h, x:x + w], key)
        return {"Distance": "chroma", "Inner limit": inner / 255.0, "Outer limit": outer / 255.0,
                "Spill removal": 1.0}


def product(**axes):
    names = list(axes)
    return [dict(zip(names, values)) for values in itertools.product(*axes.values())]


class Peer:
    """A keyer run through its own program: FFmpeg's filters, gst-launch or obs_key."""

    def __init__(self, name, program, filters=None, each=None, grid=None):
        self.name, self.program, self.filters, self._each, self._grid = (
            name, program, filters, each, grid)

    def each(self, frames, key, settings):
        if self.filters is not None:
            return ffmpeg_key_each(frames, self.filters, key, settings)
        return self._each(frames, key, settings)

    def grid(self, key):
        return self._grid(key)

    def one_pick(self, frame, box, key):
        return {}


def peers():
    similarity = (0.02, 0.04, 0.06, 0.08, 0.10, 0.13, 0.16, 0.20, 0.25, 0.30)
    blend = (0.0, 0.02, 0.04, 0.06, 0.09, 0.12, 0.16, 0.22)
    return [
        Peer("colorkey", "FFmpeg colorkey", colorkey,
             grid=lambda key: product(similarity=similarity, blend=blend)),
        Peer("chromakey", "FFmpeg chromakey + despill", chromakey,
             grid=lambda key: product(similarity=tuple(s / 2 for s in similarity), blend=blend)),
        Peer("hsvkey", "FFmpeg hsvkey", hsvkey,
             grid=lambda key: product(similarity=similarity, blend=blend)),
        Peer("select0r", "frei0r select0r (in FFmpeg)", select0r,
             grid=lambda key: product(delta=(0.06, 0.1, 0.14, 0.18, 0.23, 0.28, 0.34, 0.4),
                                      slope=(0.0, 0.04, 0.1, 0.2, 0.4), subspace=(0.0, 1.0),
                                      shape=(0.5,), edge=(0.5,))),
        Peer("bluescreen0r", "frei0r bluescreen0r + keyspillm0pup (in FFmpeg)", bluescreen0r,
             grid=lambda key: product(
                 distance=(0.06, 0.09, 0.12, 0.15, 0.19, 0.23, 0.288, 0.35, 0.42, 0.5),
                 tolerance=(0.12, 0.24), slope=(0.05, 0.15, 0.3, 0.5))),
        Peer("gst-alpha", "GStreamer alpha (custom colour)", each=gst_alpha_each,
             grid=lambda key: product(angle=(5, 10, 15, 20, 25, 30, 40, 50, 60, 75),
                                      noise=(0, 2, 4, 8, 12, 16, 24, 32))),
    ]


def obs_peers(program):
    """OBS's Chroma Key and Color Key (version 2, Debian's obs-plugins), when obs_key is built."""
    if not os.access(program, os.X_OK):
        return []

    def each(filter_id):
        return lambda frames, key, settings: obs_each(program, filter_id, frames, key, settings)

    return [
        Peer("obs-chroma", "OBS Chroma Key", each=each("chroma_key_filter_v2"),
             grid=lambda key: product(
                 similarity=(15, 25, 35, 50, 65, 80, 100, 130, 170, 220),
                 smoothness=(1, 10, 25, 45, 70, 100, 140, 200))),
        Peer("obs-colour", "OBS Color Key", each=each("color_key_filter_v2"),
             grid=lambda key: product(
                 similarity=(20, 40, 60, 80, 110, 140, 180, 230, 290, 360),
                 smoothness=(1, 20, 50, 90, 140, 200, 280, 380))),
    ]
