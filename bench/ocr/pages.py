# Synthetic scanned pages with known text: each page is laid out in points,
# rendered at 600 dpi, worn (lighting, binding shadow, stains, faded ink,
# blur), reduced to the resolution asked for by averaging, given paper noise
# there and saved as an 8-bit grey PNG (or JPEG) with its resolution.
import random
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIRECTORIES = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation"]
FONTS = {
    "dejavu-sans": "DejaVuSans.ttf",
    "dejavu-sans-bold": "DejaVuSans-Bold.ttf",
    "dejavu-serif": "DejaVuSerif.ttf",
    "liberation-serif": "LiberationSerif-Regular.ttf",
    "liberation-serif-bold": "LiberationSerif-Bold.ttf",
    "liberation-sans": "LiberationSans-Regular.ttf",
    "liberation-sans-bold": "LiberationSans-Bold.ttf",
}

WORDS = """
about above across after again against almost along already also although always among amount
animal answer appear apple area around arrive back balance basket beach became because become
before began begin behind being below beside better between beyond black blanket board border
bottle bottom branch bread bridge bright bring broken brother brought budget build burning
business butter button cabinet camera candle capital captain carbon career carpet carried
castle cattle centre century certain chance change chapter charge cheese chicken children choice
circle clever climate closed clothes cloud coffee collect colour common company contain copper
corner cotton country couple course cover credit crystal culture current danger daughter decide
degree depend design detail develop differ dinner direct distance doctor double dragon dream
driven during early earth easily eastern eight either empty energy engine enough entire equal
escape evening every exact except expect explain factory family famous farmer father feather
field figure finger finish flower follow forest forget formal forward fourth friend frozen
further garden gather gentle glass golden govern ground growth guitar half hammer handle happen
harbour health heart heavy height history holiday honest horse hospital hundred hunger hunter
idea important inside island jacket journey judge kettle kitchen knife ladder language large
later leader learn leather letter level library light listen little local lonely machine
market master matter meadow measure member method middle minute mirror modern moment money
morning mother mountain music narrow nation nature needle never night noble north notice number
object ocean office often orange order other paper parent people pepper period person picture
pillow planet plastic pocket poetry police possible potato power present pretty prince problem
public purple question quiet rabbit rather reason record region remain repair report result
return river rocket rubber saddle safety sailor salad sample school season second secret seldom
settle shadow shelter silver simple single sister sleep slowly small smooth soldier something
sound south speak special spring square stable station steady stone storm story straight strange
stream street strong student subject sudden summer supply surface sweet system table talent
teacher temple tender theory thick thought thousand through ticket timber tomorrow total towards
travel treasure triangle trouble turkey twenty under until upper valley value village violin
visit voice wagon water weather wheel window winter without wonder wooden world worth writer
yellow young
""".split()


def LoadFont(name, points, dpi):
    for directory in FONT_DIRECTORIES:
        try:
            return ImageFont.truetype(f"{directory}/{FONTS[name]}", round(points * dpi / 72))
        except OSError:
            pass
    raise SystemExit(f"font {FONTS[name]} not found (install fonts-dejavu and fonts-liberation)")


def Sentences(rng, count):
    """`count` words as sentences of 4 to 12 words, capitalised and stopped."""
    words = []
    while len(words) < count:
        length = min(rng.randint(4, 12), count - len(words))
        sentence = [rng.choice(WORDS) for _ in range(length)]
        sentence[0] = sentence[0].capitalize()
        if length > 6 and rng.random() < 0.4:
            sentence[length // 2] += ","
        sentence[-1] += "."
        words.extend(sentence)
    return words


class Layout:
    """Draws lines of words at 600 dpi and keeps the words drawn, in points."""

    def __init__(self, width_points, height_points, margin_points):
        self.dpi = 600
        self.scale = self.dpi / 72
        self.width = round(width_points * self.scale)
        self.height = round(height_points * self.scale)
        self.margin = round(margin_points * self.scale)
        # Ink coverage 0..1, and how dark the ink is at each pixel.
        self.coverage = Image.new("L", (self.width, self.height), 0)
        self.draw = ImageDraw.Draw(self.coverage)
        self.y = self.margin
        self.words = []
        self.line_strengths = []

    def Paragraph(self, words, font_name, points, strength=1.0, left=None, right=None):
        font = LoadFont(font_name, points, self.dpi)
        left = self.margin if left is None else left
        right = self.width - self.margin if right is None else right
        line_height = round(points * 1.3 * self.scale)
        space = self.draw.textlength(" ", font=font)
        line, x = [], left
        for word in words + [None]:
            width = self.draw.textlength(word, font=font) if word else 0
            if word is None or (line and x + width > right):
                if self.y + line_height > self.height - self.margin:
                    return False
                self.draw.text((left, self.y), " ".join(line), font=font, fill=255)
                self.line_strengths.append((self.y, self.y + line_height, strength))
                self.words.extend(line)
                self.y += line_height
                line, x = [], left
            if word:
                line.append(word)
                x += width + space
        self.y += line_height // 2
        return True

    def Table(self, rng, rows, columns, font_name, points):
        font = LoadFont(font_name, points, self.dpi)
        cell_height = round(points * 2.0 * self.scale)
        cell_width = (self.width - 2 * self.margin) // columns
        rule = max(1, round(0.8 * self.scale))
        for row in range(rows + 1):
            y = self.y + row * cell_height
            self.draw.rectangle([self.margin, y, self.width - self.margin, y + rule], fill=255)
        for column in range(columns + 1):
            x = self.margin + column * cell_width
            self.draw.rectangle([x, self.y, x + rule, self.y + rows * cell_height], fill=255)
        for row in range(rows):
            for column in range(columns):
                word = rng.choice(WORDS)
                if row == 0:
                    word = word.capitalize()
                x = self.margin + column * cell_width + round(4 * self.scale)
                y = self.y + row * cell_height + round(points * 0.45 * self.scale)
                self.draw.text((x, y), word, font=font, fill=255)
                self.words.append(word)
        self.y += rows * cell_height + round(points * self.scale)

    def Photo(self, rng, height_points):
        """A block of smooth shapes and texture standing in for a photograph;
        returns its box so that the page can paint it in."""
        box = (self.margin, self.y, self.width - self.margin, self.y + round(height_points * self.scale))
        self.y = box[3] + round(12 * self.scale)
        return box


def Smooth(rng, shape, cells):
    """A smooth random field 0..1: coarse noise enlarged with bicubic filtering."""
    coarse = rng.random((cells, cells)).astype(np.float32)
    image = Image.fromarray(coarse, mode="F").resize((shape[1], shape[0]), Image.BICUBIC)
    field = np.asarray(image, dtype=np.float32)
    return (field - field.min()) / max(1e-6, float(field.max() - field.min()))


def Render(page, dpi, path, seed=0, truth_path=None):
    """Makes `page` (a dict from Pages()) at `dpi` into `path`; returns the words on it.
    Another `seed` gives other text, stains and noise on the same kind of page.
    `truth_path` receives where the ink is before any wear, at `dpi`: the
    share of each pixel that the type covers, at least a half (black)."""
    rng = random.Random(page["name"] if seed == 0 else f"{page['name']}/{seed}")
    layout = Layout(page.get("width", 419.5), page.get("height", 595.3), 42)
    layout.Paragraph(Sentences(rng, 6), page.get("heading_font", "liberation-serif-bold"), 16)
    photo_box = None
    if page.get("table"):
        layout.Paragraph(Sentences(rng, 40), page["font"], page["points"])
        layout.Table(rng, 5, 4, page["font"], page["points"])
    if page.get("photo"):
        photo_box = layout.Photo(rng, 120)
    faded = page.get("faded_lines", 0.0)
    while True:
        strength = page.get("ink", 1.0)
        if faded and rng.random() < 0.5:
            strength = faded
        if not layout.Paragraph(Sentences(rng, rng.randint(30, 70)), page["font"], page["points"], strength):
            break
    # The layout may end mid-paragraph; only the words drawn count.
    height, width = layout.height, layout.width
    np_rng = np.random.default_rng(zlib.crc32(page["name"].encode()) + seed)
    if truth_path:
        truth = layout.coverage
        if dpi != 600:
            truth = truth.resize((round(width * dpi / 600), round(height * dpi / 600)), Image.BOX)
        Image.fromarray(np.where(np.asarray(truth) >= 128, 0, 255).astype(np.uint8)).save(
            truth_path, dpi=(dpi, dpi))
    coverage = np.asarray(layout.coverage.filter(ImageFilter.GaussianBlur(page.get("blur", 1.2))),
                          dtype=np.float32) / 255
    strength = np.full((height,), page.get("ink", 1.0), dtype=np.float32)
    for top, bottom, line_strength in layout.line_strengths:
        strength[top:bottom] = line_strength
    # Reflectance: paper, darkened by ink in proportion to its coverage.
    paper = 0.9 - 0.04 * Smooth(np_rng, (height, width), 12)
    ink_reflectance = 0.08
    reflectance = paper * (1 - coverage * strength[:, None] * (1 - ink_reflectance / 0.9))
    if photo_box:
        left, top, right, bottom = photo_box
        block = 0.15 + 0.7 * Smooth(np_rng, (bottom - top, right - left), 6)
        block *= 0.85 + 0.15 * Smooth(np_rng, (bottom - top, right - left), 40)
        reflectance[top:bottom, left:right] = block
    illumination = np.ones((height, width), dtype=np.float32)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    if page.get("lighting"):
        # Light falling off towards one corner, with a broad uneven patch.
        falloff = page["lighting"]
        illumination *= 1 - falloff * (0.6 * (x / width) + 0.4 * (y / height))
        illumination *= 1 - 0.5 * falloff * Smooth(np_rng, (height, width), 3)
    if page.get("shadow"):
        # The binding: a deep, soft shadow along the left edge.
        depth, reach = page["shadow"]
        illumination *= 1 - depth * np.exp(-x / (reach * width))
    if page.get("stains"):
        stain = np.ones((height, width), dtype=np.float32)
        for _ in range(page["stains"]):
            cx, cy = np_rng.uniform(0.1, 0.9) * width, np_rng.uniform(0.1, 0.9) * height
            radius = np_rng.uniform(0.06, 0.16) * width
            distance = np.hypot(x - cx, y - cy) / radius
            wobble = 1 + 0.15 * (Smooth(np_rng, (height, width), 8) - 0.5)
            distance *= wobble
            inside = np.clip(1.2 - distance, 0, 1)
            ring = np.exp(-((distance - 1) / 0.05) ** 2)
            darkness = np_rng.uniform(*page.get("stain_darkness", (0.25, 0.45)))
            stain *= 1 - darkness * np.clip(inside * 2, 0, 1) * 0.7 - darkness * ring * 0.6
        illumination *= stain
    grey = 255 * reflectance * illumination
    image = Image.fromarray(grey.astype(np.float32), mode="F")
    if dpi != 600:
        image = image.resize((round(width * dpi / 600), round(height * dpi / 600)), Image.BOX)
    grey = np.asarray(image, dtype=np.float32)
    # Paper noise at the scanned resolution: independent from pixel to pixel.
    grey = grey + np_rng.normal(0, page.get("noise", 5.0), grey.shape)
    pixels = Image.fromarray(np.clip(np.rint(grey), 0, 255).astype(np.uint8), mode="L")
    if page.get("jpeg"):
        pixels.save(path, "JPEG", quality=page["jpeg"], dpi=(dpi, dpi))
    else:
        pixels.save(path, "PNG", dpi=(dpi, dpi))
    return layout.words


def Pages():
    """The benchmark's pages: name, whether it counts as hard, and how it is made."""
    return [
        dict(name="clean", hard=False, font="liberation-serif", points=11, lighting=0.1),
        dict(name="uneven-light", hard=False, font="dejavu-sans", points=10, lighting=0.55,
             heading_font="dejavu-sans-bold"),
        dict(name="table-photo", hard=False, font="liberation-sans", points=10, lighting=0.2,
             table=True, photo=True, heading_font="liberation-sans-bold"),
        dict(name="deep-shadow", hard=True, font="liberation-serif", points=10, lighting=0.2,
             shadow=(0.93, 0.2), noise=8.0),
        dict(name="stains", hard=True, font="liberation-sans", points=10, lighting=0.15, stains=7,
             stain_darkness=(0.5, 0.7), noise=7.0, heading_font="liberation-sans-bold"),
        dict(name="faded", hard=True, font="dejavu-serif", points=10, lighting=0.45, ink=0.6,
             faded_lines=0.22, noise=7.0),
        dict(name="small-type", hard=True, font="liberation-sans", points=6, lighting=0.3,
             noise=10.0, blur=1.6, heading_font="liberation-sans-bold"),
        dict(name="jpeg", hard=True, font="dejavu-serif", points=9, lighting=0.5, noise=10.0,
             jpeg=12, ink=0.7),
    ]


def SmokePage():
    """A small page for a quick check: a few lines under mild lighting."""
    return dict(name="smoke", hard=False, font="liberation-serif", points=12, lighting=0.2,
                width=320, height=240)


def Main(arguments):
    """pages.py NAME DPI OUTPUT [LEFT TOP WIDTH HEIGHT]: one page, or a piece of
    it given in points, saved as OUTPUT (PNG)."""
    page = next((p for p in Pages() + [SmokePage()] if p["name"] == arguments[0]), None)
    if page is None or len(arguments) not in (3, 7):
        raise SystemExit(Main.__doc__)
    dpi = int(arguments[1])
    page = dict(page, jpeg=None)
    Render(page, dpi, arguments[2])
    if len(arguments) == 7:
        left, top, width, height = (round(float(v) * dpi / 72) for v in arguments[3:])
        Image.open(arguments[2]).crop((left, top, left + width, top + height)).save(
            arguments[2], dpi=(dpi, dpi))


if __name__ == "__main__":
    import sys

    Main(sys.argv[1:])
