"""The conversion in plain whole-array NumPy, written from the documents, not
from the C++: the unpacking and the repair as docs/formats.md states them,
and the three demosaics as docs/export.md ("The two finer methods, in full")
and docs/formats.md ("What the conversion does") state them.

  samples = repaired(unpacked(data))       the repaired mosaic, 0 ... 65472
  image = DEMOSAICS[method](samples, top, bottom)
                                           rows top ... bottom - 1 of the
                                           image, every column, R G B

Every value is an int32, as the sums of the C++ are; none comes near its
limits (the largest, 3 ch of the directional method, is below 2^26).
"""
import numpy

HEIGHT, WIDTH = 2484, 3344


def unpacked(data):
    """Each 10-byte group B0 ... B9 holds eight 10-bit readings (the table of
    docs/formats.md); a sample is its reading shifted left by 6."""
    b = numpy.frombuffer(data, numpy.uint8).reshape(HEIGHT, WIDTH // 8, 10).astype(numpy.int32).transpose(2, 0, 1)
    readings = numpy.stack([
        4 * b[1] + b[0] // 64,
        16 * (b[0] % 64) + b[3] // 16,
        64 * (b[3] % 16) + b[2] // 4,
        256 * (b[2] % 4) + b[5],
        4 * b[4] + b[7] // 64,
        16 * (b[7] % 64) + b[6] // 16,
        64 * (b[6] % 16) + b[9] // 4,
        256 * (b[9] % 4) + b[8],
    ], axis=-1).reshape(HEIGHT, WIDTH)
    return readings << 6


def repaired(samples):
    """A sample that reads 0 in columns 2 to 3341 becomes the mean, rounded
    down, of the samples two columns left and two right; each row in one pass
    from left to right, so the left one is already repaired and the right one
    not yet. Columns 0, 1, 3342 and 3343 are never replaced. (Whole columns at
    a time: the rows are independent.)"""
    out = samples.copy()
    for x in numpy.flatnonzero((samples[:, 2:WIDTH - 2] == 0).any(axis=0)) + 2:
        dead = samples[:, x] == 0
        out[dead, x] = (out[dead, x - 2] + out[dead, x + 2]) // 2
    return out


# --- the sites of a block of the image -------------------------------------

def mirrored(index, n):
    """Row (or column) -k is row k, row n - 1 + k is row n - 1 - k."""
    return numpy.where(index < 0, -index, numpy.where(index > n - 1, 2 * (n - 1) - index, index))


class Block:
    """Rows top - margin ... bottom + margin - 1 and columns -margin ...
    WIDTH + margin - 1 of the mosaic, mirrored beyond the image, with each
    site's row, column and colour. at(a, dy, dx) is a plane of the block
    moved so that each site sees the value dy rows below and dx columns right
    of it; sites whose neighbour lies outside the block see 0, which reaches
    the output only within `margin` sites of the block's edge, cut off by
    crop()."""

    def __init__(self, samples, top, bottom, margin):
        self.margin = margin
        rows = numpy.arange(top - margin, bottom + margin)
        columns = numpy.arange(-margin, WIDTH + margin)
        self.m = samples[numpy.ix_(mirrored(rows, HEIGHT), mirrored(columns, WIDTH))].astype(numpy.int32)
        self.y, self.x = rows[:, None], columns[None, :]
        self.colour_site = (self.y + self.x) % 2 == 0   # R or B ("C")
        self.red_site = (self.y % 2 == 0) & (self.x % 2 == 0)
        self.blue_site = (self.y % 2 == 1) & (self.x % 2 == 1)
        self.red_row = numpy.broadcast_to(self.y % 2 == 0, self.m.shape)

    @staticmethod
    def at(a, dy, dx):
        h, w = a.shape
        out = numpy.zeros_like(a)
        out[max(-dy, 0):h - max(dy, 0), max(-dx, 0):w - max(dx, 0)] = \
            a[max(dy, 0):h - max(-dy, 0), max(dx, 0):w - max(-dx, 0)]
        return out

    def pixels(self, green_at_colour, third, row_colour, column_colour):
        """R, G, B of every site from its own sample and the four values of
        the method: G and the third colour at a C site, the colours of its
        row and of its column at a G site (R and B in a red row, B and R in a
        blue row)."""
        m, c = self.m, self.colour_site
        g_row_is = lambda red, blue: numpy.where(self.red_row, red, blue)
        r = numpy.where(self.red_site, m, numpy.where(self.blue_site, third, g_row_is(row_colour, column_colour)))
        g = numpy.where(c, green_at_colour, m)
        b = numpy.where(self.blue_site, m, numpy.where(self.red_site, third, g_row_is(column_colour, row_colour)))
        return self.crop(numpy.stack([r, g, b], axis=-1))

    def crop(self, a):
        k = self.margin
        return a[k:a.shape[0] - k, k:a.shape[1] - k]


def scaled(s, k):
    """s / 2^k rounded half up: the floor of (s + 2^(k-1)) / 2^k."""
    return (s + 2 ** (k - 1)) // 2 ** k


def clamp(v):
    return numpy.clip(v, 0, 65535)


# --- the demosaics ----------------------------------------------------------

def bilinear(samples, top, bottom):
    """Each missing channel of an interior pixel the mean, rounded down, of
    the nearest samples of that colour; the outermost rows and columns keep
    their own channel alone, the two others 0."""
    k = Block(samples, top, bottom, 1)
    m, at = k.m, k.at
    four = (at(m, -1, 0) + at(m, 1, 0) + at(m, 0, -1) + at(m, 0, 1)) // 4
    diagonals = (at(m, -1, -1) + at(m, -1, 1) + at(m, 1, -1) + at(m, 1, 1)) // 4
    across = (at(m, 0, -1) + at(m, 0, 1)) // 2
    down = (at(m, -1, 0) + at(m, 1, 0)) // 2
    image = k.pixels(four, diagonals, across, down)
    ring = k.crop((k.y == 0) | (k.y == HEIGHT - 1) | (k.x == 0) | (k.x == WIDTH - 1))
    own = k.crop(numpy.stack([k.red_site, ~k.colour_site, k.blue_site], axis=-1))
    return numpy.where(ring[:, :, None] & ~own, 0, image)


def gradient(samples, top, bottom):
    k = Block(samples, top, bottom, 2)
    m, at = k.m, k.at
    nn, ss, ww, ee = at(m, -2, 0), at(m, 2, 0), at(m, 0, -2), at(m, 0, 2)
    n, s, w, e = at(m, -1, 0), at(m, 1, 0), at(m, 0, -1), at(m, 0, 1)
    diagonals = at(m, -1, -1) + at(m, -1, 1) + at(m, 1, -1) + at(m, 1, 1)
    laplacian = 4 * m - (nn + ss + ww + ee)
    common = 10 * m - 2 * diagonals
    return k.pixels(
        green_at_colour=clamp(scaled(2 * (n + s + w + e) + laplacian, 3)),
        third=clamp(scaled(4 * diagonals + 3 * laplacian, 4)),
        row_colour=clamp(scaled(common + 8 * (w + e) - 2 * (ww + ee) + nn + ss, 4)),
        column_colour=clamp(scaled(common + 8 * (n + s) - 2 * (nn + ss) + ww + ee, 4)))


def directional(samples, top, bottom):
    k = Block(samples, top, bottom, 8)
    m, at, c = k.m, k.at, k.colour_site
    # 1. Four times the estimates along the row and the column; their
    #    colour differences.
    eh = 2 * (at(m, 0, -1) + at(m, 0, 1)) + 2 * m - at(m, 0, -2) - at(m, 0, 2)
    ev = 2 * (at(m, -1, 0) + at(m, 1, 0)) + 2 * m - at(m, -2, 0) - at(m, 2, 0)
    dh = numpy.where(c, 4 * m - eh, eh - 4 * m)
    dv = numpy.where(c, 4 * m - ev, ev - 4 * m)
    # 2. How much they change along the row and down the column.
    hh = sum(abs(at(dh, 0, j) - at(dh, 0, j + 2)) for j in range(-3, 2))
    hv = sum(abs(at(dv, 0, j) - at(dv, 2, j)) for j in range(-2, 3))
    # 3. The decision.
    ch = sum(at(hh, j, 0) for j in range(-2, 3))
    cv = sum(at(hv, j, 0) for j in range(-3, 2))
    along_row, along_column = 3 * ch < 2 * cv, 3 * cv < 2 * ch

    def decided(h, v, both):
        return numpy.where(along_row, h, numpy.where(along_column, v, both))

    # 4. Green at the C sites.
    g = numpy.where(c, clamp(decided(scaled(eh, 2), scaled(ev, 2), scaled(eh + ev, 3))), m)
    # 5. Refined once along the decision.
    d = numpy.where(c, m - g, 0)
    kh = at(d, 0, -2) + 2 * d + at(d, 0, 2)
    kv = at(d, -2, 0) + 2 * d + at(d, 2, 0)
    g2 = numpy.where(c, clamp(m - decided(scaled(kh, 2), scaled(kv, 2), scaled(kh + kv, 3))), m)
    # 6. R and B from the colour differences to the refined green.
    d2 = numpy.where(c, m - g2, 0)
    return k.pixels(
        green_at_colour=g2,
        third=clamp(g2 + scaled(at(d2, -1, -1) + at(d2, -1, 1) + at(d2, 1, -1) + at(d2, 1, 1), 2)),
        row_colour=clamp(m + scaled(at(d2, 0, -1) + at(d2, 0, 1), 1)),
        column_colour=clamp(m + scaled(at(d2, -1, 0) + at(d2, 1, 0), 1)))


DEMOSAICS = {"bilinear": bilinear, "gradient": gradient, "directional": directional}
