"""suggested_parameters: the parameter rule for a page's resolution."""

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


if __name__ == "__main__":
    unittest.main()
