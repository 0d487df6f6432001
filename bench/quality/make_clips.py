#!/usr/bin/python3
"""Draws the benchmark's clips, encodes each as H.264 4:2:0 and as ProRes 4:2:2 with Debian's
ffmpeg, and decodes each encoding once to RGB: the frames every keyer is given.

Usage: make_clips.py OUT_DIR
Writes OUT_DIR/NAME.truth.npz (alpha, clean foreground, clean composite over grey, logo mask, the
picture as drawn) and OUT_DIR/NAME.h264.mp4, NAME.prores.mov, NAME.h264.npy, NAME.prores.npy
(uint8 frames, N x H x W x 3). A clip already made is kept.
"""
import json
import os
import subprocess
import sys

import numpy as np

import render

WIDTH, HEIGHT, FRAMES, RATE = 480, 270, 24, 24

GREEN = (52, 178, 74)
BLUE = (34, 72, 190)

# Training clips: one green and one blue screen, a dark-haired subject. Held-out clips: another
# subject (fair hair, other clothes, other side), other screen shades and other light.
CLIPS = {
    "green-studio": dict(
        split="train", screen=GREEN, light=(0.95, 0.12, -0.10), vignette=0.25, shadow=0.40,
        shadow_offset=(40, 6), spill=0.35, noise=2.0, centre_x=230, shoulders=95,
        subject_light=1.0, shirt=(70, 80, 140), logo=(62, 150, 70), skin=(215, 170, 140),
        hair=(60, 40, 30), strands=260, veil=(235, 215, 225), veil_opacity=0.45, veil_side=1,
        sway=22, sway_period=24, hand_phase=0.3, hand_period=12, seed=11),
    "blue-studio": dict(
        split="train", screen=BLUE, light=(1.05, -0.15, -0.05), vignette=0.20, shadow=0.35,
        shadow_offset=(-35, 5), spill=0.30, noise=2.0, centre_x=250, shoulders=100,
        subject_light=0.95, shirt=(180, 60, 50), logo=(44, 82, 170), skin=(200, 150, 120),
        hair=(45, 30, 25), strands=240, veil=(240, 235, 200), veil_opacity=0.40, veil_side=-1,
        sway=18, sway_period=20, hand_phase=1.2, hand_period=10, seed=23),
    "green-window": dict(
        split="held-out", screen=(72, 190, 58), light=(0.80, 0.35, -0.20), vignette=0.40,
        shadow=0.50, shadow_offset=(-45, 8), spill=0.45, noise=3.0, centre_x=250, shoulders=90,
        subject_light=1.1, shirt=(200, 200, 195), logo=(80, 160, 60), skin=(235, 190, 160),
        hair=(205, 170, 110), strands=300, veil=(200, 150, 220), veil_opacity=0.35,
        veil_side=-1, sway=26, sway_period=18, hand_phase=2.0, hand_period=9, seed=37),
    "blue-hall": dict(
        split="held-out", screen=(40, 95, 200), light=(0.85, 0.05, 0.25), vignette=0.35,
        shadow=0.45, shadow_offset=(50, 4), spill=0.40, noise=3.0, centre_x=220, shoulders=92,
        subject_light=1.05, shirt=(60, 60, 60), logo=(50, 100, 185), skin=(150, 105, 80),
        hair=(210, 200, 185), strands=280, veil=(250, 200, 120), veil_opacity=0.50,
        veil_side=1, sway=20, sway_period=22, hand_phase=0.7, hand_period=11, seed=41),
}

# Where a user would drag over the screen in the first frame (x, y, width, height): backdrop
# only, clear of the subject, its shadow and the vignette's corners.
PICK_BOX = {"green-studio": (40, 30, 60, 40), "blue-studio": (380, 30, 60, 40),
            "green-window": (380, 30, 60, 40), "blue-hall": (40, 30, 60, 40)}

ENCODINGS = {
    # What most cameras and phones hand over.
    "h264": ("mp4", ["-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"]),
    # An intermediate with twice the chroma.
    "prores": ("mov", ["-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"]),
}
TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
        "-color_range", "tv"]


def encode(frames, path, codec):
    h, w = frames.shape[1:3]
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
         "-s", "%dx%d" % (w, h), "-r", str(RATE), "-i", "-",
         "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int"]
        + codec + TAGS + [path], input=frames.tobytes(), check=True)


def decode(path):
    """The clip as full-range RGB, converted by the matrix and range the clip is tagged with."""
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,color_space,color_range", "-of", "json", path],
        capture_output=True, check=True).stdout)["streams"][0]
    matrix = {"bt709": "bt709", "smpte170m": "bt601", "bt470bg": "bt601"}.get(
        probe.get("color_space"), "bt601")
    swing = "pc" if probe.get("color_range") == "pc" else "tv"
    w, h = probe["width"], probe["height"]
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-vf",
         "scale=in_color_matrix=%s:in_range=%s:flags=accurate_rnd+full_chroma_int,format=rgb24"
         % (matrix, swing), "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)


def make(out_dir, name):
    truth_path = os.path.join(out_dir, name + ".truth.npz")
    if not os.path.exists(truth_path):
        clip = render.render(CLIPS[name], FRAMES, WIDTH, HEIGHT)
        for encoding, (extension, codec) in ENCODINGS.items():
            encode(clip["picture"], os.path.join(out_dir, "%s.%s.%s" % (name, encoding, extension)),
                   codec)
        partial = truth_path + ".part.npz"
        np.savez_compressed(partial, **clip)
        os.replace(partial, truth_path)
    for encoding, (extension, _) in ENCODINGS.items():
        frames_path = os.path.join(out_dir, "%s.%s.npy" % (name, encoding))
        if not os.path.exists(frames_path):
            frames = decode(os.path.join(out_dir, "%s.%s.%s" % (name, encoding, extension)))
            np.save(frames_path + ".part.npy", frames)
            os.replace(frames_path + ".part.npy", frames_path)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name in CLIPS:
        make(out_dir, name)
        print("clip %s ready" % name, flush=True)


if __name__ == "__main__":
    main()
