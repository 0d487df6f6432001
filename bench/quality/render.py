"""Clips of a subject before a key screen, drawn with exact fractional alpha.

Every pixel is the mean of SS x SS samples in space and TIME_SAMPLES in time (a half-open
shutter), and its colour, its alpha and its clean foreground come from the same samples, so the
truth is exact for the picture drawn: before the noise, frame = premultiplied spilled foreground
+ (1 - alpha) x backdrop. Shapes are signed distances in pixels; a sample is covered by a ramp one
sample wide, so an edge through a pixel's middle covers it by exactly one half.

The subject is a body layer (shirt with a key-coloured logo, neck, head, hair cap, strands under a
pixel wide, a translucent veil) drawn once on a padded canvas and moved by whole samples, and a
hand that swings fast (motion blur). The screen is lit unevenly, darkens to the corners and holds
the subject's soft shadow; the subject takes green or blue spill near its edges; sensor noise
comes last. Colours are in the 8-bit coded values, as a camera writes them.
"""
import numpy as np
from scipy import ndimage

SS = 4  # samples a side per pixel
TIME_SAMPLES = 10  # samples over the open shutter
SHUTTER = 0.5  # open for half the frame time
PAD = 48  # pixels of canvas around the frame, room for the body's movement


def coverage(signed_distance, step=1.0 / SS):
    """The part of a sample inside a shape, from its signed distance in pixels (inside < 0)."""
    return np.clip(0.5 - signed_distance / step, 0.0, 1.0)


def sample_grid(x0, y0, width, height):
    """Sample centres (pixels) of the pixel box [x0, x0 + width) x [y0, y0 + height)."""
    xs = x0 + (np.arange(width * SS) + 0.5) / SS
    ys = y0 + (np.arange(height * SS) + 0.5) / SS
    return np.meshgrid(xs, ys)


def ellipse_distance(x, y, cx, cy, rx, ry):
    """An ellipse's signed distance in pixels, to first order: exact enough near its outline,
    which is all that coverage needs."""
    u, v = (x - cx) / rx, (y - cy) / ry
    r = np.sqrt(u * u + v * v)
    return (r - 1.0) * r / (np.sqrt((u / rx) ** 2 + (v / ry) ** 2) + 1e-12)


def segment_distance(x, y, ax, ay, bx, by):
    """Distance of each point to the segment from (ax, ay) to (bx, by)."""
    dx, dy = bx - ax, by - ay
    t = np.clip(((x - ax) * dx + (y - ay) * dy) / max(dx * dx + dy * dy, 1e-12), 0.0, 1.0)
    return np.hypot(x - ax - t * dx, y - ay - t * dy)


def over(layer, alpha, colour, logo=None):
    """Puts a shape of per-sample `alpha` and straight `colour` over the layer, in place."""
    a = alpha[..., None]
    keep = 1.0 - a
    layer["colour"] *= keep
    layer["colour"] += a * colour
    layer["logo"] *= keep[..., 0]
    if logo is not None:
        layer["logo"] += alpha * logo
    layer["alpha"] *= keep[..., 0]
    layer["alpha"] += alpha


def body_layer(scene, width, height):
    """The body drawn once over the padded canvas: alpha, clean premultiplied colour, logo."""
    x, y = sample_grid(-PAD, -PAD, width + 2 * PAD, height + 2 * PAD)
    shape = x.shape
    layer = {"alpha": np.zeros(shape), "colour": np.zeros(shape + (3,)), "logo": np.zeros(shape)}
    s = scene
    cx = s["centre_x"]
    light = s["subject_light"]

    def paint(d, colour, opacity=1.0, logo=None):
        over(layer, coverage(d) * opacity, np.asarray(colour, float) * light, logo=logo)

    top = height - s["shoulders"]
    # The shirt, with a stripe pattern so that the keyers see texture.
    shirt = ellipse_distance(x, y, cx, top + 150, 120, 150)
    stripes = 1.0 + 0.08 * np.sin(x * 0.9)
    over(layer, coverage(shirt), np.asarray(s["shirt"], float) * light * stripes[..., None])
    # The key-coloured logo on the shirt: it must stay.
    lx, ly = cx - 45, top + 45
    logo = np.minimum(ellipse_distance(x, y, lx, ly, 16, 16),
                      np.maximum(np.abs(x - lx - 22) - 16, np.abs(y - ly) - 6))
    paint(np.maximum(logo, shirt), s["logo"], logo=1.0)
    head_y = top - 62
    paint(np.maximum(np.abs(x - cx) - 17, np.abs(y - top + 15) - 28), s["skin"])
    paint(ellipse_distance(x, y, cx, head_y, 36, 46), s["skin"])
    paint(np.maximum(ellipse_distance(x, y, cx, head_y - 10, 41, 40), y - head_y + 6), s["hair"])

    rng = np.random.default_rng(s["seed"])
    hair = np.asarray(s["hair"], float) * light
    for _ in range(s["strands"]):
        # A strand leaves the cap's outline and curls outwards; its width is under a pixel.
        angle = rng.uniform(-np.pi * 1.05, np.pi * 0.05)
        px = cx + 41 * np.cos(angle) * rng.uniform(0.8, 1.0)
        py = head_y - 10 + 40 * np.sin(angle) * rng.uniform(0.8, 1.0)
        heading = angle + rng.normal(0, 0.35)
        bend = rng.normal(0, 0.08)
        length = rng.uniform(10, 40)
        half_width = rng.uniform(0.12, 0.45)
        steps = 6
        for _ in range(steps):
            qx = px + np.cos(heading) * length / steps
            qy = py + np.sin(heading) * length / steps + 0.6  # a little weight
            x0 = int((min(px, qx) - 2 + PAD) * SS)
            x1 = int((max(px, qx) + 2 + PAD) * SS) + 1
            y0 = int((min(py, qy) - 2 + PAD) * SS)
            y1 = int((max(py, qy) + 2 + PAD) * SS) + 1
            box = (slice(max(y0, 0), y1), slice(max(x0, 0), x1))
            d = segment_distance(x[box], y[box], px, py, qx, qy) - half_width
            strand_a = coverage(d)
            keep = 1.0 - strand_a
            layer["colour"][box] = (layer["colour"][box] * keep[..., None]
                                    + strand_a[..., None] * hair)
            layer["alpha"][box] = layer["alpha"][box] * keep + strand_a
            layer["logo"][box] *= keep
            px, py, heading = qx, qy, heading + bend
    # The veil hangs from one shoulder over the screen, its folds more and less opaque.
    vx = cx + s["veil_side"] * 120
    veil = ellipse_distance(x, y, vx, top + 40, 55, 80)
    folds = s["veil_opacity"] * (0.75 + 0.25 * np.sin(x * 0.7))
    paint(veil, s["veil"], opacity=folds)
    return layer


def spilled(layer, screen, strength):
    """The layer's colour with screen light spilled on it near its outline: strongest at the
    edge, gone some pixels in."""
    inside = ndimage.distance_transform_edt(layer["alpha"] >= 0.5) / SS
    weight = strength * np.exp(-inside / 2.5)
    tint = np.asarray(screen, float) - np.mean(screen)
    # Premultiplied: the tint adds in proportion to the alpha.
    return layer["colour"] + (weight * layer["alpha"])[..., None] * tint


def hand(scene, t, width, height):
    """The swinging hand at time t (frames): its per-sample alpha and the sample rows and columns
    of the box that holds it."""
    s = scene
    angle = s["hand_phase"] + 2 * np.pi * t / s["hand_period"]
    hx = s["centre_x"] - s["veil_side"] * (130 + 40 * np.cos(angle))
    hy = height - s["shoulders"] - 20 + 60 * np.sin(angle)
    x0 = int(np.clip(np.floor(hx - 16), 0, width))
    x1 = int(np.clip(np.ceil(hx + 16), 0, width))
    y0 = int(np.clip(np.floor(hy - 20), 0, height))
    y1 = int(np.clip(np.ceil(hy + 20), 0, height))
    x, y = sample_grid(x0, y0, x1 - x0, y1 - y0)
    box = (slice(y0 * SS, y1 * SS), slice(x0 * SS, x1 * SS))
    return coverage(ellipse_distance(x, y, hx, hy, 14, 18)), box


def body_offset(scene, t):
    """Where the body is at time t (frames), in whole samples."""
    phase = 2 * np.pi * t / scene["sway_period"]
    dx = scene["sway"] * np.sin(phase)
    dy = 3.0 * np.sin(2 * phase)
    return int(round(dx * SS)), int(round(dy * SS))


def downsample(a):
    """Pixel means of SS x SS samples (leading axes: rows and columns of samples)."""
    h, w = a.shape[0] // SS, a.shape[1] // SS
    return a.astype(np.float64).reshape((h, SS, w, SS) + a.shape[2:]).mean(axis=(1, 3))


def backdrop(scene, width, height):
    """The screen as lit, before the shadow: uneven light and vignette."""
    x, y = np.meshgrid((np.arange(width) + 0.5) / width, (np.arange(height) + 0.5) / height)
    s = scene
    light = s["light"][0] + s["light"][1] * x + s["light"][2] * y
    r2 = (x - 0.5) ** 2 + ((y - 0.5) * height / width) ** 2
    vignette = 1.0 - s["vignette"] * r2 / 0.3
    return np.asarray(s["screen"], float) * (light * vignette)[..., None]


def render(scene, frames, width, height):
    """Draws the clip. Returns a dict of arrays over frames: `picture` (uint8 RGB as the camera
    writes it, noise included), `alpha` (float32 truth), `foreground` (float32 straight clean
    colour), `grey_composite` (float32 clean foreground over grey 128), `logo` (bool: pixels wholly
    inside the key-coloured logo)."""
    layer = body_layer(scene, width, height)
    spill = spilled(layer, scene["screen"], scene["spill"])
    screen = backdrop(scene, width, height)
    rng = np.random.default_rng(scene["seed"] + 1)
    skin = np.asarray(scene["skin"], float) * scene["subject_light"]
    out = {k: [] for k in ("picture", "alpha", "foreground", "grey_composite", "logo")}
    layer = {k: v.astype(np.float32) for k, v in layer.items()}
    spill = spill.astype(np.float32)
    for f in range(frames):
        acc_a = np.zeros((height * SS, width * SS), np.float32)
        acc_c = np.zeros((height * SS, width * SS, 3), np.float32)
        acc_s = np.zeros_like(acc_c)
        acc_l = np.zeros_like(acc_a)
        for k in range(TIME_SAMPLES):
            t = f + SHUTTER * (k + 0.5) / TIME_SAMPLES
            dx, dy = body_offset(scene, t)
            rows = slice(PAD * SS - dy, PAD * SS - dy + height * SS)
            cols = slice(PAD * SS - dx, PAD * SS - dx + width * SS)
            a, c, s, l = (layer["alpha"][rows, cols], layer["colour"][rows, cols],
                          spill[rows, cols], layer["logo"][rows, cols])
            acc_a += a
            acc_c += c
            acc_s += s
            acc_l += l
            # The hand goes over the body: only its box differs from the body alone.
            h, box = hand(scene, t, width, height)
            acc_a[box] += h * (1.0 - a[box])
            acc_c[box] += h[..., None] * (skin - c[box])
            acc_s[box] += h[..., None] * (skin - s[box])
            acc_l[box] -= h * l[box]
        alpha = downsample(acc_a / TIME_SAMPLES)
        clean = downsample(acc_c / TIME_SAMPLES)
        dirty = downsample(acc_s / TIME_SAMPLES)
        logo = downsample(acc_l / TIME_SAMPLES)
        # The soft shadow the subject casts on the screen; the screen stays backdrop (alpha 0).
        sx, sy = scene["shadow_offset"]
        shadow = ndimage.gaussian_filter(ndimage.shift(alpha, (sy, sx), order=1), 9.0)
        lit = screen * (1.0 - scene["shadow"] * shadow)[..., None]
        picture = dirty + (1.0 - alpha)[..., None] * lit
        noise = rng.normal(0.0, scene["noise"], picture.shape)
        picture = np.clip(np.rint(picture + noise), 0, 255).astype(np.uint8)
        foreground = np.where(alpha[..., None] > 1e-6,
                              clean / np.maximum(alpha, 1e-6)[..., None], 0)
        out["picture"].append(picture)
        out["alpha"].append(alpha.astype(np.float32))
        out["foreground"].append(np.clip(foreground, 0, 255).astype(np.float32))
        out["grey_composite"].append((clean + (1.0 - alpha)[..., None] * 128.0).astype(np.float32))
        out["logo"].append((logo >= 0.95) & (alpha >= 0.999))
    return {k: np.stack(v) for k, v in out.items()}
