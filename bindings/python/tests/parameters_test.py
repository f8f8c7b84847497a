"""suggested_parameters: the parameter rule for a page's resolution; and
known_resolution, the command's rule for which resolutions are unknown, on the
table tests/threshold/resolution_test.cc checks the library's side with."""

from __future__ import annotations

import math
import unittest

import support

support.require_module()
import dorvik  # noqa: E402


class SuggestedParametersTest(unittest.TestCase):
    def test_worked_examples(self):
        # An odd window of about 0.43 inch, at least 3; a float dpi is
        # rounded first.
        cases = [(300, 131), (600, 261), (72, 31), (150, 65), (200, 87), (199.9996, 87), (400, 173),
                 (1200, 521), (17, 7), (1, 3)]
        for dpi, region_size in cases:
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.suggested_parameters(dpi), (region_size, -1.4, 0, 170))

    def test_resolutions_that_are_no_resolution(self):
        for dpi in (0, -300, math.nan, math.inf):
            with self.subTest(dpi=dpi):
                with self.assertRaises(ValueError):
                    dorvik.suggested_parameters(dpi)


class KnownResolutionTest(unittest.TestCase):
    def test_seventy_two_and_implausible_resolutions_are_unknown(self):
        cases = [
            (None, None),
            (0, None),
            (72, None),
            (71.99, None),
            (2835 * 0.0254, None),  # 72.009: a PNG with FreeImage's default
            (2834 * 0.0254, None),
            (71.5, None),
            (72.5, (73, 73)),
            (300, (300, 300)),
            ((600, 600), (600, 600)),
            ([1200, 1200], (1200, 1200)),
            ((600, 1200), (600, 1200)),
            ((1200, 300), (1200, 300)),
            ((11811 * 0.0254, 5906 * 0.0254), (300, 150)),
            ((300, 72), None),
            ((0, 300), None),
            ((49.49, 300), None),
            (49.5, (50, 50)),
            (4800.49, (4800, 4800)),
            ((4800.5, 300), None),
            ((-300, 300), None),
            ((math.nan, 300), None),
            ((300, math.nan), None),
            (math.inf, None),
            ((300, -math.inf), None),
            ((1e308, 300), None),
        ]
        for dpi, known in cases:
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.known_resolution(dpi), known)

    def test_errors(self):
        for dpi, error in [((300,), ValueError), ((300, 300, 300), ValueError),
                           (("300", 300), TypeError), ("300", TypeError), (object(), TypeError)]:
            with self.subTest(dpi=dpi):
                with self.assertRaises(error):
                    dorvik.known_resolution(dpi)


if __name__ == "__main__":
    unittest.main()
