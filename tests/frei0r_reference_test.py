#!/usr/bin/python3
"""The frei0r filter against a keyer written apart from it, on random frames and settings.

The reference follows the filter's definitions with numpy and scipy alone: key colour boxes (a
pixel matches when it lies in any box that is on), 4-connected regions of at least the minimum
region (scipy.ndimage.label), islands of the rest below the minimum island with 4- or
8-connectivity, the edge offset and the feather by distance transforms in the chessboard or
city-block metric (scipy.ndimage.distance_transform_cdt), and the output modes on the key amount.
The plug-in is loaded with ctypes and driven as a host drives it.

The soft key (box or chroma distance, shadow, several key colours, the matte on its amounts) and
spill removal are written from docs/soft_key.md alone, in numpy's 64-bit integers.

Usage: frei0r_reference_test.py PLUGIN [--cases N] [--seed S] [--widest W]
A failing case prints its seed; --seed S --cases 1 (with the same --widest) replays it alone.
"""
import argparse
import ctypes
import sys

import numpy as np
from scipy import ndimage

OUTPUTS = ["paint", "mask", "inverted-mask", "transparent", "regions"]
RANGE = {"region": 10240, "island": 10240, "offset": 50, "feather": 100}
# docs/soft_key.md: Y, Cb, Cr rows in 1/65536.
MATRICES = {
    "bt709": ((13933, 46871, 4732), (-7509, -25259, 32768), (32768, -29763, -3005)),
    "bt601": ((19595, 38470, 7471), (-11058, -21710, 32768), (32768, -27439, -5329)),
}
HARD = {"distance": "box", "softness": 0, "limits": [(24, 48)] * 4, "shadow": 50, "spill": 0,
        "matrix": "bt709"}


class Colour(ctypes.Structure):
    _fields_ = [("r", ctypes.c_float), ("g", ctypes.c_float), ("b", ctypes.c_float)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int),
                ("explanation", ctypes.c_char_p)]


class Plugin:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.f0r_construct.restype = ctypes.c_void_p
        lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
        lib.f0r_destruct.argtypes = [ctypes.c_void_p]
        lib.f0r_set_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.f0r_update.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_void_p,
                                   ctypes.c_void_p]
        lib.f0r_get_param_info.argtypes = [ctypes.POINTER(ParamInfo), ctypes.c_int]
        lib.f0r_init()
        self.lib = lib
        self.index = {}
        count = 0
        while True:  # names up to the first index the plug-in leaves unnamed
            info = ParamInfo()
            lib.f0r_get_param_info(ctypes.byref(info), count)
            if not info.name:
                break
            self.index[info.name.decode()] = count
            count += 1

    def set(self, instance, name, value):
        index = self.index[name]
        if isinstance(value, str):
            text = ctypes.c_char_p(value.encode())
            self.lib.f0r_set_param_value(instance, ctypes.byref(text), index)
        elif isinstance(value, tuple):
            colour = Colour(*(float(c) / 255 for c in value))
            self.lib.f0r_set_param_value(instance, ctypes.byref(colour), index)
        else:
            number = ctypes.c_double(value)
            self.lib.f0r_set_param_value(instance, ctypes.byref(number), index)

    def key(self, frame, settings):
        h, w, _ = frame.shape
        instance = self.lib.f0r_construct(w, h)
        assert instance, "no instance for %dx%d" % (w, h)
        try:
            for name, value in settings.items():
                self.set(instance, name, value)
            src = np.ascontiguousarray(frame)
            out = np.zeros_like(src)
            self.lib.f0r_update(instance, 0.0, src.ctypes.data, out.ctypes.data)
            return out
        finally:
            self.lib.f0r_destruct(instance)


def unit(value, top, bottom=0):
    """The double that stands for `value` on a slider from bottom to top."""
    return (value - bottom) / (top - bottom)


def corners_by_distance(replacement):
    """Corners of the RGB cube other than black, farthest from the colour first (earlier first
    among equals)."""
    corners = [tuple(255 if (corner >> (2 - c)) & 1 else 0 for c in range(3))
               for corner in range(1, 8)]
    distance = [sum((a - b) ** 2 for a, b in zip(corner, replacement)) for corner in corners]
    order = sorted(range(7), key=lambda i: (-distance[i], i))
    return [corners[i] for i in order]


def distance_to(sources, metric):
    """Each pixel's distance to the nearest source pixel; a large number when there is none."""
    if not sources.any():
        return np.full(sources.shape, 1 << 30)
    return ndimage.distance_transform_cdt(~sources, metric=metric).astype(np.int64)


def row(rgb, coefficients, rounding, shift):
    return ((rgb * np.array(coefficients, np.int64)).sum(axis=-1) + rounding) >> shift


def box_amount(rgb, key, tolerance, softness):
    d = (np.abs(rgb - np.array(key, np.int64)) - np.array(tolerance, np.int64)).max(axis=-1)
    s = max(softness, 1)
    between = (510 * (s - d) + s) // (2 * s)
    return np.where(d <= 0, 255, np.where(d >= softness, 0, between))


def floor_sqrt(n):
    q = np.floor(np.sqrt(n.astype(np.float64))).astype(np.int64)
    q = np.where(q * q > n, q - 1, q)
    return np.where((q + 1) * (q + 1) <= n, q + 1, q)


def chroma_amount(rgb, key, limits, soft):
    y_row, cb_row, cr_row = MATRICES[soft["matrix"]]
    k = np.array(key, np.int64)
    y, yk = row(rgb, y_row, 32768, 16), int(row(k, y_row, 32768, 16))
    shadow = soft["shadow"]
    n = (100 - shadow) * np.maximum(y, 16) + shadow * max(yk, 16)
    d = 100 * np.maximum(y, 16)
    gain = (65536 * n + d // 2) // d

    def scaled(c):
        return (c * gain + 32768) >> 16

    dcb = scaled(row(rgb, cb_row, 32768, 16)) - int(row(k, cb_row, 32768, 16))
    dcr = scaled(row(rgb, cr_row, 32768, 16)) - int(row(k, cr_row, 32768, 16))
    d2 = dcb * dcb + dcr * dcr
    inner, outer = limits
    if outer <= inner:
        return np.where(d2 <= inner * inner, 255, 0)
    q = floor_sqrt(256 * d2)
    between = (255 * (16 * outer - q) + 8 * (outer - inner)) // (16 * (outer - inner))
    return np.where(d2 <= inner * inner, 255, np.where(d2 >= outer * outer, 0, between))


def colour_amount(rgb, case):
    """The largest amount over the key colours that are on, and the first key colour with it."""
    soft = case["soft"]
    keys = [(key, tolerance, soft["limits"][i])
            for i, (key, tolerance, on) in enumerate(case["boxes"]) if on or i == 0]
    amounts = np.stack([box_amount(rgb, key, tolerance, soft["softness"])
                        if soft["distance"] == "box" else chroma_amount(rgb, key, limits, soft)
                        for key, tolerance, limits in keys])
    return amounts.max(axis=0), np.array([key for key, _, _ in keys])[amounts.argmax(axis=0)]


def without_spill(rgb, amount, nearest, soft):
    """Spill removal of docs/soft_key.md on every pixel; the caller takes those below 255."""
    spill = soft["spill"]
    y_row = MATRICES[soft["matrix"]][0]
    taken = (amount * spill + 50) // 100
    rest = np.maximum(255 - taken, 1)[..., None]
    unmixed = np.clip((2 * (255 * rgb - taken[..., None] * nearest) + rest) // (2 * rest), 0, 255)
    f = np.where(((taken > 0) & (amount < 255))[..., None], unmixed, rgb)
    p = 16 * f - row(f, y_row, 2048, 12)[..., None]
    v = 16 * nearest - row(nearest, y_row, 2048, 12)[..., None]
    dot = (p * v).sum(axis=-1)
    norm = np.maximum((v * v).sum(axis=-1), 1)[..., None]
    cast = np.clip(f - (2 * spill * dot[..., None] * v + 1600 * norm) // (3200 * norm), 0, 255)
    return np.where(((dot > 0) & ((v * v).sum(axis=-1) > 0))[..., None], cast, f)


def reference(frame, case):
    rgb = frame[..., :3].astype(np.int64)
    alpha = frame[..., 3].astype(np.int64)
    colour, nearest = colour_amount(rgb, case)
    match = colour > 0
    cross = ndimage.generate_binary_structure(2, 1)
    labels, _ = ndimage.label(match, structure=cross)
    sizes = np.bincount(labels.ravel())
    keyed = (labels > 0) & (sizes[labels] >= case["region"])
    accepted = keyed
    rejected = match & ~keyed

    absorbed = np.zeros_like(keyed)
    if case["island"] > 0:
        structure = ndimage.generate_binary_structure(2, 2 if case["connectivity"] == 8 else 1)
        parts, _ = ndimage.label(~keyed, structure=structure)
        part_sizes = np.bincount(parts.ravel())
        absorbed = (parts > 0) & (part_sizes[parts] < case["island"])
        keyed = keyed | absorbed

    metric = "chessboard" if case["metric"] == "chessboard" else "taxicab"
    r = case["offset"]
    if r > 0:
        keyed = distance_to(keyed, metric) <= r
    elif r < 0:
        keyed = keyed & (distance_to(~keyed, metric) > -r)

    f = case["feather"]
    if f > 0:
        s = np.where(keyed, np.minimum(distance_to(~keyed, metric), f),
                     -np.minimum(distance_to(keyed, metric), f))
        amount = np.clip((255 * (s + f) + f) // (2 * f), 0, 255)
    else:
        amount = np.where(keyed, 255, 0)
    amount = np.where(accepted, np.minimum(amount, colour), amount)

    out = np.empty_like(frame)
    repl = np.array(case["replacement"], np.int64)
    mode = case["output"]
    a = amount[..., None]
    if case["soft"]["spill"] > 0 and mode in ("paint", "transparent"):
        rgb = np.where(a < 255, without_spill(rgb, amount, nearest, case["soft"]), rgb)
    if mode == "paint":
        out[..., :3] = (rgb * (255 - a) + repl * a + 127) // 255
        out[..., 3] = (alpha * (255 - amount) + 255 * amount + 127) // 255
    elif mode == "transparent":
        out[..., :3] = np.where(a == 255, repl, rgb)
        out[..., 3] = (alpha * (255 - amount) + 127) // 255
    elif mode in ("mask", "inverted-mask"):
        grey = 255 - amount if mode == "mask" else amount
        out[..., :3] = grey[..., None]
        out[..., 3] = 255
    else:  # regions: what was keyed, what joined as islands, what was too small, the rest dimmed
        corners = corners_by_distance(case["replacement"])
        shown = rgb // 2
        shown = np.where(rejected[..., None], np.array(corners[0]), shown)
        shown = np.where(absorbed[..., None], np.array(corners[1]), shown)
        shown = np.where(((labels > 0) & (sizes[labels] >= case["region"]))[..., None], repl,
                         shown)
        out[..., :3] = shown
        out[..., 3] = 255
    return out


def random_case(rng, widest=24):
    w, h = int(rng.integers(1, widest + 1)), int(rng.integers(1, 25))
    # A few colours in blobs, some of them near each other, so that boxes meet and part.
    palette = rng.integers(0, 256, size=(int(rng.integers(2, 6)), 3))
    for i in range(1, len(palette)):
        if rng.random() < 0.5:
            palette[i] = np.clip(palette[i - 1] + rng.integers(-20, 21, 3), 0, 255)
    # Wide frames get blocks wide enough for runs and edges across 64-pixel words too.
    side = 3 if widest <= 24 else int(rng.choice([3, 9, 70]))
    grid = rng.integers(0, len(palette), size=(max(1, h // 3 + 1), max(1, w // side + 1)))
    blocks = np.kron(grid, np.ones((3, side), int))[:h, :w]
    speckle = rng.random((h, w)) < rng.choice([0.0, 0.05, 0.3])
    index = np.where(speckle, rng.integers(0, len(palette), (h, w)), blocks)
    frame = np.empty((h, w, 4), np.uint8)
    frame[..., :3] = palette[index]
    frame[..., 3] = rng.integers(0, 256, (h, w)) if rng.random() < 0.5 else 255

    def box(on):
        key = tuple(int(c) for c in palette[int(rng.integers(0, len(palette)))])
        tolerance = tuple(int(t) for t in rng.integers(0, 40, 3))
        return key, tolerance, on

    boxes = [box(True)] + [box(bool(rng.random() < 0.4)) for _ in range(3)]
    if rng.random() < 0.2:
        boxes[1] = (boxes[0][0], boxes[0][1], True)  # a duplicate of the first box
    features = rng.random() < 0.85
    case = {
        "boxes": boxes,
        "replacement": tuple(int(c) for c in rng.integers(0, 256, 3)),
        "region": int(rng.choice([0, 1, 2, 5, 20])),
        "output": str(rng.choice(OUTPUTS)),
        "island": int(rng.choice([0, 1, 2, 3, 6, 30])) if features else 0,
        "connectivity": int(rng.choice([4, 8])),
        "offset": int(rng.integers(-3, 4)) if features else 0,
        "feather": int(rng.choice([0, 1, 2, 3, 5])) if features else 0,
        "metric": str(rng.choice(["chessboard", "city-block"])),
    }
    if not features:
        case["boxes"] = [boxes[0]] + [(k, t, False) for k, t, _ in boxes[1:]]
    case["soft"] = random_soft(rng, frame, palette)
    return frame, case


def random_soft(rng, frame, palette):
    """The soft key's settings; a few cases keep the hard key. Some frames get darker and
    lighter copies of a palette colour (a shadow on the screen) and blends of two (a soft edge),
    so that every part of the ramps is crossed."""
    if rng.random() < 0.2:
        return dict(HARD)
    h, w, _ = frame.shape
    if rng.random() < 0.6:
        base = palette[int(rng.integers(0, len(palette)))].astype(np.float64)
        other = palette[int(rng.integers(0, len(palette)))].astype(np.float64)
        where = rng.random((h, w)) < 0.4
        scale = rng.uniform(0.3, 1.4, (h, w, 1))
        blend = rng.uniform(0, 1, (h, w, 1))
        made = np.where(rng.random((h, w, 1)) < 0.5, base * scale, base * blend + other * (1 - blend))
        frame[..., :3] = np.where(where[..., None], np.clip(made, 0, 255).astype(np.uint8),
                                  frame[..., :3])
    limits = []
    for _ in range(4):
        inner, outer = int(rng.integers(0, 60)), int(rng.integers(0, 90))
        limits.append((inner, outer) if rng.random() < 0.1 else (min(inner, outer), max(inner, outer)))
    return {
        "distance": str(rng.choice(["box", "chroma"])),
        "softness": int(rng.choice([0, 1, 2, 7, 30, 120, 255])),
        "limits": limits,
        "shadow": int(rng.choice([0, 30, 50, 100])),
        "spill": int(rng.choice([0, 0, 25, 60, 100])),
        "matrix": str(rng.choice(["bt709", "bt601"])),
    }


def parameters(case):
    settings = {
        "Replacement colour": case["replacement"],
        "Minimum region": unit(case["region"], RANGE["region"]),
        "Output": case["output"],
        "Minimum island": unit(case["island"], RANGE["island"]),
        "Island connectivity": str(case["connectivity"]),
        "Edge offset": unit(case["offset"], RANGE["offset"], -RANGE["offset"]),
        "Feather": unit(case["feather"], RANGE["feather"]),
        "Edge metric": case["metric"],
    }
    soft = case["soft"]
    settings.update({
        "Distance": soft["distance"],
        "Softness": unit(soft["softness"], 255),
        "Shadow": unit(soft["shadow"], 100),
        "Spill removal": unit(soft["spill"], 100),
        "Matrix": soft["matrix"],
    })
    for i, (inner, outer) in enumerate(soft["limits"]):
        suffix = "" if i == 0 else " %d" % (i + 1)
        settings["Inner limit" + suffix] = unit(inner, 255)
        settings["Outer limit" + suffix] = unit(outer, 255)
    for i, (key, tolerance, on) in enumerate(case["boxes"]):
        suffix = "" if i == 0 else " %d" % (i + 1)
        settings["Key colour" + suffix] = key
        for channel, t in zip(("Red", "Green", "Blue"), tolerance):
            settings["%s tolerance%s" % (channel, suffix)] = unit(t, 255)
        if i > 0:
            settings["Key colour%s on" % suffix] = 1.0 if on else 0.0
    return settings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("plugin")
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--widest", type=int, default=24, help="frames up to this wide")
    args = parser.parse_args()
    plugin = Plugin(args.plugin)
    first = args.seed if args.seed is not None else 1
    failed = 0
    for seed in range(first, first + args.cases):
        frame, case = random_case(np.random.default_rng(seed), args.widest)
        got = plugin.key(frame, parameters(case))
        want = reference(frame, case)
        if not np.array_equal(got, want):
            failed += 1
            where = np.argwhere((got != want).any(axis=-1))[0]
            print("seed %d: %dx%d %s: first difference at x %d, y %d: plug-in %s, reference %s"
                  % (seed, frame.shape[1], frame.shape[0], case, where[1], where[0],
                     got[tuple(where)].tolist(), want[tuple(where)].tolist()))
            if failed >= 5:
                break
    if failed:
        print("replay one: %s %s --seed SEED --cases 1 --widest %d"
              % (sys.argv[0], args.plugin, args.widest))
        return 1
    print("%d cases agree" % args.cases)
    return 0


if __name__ == "__main__":
    sys.exit(main())
