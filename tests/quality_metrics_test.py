#!/usr/bin/python3
"""The quality benchmark's matte measures on tiny mattes worked out by hand, and its renderer's
coverage of a pixel an edge halves.

Usage: quality_metrics_test.py BENCH_QUALITY_DIR
"""
import sys
import unittest

import numpy as np

sys.path.insert(0, sys.argv.pop(1))
import metrics  # noqa: E402
import render  # noqa: E402


class Measures(unittest.TestCase):
    def test_a_perfect_matte_scores_zero_everywhere(self):
        rng = np.random.default_rng(5)
        truth = rng.random((3, 9, 11))
        for name, value in [("sad", metrics.sad(truth, truth)), ("mse", metrics.mse(truth, truth)),
                            ("gradient", metrics.gradient_error(truth[0], truth[0])),
                            ("connectivity", metrics.connectivity_error(truth[0], truth[0])),
                            ("dtssd", metrics.dtssd(truth, truth))]:
            self.assertEqual(value, 0.0, name)

    def test_one_pixel_half_wrong(self):
        truth = np.zeros((5, 5))
        alpha = truth.copy()
        alpha[2, 2] = 0.5
        self.assertAlmostEqual(metrics.sad(alpha, truth), 0.5)
        self.assertAlmostEqual(metrics.mse(alpha, truth), 0.25 / 25)
        # Nothing is connected at any level: every pixel's level is 0, so the wrong pixel's
        # degree is 1 - 0.5 against the truth's 1.
        self.assertAlmostEqual(metrics.connectivity_error(alpha, truth), 0.5)
        self.assertGreater(metrics.gradient_error(alpha, truth), 0.0)

    def test_a_dip_inside_the_foreground_is_weighed_by_where_it_disconnects(self):
        truth = np.ones((5, 5))
        alpha = truth.copy()
        alpha[2, 2] = 0.5
        # The pixel leaves the connected foreground after level 0.5: its alpha's degree is 1
        # (d = 0), the truth's 1 - 0.5; the rest stays connected to the end and agrees.
        self.assertAlmostEqual(metrics.connectivity_error(alpha, truth), 0.5)

    def test_an_even_offset_has_no_gradient_error(self):
        truth = np.zeros((9, 9))
        truth[:, 4:] = 1.0
        self.assertAlmostEqual(metrics.gradient_error(truth * 0.8 + 0.1, truth * 0.8), 0.0)

    def test_dtssd_counts_flicker_not_a_steady_error(self):
        truth = np.zeros((3, 4, 4))
        steady = truth + 0.25
        self.assertAlmostEqual(metrics.dtssd(steady, truth), 0.0)
        flicker = truth.copy()
        flicker[1, 1, 2] = 0.5  # up by 0.5, then down: each pair's root of 0.25 / 16 pixels
        self.assertAlmostEqual(metrics.dtssd(flicker, truth), 0.125)


class Renderer(unittest.TestCase):
    def test_an_edge_through_a_pixels_middle_covers_half_of_it(self):
        x, y = render.sample_grid(0, 0, 20, 3)
        alpha = render.downsample(render.coverage(x - 10.5))  # inside left of x = 10.5
        np.testing.assert_allclose(alpha[:, 10], 0.5)
        np.testing.assert_allclose(alpha[:, :10], 1.0)
        np.testing.assert_allclose(alpha[:, 11:], 0.0)

    def test_a_disc_covers_its_area(self):
        x, y = render.sample_grid(0, 0, 64, 64)
        disc = render.ellipse_distance(x, y, 32.3, 31.7, 20, 20)
        alpha = render.downsample(render.coverage(disc))
        self.assertAlmostEqual(alpha.sum() / (np.pi * 400), 1.0, delta=0.002)
        self.assertTrue(0.0 < alpha[32, 12] < 1.0)  # the left edge falls inside pixel 12


if __name__ == "__main__":
    unittest.main()
