# A second, independent maker of pages with known text, for checking a choice
# of parameters on pages it was not made on: other fonts (URW's base 35), other
# words, another page size, rendered at twice the page's resolution and
# reduced with a Lanczos filter, printed in colour on coloured paper and made
# grey as a colour scan would be (PIL's convert("L")), and worn by other
# models: dark and coloured paper, faint ink, print from the back of the leaf
# showing through, optical blur, grain, speckle, a photographed page on a
# dark table. Each page also gets its ground truth: where the ink was before
# any wear, at the page's resolution (black is ink).
import math
import random
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT_DIRECTORY = "/usr/share/fonts/opentype/urw-base35"
FONTS = {
    "schoolbook": "C059-Roman.otf",
    "schoolbook-bold": "C059-Bold.otf",
    "palatino": "P052-Roman.otf",
    "palatino-bold": "P052-Bold.otf",
    "bookman": "URWBookman-Light.otf",
    "times": "NimbusRoman-Regular.otf",
    "times-bold": "NimbusRoman-Bold.otf",
    "narrow": "NimbusSansNarrow-Regular.otf",
    "sans": "NimbusSans-Regular.otf",
    "sans-bold": "NimbusSans-Bold.otf",
}

WORDS = """
account action advice afternoon agency airport alarm angle ankle apron arch argument army arrow
artist autumn avenue baker balloon band bank barrel bean beard bell bench berry bicycle bird
blade blossom boat bone book boot bottle bowl box brain brass breakfast brick broom brush bucket
bulb cable cake canal canvas card carriage cart chain chalk cherry chimney church cinema clock
coast coat collar comb copy cork cousin crane crowd crown cupboard curtain cushion dance desert
diamond dinner dish dock donkey door drawer dress drum dust eagle edge elbow engine envelope
fabric fence ferry fever film flag flame floor fog folder fork fountain frame fruit furnace
garage gate ghost giant glove goat grain grape grass guard guest hair hall harvest hat hill hook
horn hotel house ink iron jelly jewel joke kettle key king kite knee knot lake lamp lawn leaf
lemon lesson lid lion lock loaf magnet map marble mask meal milk mill monkey moon motor mouse
mouth nail neck nest net noise nurse oak oar oil onion oven owl page pail paint palace pan
parcel park pearl pen pencil piano pie pig pin pipe plate plough pump queen rail rain rat ribbon
rice ring road robin roof room root rope rose sail salt sand scarf screw seed sheep shelf ship
shirt shoe shop sink skirt sky smoke snake snow soap sock spade sponge spoon stamp star steam
stick stocking straw string sugar sun swing tail tent thread thumb tiger toe tooth towel tower
town toy train tray tree truck tune umbrella vase vessel wall wax wheat whip whistle wing wire
wool worm yard zebra quickly slowly gladly often seldom never always early late under over
""".split()

BACKGROUND = (255, 255, 255)


def Font(name, points, dpi):
    try:
        return ImageFont.truetype(f"{FONT_DIRECTORY}/{FONTS[name]}", max(4, round(points * dpi / 72)))
    except OSError:
        raise SystemExit(f"font {FONTS[name]} not found (Debian: fonts-urw-base35)")


def Text(rng, count):
    """`count` words as sentences; some start with a capital, some end with a comma."""
    words = []
    while len(words) < count:
        length = min(rng.randint(3, 14), count - len(words))
        sentence = [rng.choice(WORDS) for _ in range(length)]
        sentence[0] = sentence[0].title()
        if length > 5 and rng.random() < 0.5:
            sentence[rng.randrange(1, length - 1)] += ","
        sentence[-1] += rng.choice([".", ".", ".", ";", "!"])
        words.extend(sentence)
    return words


def BoxBlur(field, radius, axis):
    """The mean of the 2 radius + 1 values around each, edges repeated."""
    if radius <= 0:
        return field
    padded = np.pad(field, [(radius + 1, radius) if a == axis else (0, 0) for a in range(2)], mode="edge")
    sums = np.cumsum(padded, axis=axis, dtype=np.float64)
    width = 2 * radius + 1
    upper = np.take(sums, range(width, sums.shape[axis]), axis=axis)
    lower = np.take(sums, range(0, sums.shape[axis] - width), axis=axis)
    return ((upper - lower) / width).astype(np.float32)


def Blur(field, sigma):
    """Three box blurs each way, close to a Gaussian of deviation sigma."""
    if sigma <= 0.3:
        return field
    radius = max(1, round((math.sqrt(4 * sigma * sigma + 1) - 1) / 2))
    for _ in range(3):
        field = BoxBlur(BoxBlur(field, radius, 0), radius, 1)
    return field


def Field(np_rng, shape, cells):
    """A smooth random field in 0..1 with about `cells` bumps across."""
    coarse = np_rng.random((cells + 1, cells + 1)).astype(np.float32)
    field = np.asarray(Image.fromarray(coarse, "F").resize((shape[1], shape[0]), Image.BICUBIC))
    return np.clip((field - field.min()) / max(1e-6, float(np.ptp(field))), 0, 1)


def Typeset(rng, kind, width, height, dpi):
    """Ink coverage at `dpi` (1 where ink is) and the words drawn, in order."""
    canvas = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(canvas)
    margin = round(0.55 * dpi)
    columns = kind.get("columns", 1)
    gap = round(0.25 * dpi)
    column_width = (width - 2 * margin - (columns - 1) * gap) // columns
    heading = Font(kind.get("heading", "times-bold"), kind["points"] * 1.5, dpi)
    body = Font(kind["font"], kind["points"], dpi)
    words = []
    y = margin
    title = Text(rng, 4)
    draw.text((margin, y), " ".join(title), font=heading, fill=255)
    words += title
    y += round(kind["points"] * 2.6 * dpi / 72)
    pitch = round(kind["points"] * kind.get("leading", 1.25) * dpi / 72)
    space = draw.textlength(" ", font=body)
    for column in range(columns):
        left = margin + column * (column_width + gap)
        line_y = y
        line, x = [], 0.0
        pending = Text(rng, 4000)
        while line_y + pitch <= height - margin and pending:
            word = pending[0]
            length = draw.textlength(word, font=body)
            if line and x + length > column_width:
                draw.text((left, line_y), " ".join(line), font=body, fill=255)
                words += line
                line, x = [], 0.0
                line_y += pitch
                if rng.random() < 0.12:  # a paragraph ends
                    line_y += pitch // 2
                continue
            line.append(word)
            x += length + space
            pending.pop(0)
    return np.asarray(canvas, dtype=np.float32) / 255, words


def Render(kind, dpi, path, truth_path=None, seed=0):
    """Makes the page `kind` at `dpi` into `path`, its ground truth into
    `truth_path`; returns the words on it."""
    rng = random.Random(f"worn/{kind['name']}/{seed}")
    np_rng = np.random.default_rng(zlib.crc32(f"worn/{kind['name']}".encode()) + 7919 * seed)
    width, height = round(5.5 * dpi), round(8.5 * dpi)
    fine, words = Typeset(rng, kind, 2 * width, 2 * height, 2 * dpi)
    coverage = np.asarray(Image.fromarray(fine, "F").resize((width, height), Image.LANCZOS))
    coverage = np.clip(coverage, 0, 1)
    truth = coverage >= 0.5
    scale = dpi / 300
    coverage = np.clip(Blur(coverage, kind.get("blur", 0.6) * scale), 0, 1)
    # Paper: its colour, with a mottled texture.
    paper = np.array(kind.get("paper", (238, 236, 230)), dtype=np.float32)
    texture = 1 - kind.get("mottle", 0.03) * Field(np_rng, (height, width), 20)
    reflect = paper[None, None, :] * texture[:, :, None]
    if kind.get("foxing"):
        spots = np.ones((height, width), np.float32)
        for _ in range(kind["foxing"]):
            cx, cy, r = np_rng.uniform(0, width), np_rng.uniform(0, height), np_rng.uniform(0.01, 0.05) * width
            yy, xx = np.ogrid[0:height, 0:width]
            spots *= 1 - 0.25 * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * r * r))
        reflect *= np.stack([spots, spots ** 1.3, spots ** 2], axis=2)
    if kind.get("bleed"):
        back, _ = Typeset(random.Random(f"back/{kind['name']}/{seed}"), kind, width, height, dpi)
        back = Blur(back[:, ::-1].copy(), 1.5 * scale)
        reflect *= (1 - kind["bleed"] * back)[:, :, None]
    ink = np.array(kind.get("ink", (25, 22, 20)), dtype=np.float32)
    strength = kind.get("strength", 1.0)
    if kind.get("fading"):
        strength = strength * (1 - kind["fading"] * Field(np_rng, (height, width), 4))
    cover = (coverage * strength)[:, :, None]
    colour = reflect * (1 - cover) + ink[None, None, :] * cover
    light = np.ones((height, width), np.float32)
    if kind.get("vignette"):
        yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
        r2 = ((xx - width / 2) / width) ** 2 + ((yy - height / 2) / height) ** 2
        light *= 1 - kind["vignette"] * r2 / 0.5
    colour *= light[:, :, None]
    if kind.get("photo"):
        # The page lies a little turned on a dark table, with room around it.
        angle = kind["photo"]
        border = round(0.5 * dpi)
        table = np.array((30, 26, 24), np.float32) * (0.7 + 0.6 * Field(np_rng, (height + 2 * border, width + 2 * border), 3))[:, :, None]
        pieces = []
        for channel in range(3):
            layer = Image.fromarray(colour[:, :, channel], "F").rotate(angle, Image.BILINEAR, expand=False, fillcolor=-1)
            pieces.append(np.asarray(layer))
        page = np.stack(pieces, axis=2)
        mask = page[:, :, 0] < 0
        canvas = table.copy()
        inner = canvas[border:border + height, border:border + width]
        inner[~mask] = page[~mask]
        colour = canvas
        truth_image = Image.fromarray(truth.astype(np.uint8) * 255).rotate(angle, Image.NEAREST, expand=False)
        truth = np.zeros(colour.shape[:2], bool)
        truth[border:border + height, border:border + width] = np.asarray(truth_image) > 127
        height, width = colour.shape[:2]
    noise = kind.get("noise", 3.0)
    colour += np_rng.normal(0, noise, colour.shape[:2])[:, :, None]
    if kind.get("grain"):
        grain = Blur(np_rng.normal(0, 1, colour.shape[:2]).astype(np.float32), 1.2 * scale)
        colour += (kind["grain"] * grain / max(1e-6, float(grain.std())))[:, :, None]
    if kind.get("speckle"):
        count = int(kind["speckle"] * width * height / 1e4)
        ys, xs = np_rng.integers(0, height, count), np_rng.integers(0, width, count)
        radius = max(1, round(scale))
        for dy in range(radius):
            for dx in range(radius):
                colour[np.minimum(ys + dy, height - 1), np.minimum(xs + dx, width - 1)] *= 0.35
    rgb = Image.fromarray(np.clip(np.rint(colour), 0, 255).astype(np.uint8), "RGB")
    grey = rgb.convert("L")  # as a colour scan is made grey
    if kind.get("jpeg"):
        grey.save(path, "JPEG", quality=kind["jpeg"], dpi=(dpi, dpi))
    else:
        grey.save(path, "PNG", dpi=(dpi, dpi))
    if truth_path:
        Image.fromarray(np.where(truth, 0, 255).astype(np.uint8)).save(truth_path, dpi=(dpi, dpi))
    return words


def Pages():
    """The second maker's kinds: name, whether it counts as hard, how it is made."""
    return [
        dict(name="cream-paper", hard=False, font="schoolbook", points=11, paper=(236, 224, 190),
             ink=(40, 30, 25), noise=3.0),
        dict(name="two-columns", hard=False, font="times", points=9, columns=2, noise=4.0),
        dict(name="large-type", hard=False, font="palatino", points=15, heading="palatino-bold",
             paper=(230, 232, 235), noise=4.0, blur=0.9),
        dict(name="dark-paper", hard=True, font="bookman", points=10, paper=(150, 128, 95),
             ink=(30, 22, 15), noise=6.0, mottle=0.12, foxing=12),
        dict(name="low-contrast", hard=True, font="sans", points=10, heading="sans-bold",
             strength=0.45, noise=6.0, fading=0.35),
        dict(name="blur-small", hard=True, font="narrow", points=7, blur=1.4, noise=5.0, grain=5.0),
        dict(name="bleed-through", hard=True, font="schoolbook", points=10, paper=(225, 215, 195),
             bleed=0.35, noise=4.0, foxing=6),
        dict(name="photo-table", hard=True, font="times", points=11, photo=1.5, vignette=0.45,
             noise=5.0, jpeg=60),
        dict(name="speckle", hard=True, font="palatino", points=10, speckle=30, grain=8.0, noise=5.0,
             paper=(225, 225, 220), strength=0.8),
    ]


if __name__ == "__main__":
    import sys

    kinds = {kind["name"]: kind for kind in Pages()}
    if len(sys.argv) not in (4, 5) or sys.argv[1] not in kinds:
        raise SystemExit("pages_worn.py NAME DPI OUTPUT [TRUTH]: one page; names: " + " ".join(kinds))
    Render(kinds[sys.argv[1]], int(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else None)
