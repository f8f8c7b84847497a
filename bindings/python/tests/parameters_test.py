"""suggested_parameters: the parameter rule for a page's resolution."""

from __future__ import annotations

import math
import unittest

import support

support.require_module()
import dorvik  # noqa: E402


class SuggestedParametersTest(unittest.TestCase):
    def test_worked_examples(self):
        # An odd window of about a third of an inch, at least 3; a float dpi
        # is rounded first.
        cases = [(300, 101), (600, 201), (150, 51), (72, 25), (200, 67), (199.9996, 67), (204, 69),
                 (209, 69), (17, 5), (1, 3)]
        for dpi, region_size in cases:
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.suggested_parameters(dpi), (region_size, -1.4, 0, 170))

    def test_resolutions_that_are_no_resolution(self):
        for dpi in (0, -300, math.nan, math.inf):
            with self.subTest(dpi=dpi):
                with self.assertRaises(ValueError):
                    dorvik.suggested_parameters(dpi)


if __name__ == "__main__":
    unittest.main()
