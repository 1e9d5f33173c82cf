"""The residual-interpolation demosaic ("ri"), written plainly in NumPy from
its rules (src/reconstruct/ri.h has them, docs/export.md states them): the
oracle the C++ kernels are compared with, and the first form the method was
tuned in.

    rows = develop(mosaic, first, last)

mosaic: the frame's repaired samples, (2484, 3344) integers, 16-bit scale;
the result: the image's rows [first, last), (last - first, 3344, 3) uint16.
Only the mosaic rows the method reads for those rows are used, so a crop of
a few hundred rows costs a few seconds. Integer arithmetic is int64 (every
value here is exact); the few divisions are float64, in the order the
header gives, so that the kernels, which do the same operations, give the
same bytes.
"""
import numpy

CONTEXT = 30  # the mosaic rows read above and below an output row
E_GREEN = 4   # the variance floor of the green fits, in the fits' units
E_COLOUR = 16  # the Laplacian energy floor of the R and B fits


class Band:
    """Rows [lo, hi) of a frame of `height` rows: every shift of a row is
    taken mirrored about the frame's first and last rows and columns."""

    def __init__(self, height, width, lo, hi):
        self.h, self.w, self.lo, self.hi = height, width, lo, hi
        self.ys = numpy.arange(lo, hi)
        self.xs = numpy.arange(width)

    @staticmethod
    def mirror(i, n):
        i = numpy.where(i < 0, -i, i)
        return numpy.where(i > n - 1, 2 * (n - 1) - i, i)

    def row_index(self, dy):
        # Rows beyond the band (never read by a row that is kept) are clamped.
        return numpy.clip(self.mirror(self.ys + dy, self.h) - self.lo, 0, self.hi - self.lo - 1)

    def at(self, a, dy, dx):
        """a at (y + dy, x + dx), mirrored."""
        return a[self.row_index(dy)][:, self.mirror(self.xs + dx, self.w)]

    def clipped_sum(self, a, dys, dxs):
        """The sum of a over rows y + dy, dy in dys, and columns x + dx, dx in
        dxs, of the sites in the frame only; and how many there are."""
        cols = numpy.zeros_like(a)
        ncol = numpy.zeros(self.w, numpy.int64)
        for dx in dxs:
            inside = (self.xs + dx >= 0) & (self.xs + dx < self.w)
            cols += numpy.where(inside, a[:, numpy.clip(self.xs + dx, 0, self.w - 1)], 0)
            ncol += inside
        out = numpy.zeros_like(a)
        nrow = numpy.zeros(len(self.ys), numpy.int64)
        for dy in dys:
            inside = (self.ys + dy >= 0) & (self.ys + dy < self.h)
            idx = numpy.clip(self.ys + dy - self.lo, 0, self.hi - self.lo - 1)
            out += numpy.where(inside[:, None], cols[idx], 0)
            nrow += inside
        return out, nrow[:, None] * ncol[None, :]

    def mirrored_sum(self, a, dys, dxs):
        out = numpy.zeros_like(a)
        for dy in dys:
            for dx in dxs:
                out += self.at(a, dy, dx)
        return out


def rnd(v):
    """Round half up, to int64."""
    return numpy.floor(v + 0.5).astype(numpy.int64)


def fit_line(band, guide2, input2, dys, dxs):
    """The green fit along one kind of line: slope and intercept of input2 on
    guide2 (both twice the value) over the window, in 1/4096 and in units of
    twice the value; then each averaged over the window once more; the
    tentative estimate at every site, four times the value."""
    p, q = guide2 >> 6, input2 >> 6
    sp, n = band.clipped_sum(p, dys, dxs)
    sq, _ = band.clipped_sum(q, dys, dxs)
    spp, _ = band.clipped_sum(p * p, dys, dxs)
    spq, _ = band.clipped_sum(p * q, dys, dxs)
    cov = (n * spq - sp * sq).astype(numpy.float64)
    var = (n * spp - sp * sp + n * n * E_GREEN).astype(numpy.float64)
    a = numpy.clip(rnd(4096.0 * (cov / var)), -32768, 32768)
    b = rnd((4096 * sq - a * sp).astype(numpy.float64) / (64 * n).astype(numpy.float64))
    sa, _ = band.clipped_sum(a, dys, dxs)
    sb, _ = band.clipped_sum(b, dys, dxs)
    return rnd((sa * guide2 + 4096 * sb).astype(numpy.float64) / (2048 * n).astype(numpy.float64))


def colour_difference(band, m, green_site, along_row):
    """8 (G - C) along the rows (or the columns), C the line's other colour."""
    if along_row:
        d1, d2 = (0, 1), (0, 2)
        dys, dxs = (-4, -2, 0, 2, 4), range(-5, 6)
    else:
        d1, d2 = (1, 0), (2, 0)
        dys, dxs = range(-5, 6), (-4, -2, 0, 2, 4)
    n1 = band.at(m, -d1[0], -d1[1]) + band.at(m, *d1)
    n2 = band.at(m, -d2[0], -d2[1]) + band.at(m, *d2)
    guide2 = numpy.where(green_site, n1, 2 * m)
    input2 = numpy.where(green_site, 2 * m, n1)
    t4 = fit_line(band, guide2, input2, dys, dxs)
    r4 = numpy.where(green_site, 4 * m - t4, 0)
    at_colour = 2 * t4 + band.at(r4, -d1[0], -d1[1]) + band.at(r4, *d1) - 8 * m
    at_green = 2 * (2 * m + n2 - 2 * n1)
    return numpy.where(green_site, at_green, at_colour)


def develop(mosaic, first, last):
    height, width = mosaic.shape
    lo, hi = max(0, first - CONTEXT), min(height, last + CONTEXT)
    band = Band(height, width, lo, hi)
    m = mosaic[lo:hi].astype(numpy.int64)
    yy, xx = band.ys[:, None] % 2, band.xs[None, :] % 2
    green_site = (yy + xx) % 2 == 1
    red_site, blue_site = (yy == 0) & (xx == 0), (yy == 1) & (xx == 1)

    # Green: the colour differences along the rows and along the columns.
    dh = colour_difference(band, m, green_site, True)
    dv = colour_difference(band, m, green_site, False)
    gh = numpy.abs(band.at(dh, 0, 1) - band.at(dh, 0, -1))
    gv = numpy.abs(band.at(dv, 1, 0) - band.at(dv, -1, 0))
    sh = band.mirrored_sum(gh, range(-2, 3), range(-2, 3))
    sv = band.mirrored_sum(gv, range(-2, 3), range(-2, 3))
    s = [band.at(sv, -2, 0), band.at(sv, 2, 0), band.at(sh, 0, 2), band.at(sh, 0, -2)]  # N S E W
    f = [dv + band.at(dv, -1, 0) + band.at(dv, -2, 0), dv + band.at(dv, 1, 0) + band.at(dv, 2, 0),
         dh + band.at(dh, 0, 1) + band.at(dh, 0, 2), dh + band.at(dh, 0, -1) + band.at(dh, 0, -2)]
    w = [1.0 / (k.astype(numpy.float64) * k.astype(numpy.float64) + 1.0) for k in s]
    num = w[0] * f[0] + w[1] * f[1] + w[2] * f[2] + w[3] * f[3]
    den = w[0] + w[1] + w[2] + w[3]
    g_est = numpy.clip(rnd(m + num / (24.0 * den)), 0, 65535)
    g = numpy.where(green_site, m, g_est)

    # R and B: minimized-Laplacian residual interpolation, guided by green.
    out = numpy.empty((hi - lo, width, 3), numpy.int64)
    out[..., 1] = g
    lap = ((-2, 0), (2, 0), (0, -2), (0, 2))
    g10, m10 = g >> 6, m >> 6
    lg = 4 * g10 - sum(band.at(g10, *d) for d in lap)
    lc = 4 * m10 - sum(band.at(m10, *d) for d in lap)
    window = range(-5, 6)
    for channel, site in ((0, red_site), (2, blue_site)):
        sgc, _ = band.clipped_sum(numpy.where(site, lg * lc, 0), window, window)
        sgg, _ = band.clipped_sum(numpy.where(site, lg * lg, 0), window, window)
        sc, _ = band.clipped_sum(numpy.where(site, m, 0), window, window)
        sg, _ = band.clipped_sum(numpy.where(site, g, 0), window, window)
        n, _ = band.clipped_sum(site.astype(numpy.int64), window, window)
        a = numpy.clip(rnd(4096.0 * (sgc.astype(numpy.float64) / (sgg + E_COLOUR).astype(numpy.float64))),
                       -32768, 32768)
        b = rnd((4096 * sc - a * sg).astype(numpy.float64) / (4096 * n).astype(numpy.float64))
        sa, nall = band.clipped_sum(a, window, window)
        sb, _ = band.clipped_sum(b, window, window)
        t = rnd((sa * g + 4096 * sb).astype(numpy.float64) / (4096 * nall).astype(numpy.float64))
        r = numpy.where(site, m - t, 0)
        # The residual at the nearest sites of the colour: one at the site,
        # two along its row or its column, four at the diagonals.
        horizontal = band.at(r, 0, -1) + band.at(r, 0, 1)
        vertical = band.at(r, -1, 0) + band.at(r, 1, 0)
        diagonal = band.at(r, -1, -1) + band.at(r, -1, 1) + band.at(r, 1, -1) + band.at(r, 1, 1)
        row_has = band.at(site.astype(numpy.int64), 0, 1) == 1
        column_has = band.at(site.astype(numpy.int64), 1, 0) == 1
        fill = numpy.where(site, r, numpy.where(row_has & ~column_has, (horizontal + 1) >> 1,
                                                numpy.where(column_has & ~row_has, (vertical + 1) >> 1,
                                                            (diagonal + 2) >> 2)))
        out[..., channel] = numpy.clip(t + fill, 0, 65535)
    return out[first - lo:last - lo].astype(numpy.uint16)
