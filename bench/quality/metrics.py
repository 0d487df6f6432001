"""Matte error measures, written from their papers' definitions.

Alphas are floats in 0..1, one frame H x W or a clip N x H x W; every sum runs over the whole
frame (the clips have no trimap: the backdrop counts as much as the edges).
- SAD and MSE as alphamatting.com reports them (Rhemann et al., "A perceptually motivated online
  benchmark for image matting", CVPR 2009).
- Gradient error: the squared difference of the alphas' gradient magnitudes, the gradients taken
  by first-order Gaussian derivative filters with sigma 1.4.
- Connectivity error: for each pixel the threshold level l at which it stops being 4-connected to
  the largest region where both alphas are at least that level (levels in steps of 0.1); a
  pixel's degree of connectivity is 1 - d [d >= 0.15] with d = alpha - l; the error is the sum of
  the absolute differences of the two degrees.
- dtSSD (Erofeev et al., "Perceptually motivated benchmark for video matting", BMVC 2015): the
  mean over frame pairs of the root mean square, over the frame's pixels, of the difference of
  the alphas' changes from one frame to the next.
"""
import numpy as np
from scipy import ndimage

GRADIENT_SIGMA = 1.4
CONNECTIVITY_STEP = 0.1
CONNECTED_ENOUGH = 0.15


def sad(alpha, truth):
    return float(np.abs(alpha - truth).sum())


def mse(alpha, truth):
    return float(np.mean((alpha - truth) ** 2))


def _gradient_magnitude(alpha):
    dx = ndimage.gaussian_filter(alpha, GRADIENT_SIGMA, order=(0, 1))
    dy = ndimage.gaussian_filter(alpha, GRADIENT_SIGMA, order=(1, 0))
    return np.hypot(dx, dy)


def gradient_error(alpha, truth):
    """One frame."""
    a, t = np.asarray(alpha, float), np.asarray(truth, float)
    return float(((_gradient_magnitude(a) - _gradient_magnitude(t)) ** 2).sum())


def connectivity_error(alpha, truth):
    """One frame."""
    levels = np.arange(0.0, 1.0 + CONNECTIVITY_STEP / 2, CONNECTIVITY_STEP)
    level = np.full(alpha.shape, -1.0)
    cross = ndimage.generate_binary_structure(2, 1)
    for previous, threshold in zip(levels[:-1], levels[1:]):
        both = (alpha >= threshold - 1e-9) & (truth >= threshold - 1e-9)
        labels, count = ndimage.label(both, structure=cross)
        if count:
            sizes = np.bincount(labels.ravel())
            sizes[0] = 0
            largest = labels == np.argmax(sizes)
        else:
            largest = np.zeros(alpha.shape, bool)
        # A pixel that drops out here was last connected at the level before.
        dropped = (level < 0) & ~largest
        level[dropped] = previous
    level[level < 0] = 1.0

    def degree(a):
        d = a - level
        return 1.0 - d * (d >= CONNECTED_ENOUGH)

    return float(np.abs(degree(alpha) - degree(truth)).sum())


def dtssd(alphas, truths):
    """A clip (N x H x W, N >= 2)."""
    change = np.diff(alphas, axis=0) - np.diff(truths, axis=0)
    return float(np.sqrt((change ** 2).mean(axis=(1, 2))).mean())
