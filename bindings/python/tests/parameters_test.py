"""suggested_parameters: the parameter rule for a page's resolution."""

from __future__ import annotations

import math
import unittest

import support

support.require_module()
import dorvik  # noqa: E402


class SuggestedParametersTest(unittest.TestCase):
    def test_worked_examples(self):
        # A window of about a sixth of an inch, odd; sensitivity -0.2; no bounds.
        for dpi, region_size in [(300, 51), (600, 101), (150, 25), (72, 13), (200, 33), (1, 1)]:
            with self.subTest(dpi=dpi):
                self.assertEqual(dorvik.suggested_parameters(dpi), (region_size, -0.2, 0, 255))

    def test_resolutions_that_are_no_resolution(self):
        for dpi in (0, -300, math.nan, math.inf):
            with self.subTest(dpi=dpi):
                with self.assertRaises(ValueError):
                    dorvik.suggested_parameters(dpi)


if __name__ == "__main__":
    unittest.main()
