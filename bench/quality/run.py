#!/usr/bin/python3
"""The quality benchmark: draws the clips, tunes every keyer on the training clips with the same
budget, scores the best setting and each keyer's one pick on the held-out clips, and writes
docs/quality.md and docs/quality.png.

Usage: bench/quality/run.py [--plugin build/frei0r/ormelt.so] [--work build/quality] [--jobs 2]
"""
import argparse
import concurrent.futures
import datetime
import os
import subprocess
import time

import numpy as np
from PIL import Image, ImageDraw

import keyers
import make_clips
import metrics
import render

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TUNING_ENCODING = "h264"
TUNING_STRIDE = 3  # every third frame of a training clip is scored while tuning
GREY = 128.0
PICTURE_CLIP, PICTURE_FRAME, PICTURE_BOX = "green-window", 12, (100, 30, 240, 220)

COLUMNS = [
    ("SAD", "sum of |alpha error| per frame, in thousands"),
    ("MSE", "mean squared alpha error, x 10^3"),
    ("Grad", "gradient error per frame, in thousands"),
    ("Conn", "connectivity error per frame, in thousands"),
    ("dtSSD", "temporal coherence error, x 10^2"),
    ("Comp", "composite over grey against the clean one: mean |error| in 8-bit levels"),
    ("Logo", "alpha lost on the key-coloured logo inside the subject, in %"),
]


def load(work):
    clips = {}
    for name in make_clips.CLIPS:
        truth = dict(np.load(os.path.join(work, name + ".truth.npz")))
        frames = {e: np.load(os.path.join(work, "%s.%s.npy" % (name, e)))
                  for e in make_clips.ENCODINGS}
        key = keyers.pick(frames[TUNING_ENCODING][0], make_clips.PICK_BOX[name])
        clips[name] = {"truth": truth, "frames": frames, "key": key,
                       "split": make_clips.CLIPS[name]["split"]}
    return clips


def tune(keyer, clips):
    """The index of the setting of the keyer's grid with the least SAD over the training clips.
    The grid is the same list for every clip (its axes may follow the screen colour, not its
    values). The best setting is run again alone on each clip and must give the same SAD: the
    batched runs (sendcmd, tees, filters switched on one at a time) key as a run of one does."""
    per_clip = {}
    for name, clip in clips.items():
        if clip["split"] != "train":
            continue
        frames = clip["frames"][TUNING_ENCODING][::TUNING_STRIDE]
        truth = clip["truth"]["alpha"][::TUNING_STRIDE]
        grid = keyer.grid(clip["key"])
        sads = np.array([np.abs(out[..., 3] / 255.0 - truth).sum()
                         for out in keyer.each(frames, clip["key"], grid)])
        if len(sads) != len(grid):
            raise RuntimeError("%s gave %d of %d settings" % (keyer.name, len(sads), len(grid)))
        per_clip[name] = (frames, truth, grid, sads)
    best = int(np.argmin(sum(sads for _, _, _, sads in per_clip.values())))
    for name, (frames, truth, grid, sads) in per_clip.items():
        (alone,) = keyer.each(frames, clips[name]["key"], [grid[best]])
        again = np.abs(alone[..., 3] / 255.0 - truth).sum()
        if not np.isclose(again, sads[best], rtol=1e-9, atol=1e-6):
            raise RuntimeError("%s keyed %s differently alone (SAD %g) than in its batch (%g)"
                               % (keyer.name, name, again, sads[best]))
    return best, len(grid)


def score(out, truth):
    alpha = out[..., 3].astype(np.float64) / 255.0
    a = truth["alpha"].astype(np.float64)
    n = len(a)
    composite = out[..., :3] * alpha[..., None] + GREY * (1.0 - alpha[..., None])
    logo = truth["logo"]
    return {
        "SAD": metrics.sad(alpha, a) / n / 1000,
        "MSE": metrics.mse(alpha, a) * 1000,
        "Grad": sum(metrics.gradient_error(alpha[i], a[i]) for i in range(n)) / n / 1000,
        "Conn": sum(metrics.connectivity_error(alpha[i], a[i]) for i in range(n)) / n / 1000,
        "dtSSD": metrics.dtssd(alpha, a) * 100,
        "Comp": float(np.abs(composite - truth["grey_composite"]).mean()),
        "Logo": float((1.0 - alpha[logo]).mean() * 100) if logo.any() else 0.0,
    }


def evaluate(keyer, best, clips):
    """Scores per held-out clip and encoding for the tuned setting (the grid's best entry, as
    the clip's screen colour makes it) and the one pick, and the keyed picture frame."""
    results = {}
    picture = None
    for name, clip in clips.items():
        if clip["split"] != "held-out":
            continue
        setting = keyer.grid(clip["key"])[best]
        for encoding, frames in clip["frames"].items():
            pick = keyer.one_pick(frames[0], make_clips.PICK_BOX[name], clip["key"])
            tuned, one = keyer.each(frames, clip["key"], [setting, pick])
            for row, out in (("tuned", tuned), ("one pick", one)):
                if out.shape != frames.shape[:3] + (4,):
                    raise RuntimeError("%s gave frames of %s" % (keyer.name, out.shape))
                results[(row, name, encoding)] = score(out, clip["truth"])
            if name == PICTURE_CLIP and encoding == TUNING_ENCODING:
                picture = tuned[PICTURE_FRAME]
    return results, picture


def checker(h, w, size=8):
    y, x = np.mgrid[0:h, 0:w]
    return np.where(((x // size + y // size) % 2)[..., None] == 0, 200.0, 110.0)


def tile(rgba, label):
    x, y, w, h = PICTURE_BOX
    part = rgba[y:y + h, x:x + w].astype(np.float64)
    alpha = part[..., 3:4] / 255.0
    shown = part[..., :3] * alpha + checker(h, w) * (1.0 - alpha)
    image = Image.fromarray(np.clip(np.rint(shown), 0, 255).astype(np.uint8))
    image = image.resize((w * 2, h * 2), Image.NEAREST)
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 0, 8 + 6 * len(label), 14), fill=(0, 0, 0))
    draw.text((4, 2), label, fill=(255, 255, 255))
    return image


def picture_grid(tiles, path):
    columns = 5
    w, h = tiles[0].size
    rows = (len(tiles) + columns - 1) // columns
    grid = Image.new("RGB", (w * columns, h * rows), (0, 0, 0))
    for i, image in enumerate(tiles):
        grid.paste(image, ((i % columns) * w, (i // columns) * h))
    grid.save(path)


def mean_over_clips(results, row, encoding):
    held = [name for name, c in make_clips.CLIPS.items() if c["split"] == "held-out"]
    return {column: np.mean([results[(row, name, encoding)][column] for name in held])
            for column, _ in COLUMNS}


def table(rows, encoding):
    lines = ["| keyer | row | " + " | ".join(c for c, _ in COLUMNS) + " |",
             "|---|---|" + "---:|" * len(COLUMNS)]
    for keyer, results in rows:
        for row in ("tuned", "one pick"):
            m = mean_over_clips(results, row, encoding)
            lines.append("| %s | %s | " % (keyer.program, row) + " | ".join(
                "%.3g" % m[c] for c, _ in COLUMNS) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", default=os.path.join(ROOT, "build", "frei0r", "ormelt.so"))
    parser.add_argument("--obs-key", default=os.path.join(ROOT, "build", "bench", "obs_key"),
                        help="the OBS keying program (left out when it is not there)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "quality"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    started = time.monotonic()
    load_before = os.getloadavg()
    clips_dir = os.path.join(args.work, "clips")
    os.makedirs(clips_dir, exist_ok=True)
    for name in make_clips.CLIPS:
        make_clips.make(clips_dir, name)
    made = time.monotonic()
    clips = load(clips_dir)
    ormelt = keyers.Ormelt(args.plugin)
    obs = keyers.obs_peers(args.obs_key)
    everyone = keyers.peers() + obs + [ormelt]

    def run(keyer):
        t = time.monotonic()
        best, count = tune(keyer, clips)
        setting = keyer.grid(next(c["key"] for c in clips.values() if c["split"] == "train"))[best]
        results, picture = evaluate(keyer, best, clips)
        print("%s: %d settings tuned, best %s, %.0f s" % (keyer.name, count, setting,
                                                          time.monotonic() - t), flush=True)
        return keyer, setting, count, results, picture

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        done = list(pool.map(run, everyone))
    elapsed = time.monotonic() - started
    load_after = os.getloadavg()

    truth = clips[PICTURE_CLIP]["truth"]
    frame = np.concatenate([truth["foreground"][PICTURE_FRAME],
                            truth["alpha"][PICTURE_FRAME][..., None] * 255.0], axis=-1)
    tiles = [tile(picture, keyer.name) for keyer, _, _, _, picture in done]
    tiles.append(tile(np.clip(np.rint(frame), 0, 255).astype(np.uint8), "truth"))
    picture_grid(tiles, os.path.join(args.docs, "quality.png"))
    write_report(args, done, clips, elapsed, made - started, load_before, load_after, ormelt,
                 bool(obs))


def write_report(args, done, clips, elapsed, making, load_before, load_after, ormelt, with_obs):
    rows = [(keyer, results) for keyer, _, _, results, _ in done]
    train = [n for n, c in make_clips.CLIPS.items() if c["split"] == "train"]
    held = [n for n, c in make_clips.CLIPS.items() if c["split"] == "held-out"]
    version = " ".join(subprocess.run(["ffmpeg", "-version"], capture_output=True,
                                      text=True).stdout.split()[:3])
    soft = "with" if ormelt.has("Distance") else "without"
    text = ["# Matte quality against other keyers",
            "",
            "Generated by `bench/quality/run.py` on %s UTC in %.0f s (%.0f s of it drawing and "
            "encoding the clips), %d jobs on a machine of %d cores under a load average of "
            "%.1f at the start and %.1f at the end. Ormelt's plug-in: `%s`, %s the soft key "
            "(\"Distance\"). %s." % (
                datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), elapsed, making,
                args.jobs, os.cpu_count(), load_before[0], load_after[0],
                os.path.relpath(args.plugin, ROOT), soft, version),
            "",
            "**Clips** (`bench/quality/make_clips.py`, %dx%d, %d frames at %d fps, each pixel "
            "the mean of %dx%d samples in space and %d over a half-open shutter, so the alpha "
            "saved beside each is exact): a subject with hair strands under a pixel wide, a "
            "fast hand (motion blur), a translucent veil, a key-coloured logo on the shirt, "
            "screen spill near the edges, before a screen lit unevenly with vignette and the "
            "subject's soft shadow (truth: backdrop), sensor noise; encoded as H.264 4:2:0 "
            "(CRF 18) and ProRes 422 (10 bits), each decoded once to RGB by its tags (BT.709, "
            "limited range): every keyer gets exactly those frames. Training: %s. Held out "
            "(another subject, hair, clothes, screen shade, light): %s." % (
                make_clips.WIDTH, make_clips.HEIGHT, make_clips.FRAMES, make_clips.RATE,
                render.SS, render.SS, render.TIME_SAMPLES, ", ".join(train), ", ".join(held)),
            "",
            "**Tuning**: each keyer's grid of about 80 settings (its own axes, below), the key "
            "colour the median of a backdrop box of each clip's first frame, scored by SAD on "
            "every %drd frame of the training clips' %s (the settings of one keyer batched in "
            "one process; its best setting run again alone must give the same SAD); the best "
            "setting is then scored on the held-out clips. **One pick**: the key colour from the "
            "same box, everything else at "
            "the program's defaults (select0r with its selection inverted, which keying needs; "
            "Ormelt with its area pick: chroma distance, inner limit %d levels beyond the 99th "
            "percentile of the box's chroma distances, outer at least %d levels beyond that, spill "
            "removal full, when the plug-in has them)."
            % (TUNING_STRIDE, TUNING_ENCODING, keyers.PICK_SLACK, keyers.PICK_MARGIN),
            "",
            "**Columns** (means over the held-out clips; alpha in 0..1, whole frames, lower is "
            "better): " + "; ".join("%s: %s" % c for c in COLUMNS) + ". Gradient and "
            "connectivity errors after Rhemann et al. 2009 (sigma 1.4; levels in steps of 0.1), "
            "dtSSD after Erofeev et al. 2015 (`bench/quality/metrics.py`).",
            "",
            "## H.264 4:2:0", "", table(rows, "h264"), "",
            "## ProRes 422", "", table(rows, "prores"), "",
            "## Settings", "",
            "| keyer | settings tried | best on the training clips (as made for the green "
            "screen) |", "|---|---:|---|"]
    for keyer, setting, count, _, _ in done:
        text.append("| %s | %d | %s |" % (keyer.program, count, format_setting(setting)))
    if with_obs:
        text += ["", "OBS's filters run inside libobs on Xvfb with Mesa's software renderer "
                 "(`bench/quality/obs_key.cpp`); OBS draws premultiplied in linear light, and "
                 "its colour is unpremultiplied before it is scored."]
    else:
        text += ["", "OBS's Chroma Key and Color Key are not in the table: `build/bench/obs_key` "
                 "was not built (it needs libobs, obs-plugins and Xlib)."]
    text += ["", "![Each keyer's tuned matte over a check, held-out clip %s, frame %d, H.264; "
             "truth last](quality.png)" % (PICTURE_CLIP, PICTURE_FRAME), ""]
    with open(os.path.join(args.docs, "quality.md"), "w") as f:
        f.write("\n".join(text))


def format_setting(setting):
    return ", ".join("%s %s" % (k, ("%.3g" % v) if isinstance(v, float) else v)
                     for k, v in setting.items())


if __name__ == "__main__":
    main()
