/* librawrgb: converts one raw readout of the 3344 x 2484 RGGB sensor into a
 * 16-bit RGB image, in memory or from file to file, as the rawrgb program
 * does (it is built on this library), to the bit.
 *
 * The readout: 2484 rows of 418 groups of ten bytes, eight 10-bit samples a
 * group (RAWRGB_PACKED_BYTES in all). The image: 2484 rows of 3344 pixels of
 * R, G, B, unsigned 16-bit, in host order (little-endian), RAWRGB_IMAGE_BYTES
 * in all; the layout of the converter's output file. Dead samples (reading
 * 0) are repaired from their same-colour row neighbours, and the two missing
 * channels of every interior pixel are interpolated; those of the border
 * ring are 0.
 *
 * Every call is reentrant and keeps no state; none prints anything. Memory
 * is the library's own for the length of a call (about 1.2 MB, and 3.4 MB
 * more for RAWRGB_RI's own rows, which no other method takes; plus the
 * readout for the file call, and rawrgb_develop's threads: see `threads`).
 * Threads that a call starts have ended when it returns. */
#ifndef RAWRGB_RAWRGB_H
#define RAWRGB_RAWRGB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RAWRGB_API
#elif defined(__GNUC__)
#define RAWRGB_API __attribute__((visibility("default")))
#else
#define RAWRGB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RAWRGB_WIDTH 3344
#define RAWRGB_HEIGHT 2484
#define RAWRGB_PACKED_BYTES 10383120u   /* one readout */
#define RAWRGB_IMAGE_BYTES 49838976u    /* one image */
#define RAWRGB_ROW_BYTES 20064u         /* one row of the image */
#define RAWRGB_SAMPLE_ROW_BYTES 6688u   /* one row of samples */

/* The statuses: the converter's exit statuses and every call's result, the
 * one list of them (rawrgb_status_message gives each its message). */
enum {
    RAWRGB_OK = 0,
    RAWRGB_INPUT_NOT_OPENED = -1,     /* the input can't be opened: missing, a folder, or no path */
    RAWRGB_OUTPUT_NOT_CREATED = -2,   /* the output can't be created, or is the input, a disk, or
                                         (the converter) standard output; or no path */
    RAWRGB_NO_MEMORY_READOUT = -3,    /* no memory for the readout, or its length can't be told */
    RAWRGB_NO_MEMORY_SAMPLE_ROW = -4, /* no memory for the row of samples */
    RAWRGB_NO_MEMORY_ROWS = -5,       /* no memory for the rows of the image in flight */
    RAWRGB_WRONG_LENGTH = -6,         /* the input is not RAWRGB_PACKED_BYTES long */
    RAWRGB_INPUT_NOT_READ = -7,       /* the input could not be read in full */
    RAWRGB_OUTPUT_NOT_WRITTEN = -8,   /* the image could not be written in full, or closed */
    RAWRGB_REPORT_NOT_WRITTEN = -9,   /* (the converter only) the image was written, its report
                                         could not be */
    RAWRGB_INVALID_ARGUMENT = -10,    /* (the library only) a null pointer where a call needs one,
                                         or a readout that overlaps the image */
    RAWRGB_NO_MEMORY_CALIBRATION = -11 /* (the library only) no memory for a calibration's tables */
};
/* The earlier names of -3 to -5, kept for callers written against them. */
#define RAWRGB_NO_MEMORY_INPUT RAWRGB_NO_MEMORY_READOUT
#define RAWRGB_NO_MEMORY_SAMPLES RAWRGB_NO_MEMORY_SAMPLE_ROW
#define RAWRGB_NO_MEMORY_IMAGE RAWRGB_NO_MEMORY_ROWS

/* The numbers of dead samples repaired, by colour (G counts both kinds of G
 * site); the converter's report prints them with their total. */
struct rawrgb_report {
    unsigned long red, green, blue;
};

/* Pointers: `packed`, `image` and `take` must not be null, `report` may be
 * (no counts are then given), and `context` is handed to `take` as it is.
 * A call given a null one that it needs returns -10 and does nothing else.
 *
 * Converts one packed readout into the image (RAWRGB_IMAGE_BYTES at `image`,
 * every byte written). The two buffers must not overlap: a call given ones
 * that do returns -10 and writes nothing. Returns 0, or -6 when
 * packed_bytes is not RAWRGB_PACKED_BYTES, or -4 or -5 when memory runs
 * out. */
RAWRGB_API int rawrgb_convert(const void *packed, size_t packed_bytes, void *image, struct rawrgb_report *report);

/* Takes finished rows of the image, top to bottom, each once: `count` rows
 * from row `first`, RAWRGB_ROW_BYTES each, valid until it returns. */
typedef void (*rawrgb_rows_fn)(void *context, const void *rows, int first, int count);

/* Converts as rawrgb_convert does, but hands the image out a band of rows
 * at a time, as each is done, instead of writing it into one buffer. `take`
 * must not write into the readout: it is read until the last band. */
RAWRGB_API int rawrgb_convert_rows(const void *packed, size_t packed_bytes, rawrgb_rows_fn take,
                                   void *context, struct rawrgb_report *report);

/* Hands out the readout's samples as the sensor read them, before any
 * repair: rows of RAWRGB_WIDTH unsigned 16-bit values (RAWRGB_SAMPLE_ROW_BYTES,
 * host order), each the 10-bit reading shifted left by 6, dead ones 0. The
 * rows come top to bottom, each once, to `take` as rawrgb_convert_rows hands
 * out image rows. Returns 0, -6 or -4 as rawrgb_convert does. */
RAWRGB_API int rawrgb_unpack_rows(const void *packed, size_t packed_bytes, rawrgb_rows_fn take, void *context);

/* Hands out the samples as rawrgb_unpack_rows does, but after the repair of
 * the dead ones, exactly as the conversion repairs them: the values every
 * method interpolates from. A repaired sample is the mean of two samples of
 * this scale, rounded down, so it may lie half-way between two readings
 * (a multiple of 32). `report`, which may be null, is filled with the
 * counts for 0. Returns 0, -6, -4 or -10 as rawrgb_unpack_rows does. */
RAWRGB_API int rawrgb_repaired_rows(const void *packed, size_t packed_bytes, rawrgb_rows_fn take, void *context,
                                    struct rawrgb_report *report);

/* Converts the readout in the file `input` into the file `output`, created
 * or replaced, with the converter's statuses (-1 to -8) and its guarantees:
 * the input is never written, whatever the paths; a refused run (-1, -2)
 * changes no file; -3 to -7 leave an empty output; after -8 it holds what
 * could be written. A null `input` is -1, a null `output` -2. The output is
 * taken for the call: while one call (of any process) writes a regular file,
 * another that names it gets -2 and changes nothing. A write that fails ends
 * as -8, never by a signal (SIGPIPE, SIGXFSZ), and the host's signal
 * dispositions are left as they are. Paths are UTF-8 on Windows. `report`,
 * which may be null, is filled for 0 and -8. */
RAWRGB_API int rawrgb_convert_file(const char *input, const char *output, struct rawrgb_report *report);

/* Options for a finer picture than the converter's, for rawrgb_develop.
 *
 * Methods of filling the two channels a site did not measure:
 *   RAWRGB_BILINEAR     the converter's: the mean of the nearest samples of
 *                       that colour; the border ring's are 0.
 *   RAWRGB_GRADIENT     the bilinear estimate corrected by the Laplacian of
 *                       the site's own colour (5 x 5 filters).
 *   RAWRGB_DIRECTIONAL  green along the row or the column, whichever the
 *                       colour differences say is smoother, refined once;
 *                       R and B from colour differences to green.
 *   RAWRGB_RI           residual interpolation: green from fits along each
 *                       line and their residuals, weighted by direction; R
 *                       and B from Laplacian fits to green (11 x 11).
 * The finer ones fill the border too, taking the image as mirrored about its
 * edges. All start from the same repaired samples, so the report is the
 * same whatever the options.
 *
 * half: nonzero for half size, each 2 x 2 cell one pixel (R, the mean of its
 * two G rounded down, B), RAWRGB_HALF_WIDTH x RAWRGB_HALF_HEIGHT, with no
 * demosaic (`demosaic` must then be RAWRGB_BILINEAR, its default).
 *
 * white_balance: RAWRGB_WB_NONE, RAWRGB_WB_GAINS (the three `gains`, R G B,
 * each from 0 to below 256: every such value is taken, one that rounds up
 * to 256 in 16.16 as the largest below it) or RAWRGB_WB_AUTO (grey world: the gains that
 * make the means of R and of B over the interior's repaired samples equal
 * to that of G). Gains are applied last, to every value, rounded to nearest
 * and clamped to 65535.
 *
 * threads: how many threads make the finer methods (RAWRGB_GRADIENT,
 * RAWRGB_DIRECTIONAL, RAWRGB_RI): 0, the default, for as many as the
 * processors this process may run on, or 1 to RAWRGB_THREADS_MAX. The
 * image is cut into bands of 64 rows fixed by the image, not by the number
 * of threads, so the image and the report are the same, to the bit, for
 * every number; at most one thread a band runs (39). The rows still come to
 * `take` in order, from the calling thread. Bilinear and half size are made
 * in the calling thread alone: their time is their image's writing (bilinear
 * calibrated by masters is made in bands too: the calibration's tables are
 * most of its time). Each thread takes about 0.6 MB for the length of the
 * call (with RAWRGB_RI, 3.4 MB more); with `take`, the bands made ahead of
 * it take 1.3 MB each, at most sixteen (20 MB), and so at most sixteen
 * threads run. A caller compiled before this field (its `size` stops short
 * of it) gets 0.
 *
 * calibration: the readout is calibrated before its repair (see "Calibration"
 * below), or, null (the default, and what a caller compiled before this field
 * gets), it is not. The same calibration may serve any number of calls at
 * once, from any threads.
 *
 * defects: where a calibrated call puts its defect repairs, by colour: the
 * defect sites of the calibration's map that it set to 0 for the repair to
 * replace. These are apart from the dead samples of `report` (a defect site
 * that reads 0 counts as dead only), so that the report of a calibrated
 * conversion is the same four numbers as without a calibration. Null (the
 * default): not given. Filled, with zeros, for a call without a calibration
 * too. (An out member of the options, rather than a second report argument,
 * so that rawrgb_develop keeps its arguments and a caller compiled before
 * this field, whose `size` stops short of it, keeps working unchanged.)
 *
 * Fill one with rawrgb_options_init, then set what differs: `size` tells
 * the library which fields a caller knows, so that a program compiled
 * against this header keeps working with a later library that has more
 * fields (they take their defaults). */
#define RAWRGB_HALF_WIDTH 1672
#define RAWRGB_HALF_HEIGHT 1242
#define RAWRGB_HALF_IMAGE_BYTES 12459744u  /* one half-size image */
#define RAWRGB_HALF_ROW_BYTES 10032u       /* one row of it */

enum { RAWRGB_BILINEAR = 0, RAWRGB_GRADIENT = 1, RAWRGB_DIRECTIONAL = 2, RAWRGB_RI = 3 };
enum { RAWRGB_WB_NONE = 0, RAWRGB_WB_GAINS = 1, RAWRGB_WB_AUTO = 2 };
#define RAWRGB_THREADS_MAX 1024 /* the most threads an options' `threads` asks for */

struct rawrgb_calibration;

struct rawrgb_options {
    size_t size;       /* sizeof(struct rawrgb_options), set by rawrgb_options_init */
    int demosaic;      /* RAWRGB_BILINEAR (default), RAWRGB_GRADIENT, RAWRGB_DIRECTIONAL, RAWRGB_RI */
    int half;          /* 0 (default) or 1 */
    int white_balance; /* RAWRGB_WB_NONE (default), RAWRGB_WB_GAINS, RAWRGB_WB_AUTO */
    double gains[3];   /* R, G, B for RAWRGB_WB_GAINS; default 1, 1, 1 */
    int threads;       /* 0 (default: the processors the process may use) or 1 to
                          RAWRGB_THREADS_MAX; a later field, see below */
    const struct rawrgb_calibration *calibration; /* null (default) or one from
                          rawrgb_calibration_new; a later field, see below */
    struct rawrgb_report *defects; /* null (default), or where a call puts the
                          defect sites it repaired; a later field, see below */
};

/* The defaults: bilinear, full size, no white balance; the converter's
 * image. */
RAWRGB_API void rawrgb_options_init(struct rawrgb_options *options);

/* Converts one packed readout with `options` (null: the defaults), into
 * `image` (image_bytes long: RAWRGB_IMAGE_BYTES, or RAWRGB_HALF_IMAGE_BYTES
 * at half size; every byte written) or, with a null `image`, handing the
 * rows to `take` band by band as rawrgb_convert_rows does (rows of
 * RAWRGB_ROW_BYTES, or RAWRGB_HALF_ROW_BYTES at half size). Returns 0, -6
 * when packed_bytes is not RAWRGB_PACKED_BYTES, -4 or -5 when memory runs
 * out, or -10, having done nothing, for options it does not know (a size
 * below that of its first version, a method, half or white balance out of
 * range, a gain not from 0 to below 256, half with a method other than
 * bilinear, threads below 0 or above RAWRGB_THREADS_MAX), for both or neither of `image` and `take`, an image_bytes
 * that is not the image's length, or an image that overlaps the readout.
 * `report` is as for rawrgb_convert. rawrgb_options_check is its check of
 * the options, and says what is wrong with them. */
RAWRGB_API int rawrgb_develop(const void *packed, size_t packed_bytes, const struct rawrgb_options *options,
                              void *image, size_t image_bytes, rawrgb_rows_fn take, void *context,
                              struct rawrgb_report *report);

/* Converts a mosaic of samples instead of a readout, as rawrgb_develop does
 * (the same `options`, image, rows, `take` and report): RAWRGB_WIDTH x
 * RAWRGB_HEIGHT unsigned 16-bit values at `mosaic` (RAWRGB_SAMPLE_ROW_BYTES
 * a row, top row first, host order), each a sample at the 16-bit scale,
 * 0 to 65535, as a stack of calibrated readouts makes it; a 0 is a dead
 * sample and is repaired. With a calibration in the options only its
 * defect map is applied (the mosaic is taken as calibrated already): its
 * sites set to 0 and repaired, counted in `options->defects`. The
 * white balance RAWRGB_WB_AUTO measures the mosaic's own. Returns 0, -4 or
 * -5 when memory runs out, or -10 as rawrgb_develop does (a null mosaic, an
 * image that overlaps it). */
RAWRGB_API int rawrgb_develop_mosaic(const uint16_t *mosaic, const struct rawrgb_options *options, void *image,
                                     size_t image_bytes, rawrgb_rows_fn take, void *context,
                                     struct rawrgb_report *report);

/* Calibration
 *
 * A calibration is made once from the masters of a camera (docs/calibration.md
 * tells how rawrgb-stack makes them) and shared by every call that names it:
 * each array, when given, is RAWRGB_WIDTH x RAWRGB_HEIGHT float32 values,
 * row-major, row 0 the top row of the sensor, at the 16-bit scale (a value
 * of 64 is one 10-bit reading), all finite:
 *   bias   the master bias B;
 *   dark   the master dark D; given with `bias`, a dark with the bias taken
 *          out (made with it), and then D + B is subtracted; given alone, a
 *          dark with the bias in it, and D alone is subtracted;
 *   flat   the master flat F, normalised to a mean of 1;
 *   defects_xy  `defects` sites, as pairs x (column 0 to 3343), y (row 0 to
 *          2483), in any order, repeats allowed; null when `defects` is 0.
 * Any may be null: a calibration of a defect map alone calibrates no value.
 * For a reading r (v = 64 r), the calibrated sample is 0 where r is 0 (a
 * dead sample, repaired and counted as without calibration), else
 * t = ((16 v - o) g + 2^19) >> 20 (64-bit integers, the shift a floor),
 * clamped to 1 ... 65535, with o = round(16 (D + B)), round(16 D),
 * round(16 B) or 0 as given above (half away from zero, saturated to the
 * int32 range) and g = round(65536 / max(F, 1/8)) or 65536 without a flat.
 * Then each defect site in columns 2 to 3341 is set to 0 and repaired as a
 * dead sample, counted apart (`defects` in the options); those in columns
 * 0, 1, 3342 and 3343, which the repair never replaces, keep their
 * calibrated values. A calibration takes 4 bytes a site when any master is
 * given (33 MB), 12 more for each of the few sites whose offset or gain
 * its compact tables list whole, and 6 bytes a defect.
 *
 * rawrgb_calibration_new puts the new calibration in `*out` and returns 0;
 * or -10, setting `*out` to null, for a null `out`, a value that is not
 * finite, a site outside the sensor, or a null defects_xy with defects
 * above 0; or -11 when memory runs out. rawrgb_calibration_free frees one
 * (null: nothing); no call may be using it then. */
RAWRGB_API int rawrgb_calibration_new(const float *bias, const float *dark, const float *flat,
                                      const uint32_t *defects_xy, size_t defects,
                                      struct rawrgb_calibration **out);
RAWRGB_API void rawrgb_calibration_free(struct rawrgb_calibration *calibration);

/* Balanced channels
 *
 * A conversion with a calibration in its options (any: a defect map alone,
 * or an empty one, too) by a finer method (RAWRGB_GRADIENT,
 * RAWRGB_DIRECTIONAL, RAWRGB_RI), of a readout (rawrgb_develop) or of a
 * mosaic (rawrgb_develop_mosaic), balances the channels of the repaired
 * mosaic before the method and restores them after it, so that the image
 * stays at the sensor's balance, only better interpolated
 * (docs/calibration.md, "Balanced channels"). The gains, in 16.16, come from
 * the grey world's sites (those of RAWRGB_WB_AUTO, repaired as the
 * conversion repairs them) in the rows whose number modulo 16 is 0 or 1: for each of R, G, B its mean M = floor(2^16 sum /
 * count), b = M0 / M rounded half up (M0 the least mean above 0), at least
 * 1024, or 65536 for a mean of 0; u = 2^32 / b rounded half up. Each
 * repaired sample v becomes (v b + 2^15) >> 16 before the method, each
 * finished value x becomes min(65535, (x u + 2^15) >> 16) after it, before
 * the white balance. Where every b is 65536 nothing is done. Bilinear, half
 * size and every conversion without a calibration are as they were, to the
 * byte. */

/* The samples of a readout after its calibration, as rawrgb_repaired_rows
 * hands them out: before the repair (`repair` 0: the dead samples and the
 * defect sites at 0) or after it (`repair` 1: the values every method
 * interpolates from). `report` (the dead samples, with `repair` 1) and
 * `defects` (the defect sites cleared) may each be null. A null calibration
 * is none: the rows of rawrgb_unpack_rows or rawrgb_repaired_rows. Returns
 * 0, -6, -4 or -10 (also for a `repair` other than 0 and 1). */
RAWRGB_API int rawrgb_calibrated_rows(const void *packed, size_t packed_bytes,
                                      const struct rawrgb_calibration *calibration, int repair,
                                      rawrgb_rows_fn take, void *context, struct rawrgb_report *report,
                                      struct rawrgb_report *defects);

/* The gains a conversion of the readout with `options` (null: the defaults)
 * applies, R G B: the three given for RAWRGB_WB_GAINS (as held, 16.16), the
 * grey world of the readout as that conversion repairs it (calibrated,
 * with a calibration in the options) for RAWRGB_WB_AUTO, 1 1 1 for
 * RAWRGB_WB_NONE. Returns 0, -6, -4, or -10 for a null pointer or options
 * that rawrgb_develop refuses. */
RAWRGB_API int rawrgb_develop_gains(const void *packed, size_t packed_bytes, const struct rawrgb_options *options,
                                    double gains[3]);

/* The grey-world gains of a readout, R G B (G is 1), as RAWRGB_WB_AUTO
 * applies them; a channel whose mean is 0 gets 1. Returns 0, -6, -4, or -10
 * for a null pointer. */
RAWRGB_API int rawrgb_grey_world(const void *packed, size_t packed_bytes, double gains[3]);

/* The library's table of names, for programs that show or take them; every
 * string is the library's, constant, never to be freed.
 *
 * The methods are numbered from 0 with no gap (RAWRGB_BILINEAR, the
 * default, is 0): rawrgb_method_name gives a method's word ("bilinear",
 * "gradient", "directional", "ri") and rawrgb_method_description a line about it,
 * each null for a number past the last; rawrgb_method_named gives the
 * method of a word, or -1 for a word (or a null) that names none. The
 * white-balance modes likewise ("none", "gains", "auto"). */
RAWRGB_API const char *rawrgb_method_name(int method);
RAWRGB_API const char *rawrgb_method_description(int method);
RAWRGB_API int rawrgb_method_named(const char *name);
RAWRGB_API const char *rawrgb_white_balance_name(int white_balance);
RAWRGB_API int rawrgb_white_balance_named(const char *name);

/* The statuses run from 0 down with no gap, to the first that has no
 * message. For each: its name in this header ("RAWRGB_WRONG_LENGTH"), a
 * one-line message, and its kind: "ok", "file", "memory or file" (-3: no
 * memory for the readout, or a file whose length can't be told), "memory",
 * "length", "report" or "argument". Each is null for a number that is no
 * status. */
RAWRGB_API const char *rawrgb_status_name(int status);
RAWRGB_API const char *rawrgb_status_message(int status);
RAWRGB_API const char *rawrgb_status_kind(int status);

/* Checks options as rawrgb_develop does before it reads anything: 0 for
 * options it takes (null is the defaults), or -10 for the first field it
 * does not, with `*message` (when `message` is not null) a line naming the
 * field and what it may be; null after 0. */
RAWRGB_API int rawrgb_options_check(const struct rawrgb_options *options, const char **message);

/* The library's version, "MAJOR.MINOR.PATCH". */
RAWRGB_API const char *rawrgb_version(void);

/* Stacking
 *
 * A stack combines N readouts of one scene (lights, or any frames) site by
 * site into one mosaic, as rawrgb-stack stacks lights (docs/calibration.md,
 * "Combining frames" and "Stacking lights"): each frame is unpacked to the
 * 16-bit scale and, with a calibration, calibrated (its offsets and gains;
 * its defect map is not applied here but by rawrgb_develop_mosaic, which
 * repairs the stack); a 0 (a dead reading) is missing and left out; each
 * site's values are combined by `method`; the result x is floor(x + 0.5)
 * clamped to 0 ... 65535; a site with no value left is 0. The mosaic is
 * that of rawrgb_develop_mosaic: RAWRGB_WIDTH unsigned 16-bit values a row
 * (RAWRGB_SAMPLE_ROW_BYTES, host order), top row first, not yet repaired:
 * rawrgb_develop_mosaic with the same calibration in its options (or none)
 * repairs the dead sites (no frame had a reading) and the defect map's, and
 * demosaics it, which gives rawrgb-stack's image (--demosaic) and repaired
 * mosaic (--mosaic) to the bit.
 *
 * Methods of combining, numbered from 0 with no gap (the words from
 * rawrgb_stack_method_name, a line from rawrgb_stack_method_description,
 * the number of a word from rawrgb_stack_method_named, -1 for none):
 *   RAWRGB_STACK_MEDIAN      the median (the mean of the two middle ones);
 *   RAWRGB_STACK_MEAN        the mean;
 *   RAWRGB_STACK_SIGMA       kappa-sigma clipping, `reject` the kappas
 *                            (low, high): the mean of what is kept;
 *   RAWRGB_STACK_WINSORIZED  winsorized sigma clipping, likewise (the
 *                            default, with kappas 3, 3).
 * The arithmetic is written out in docs/calibration.md; it is the same bits
 * at any number of threads and on every processor.
 *
 * threads: 0 (the processors the process may use) or 1 to
 * RAWRGB_THREADS_MAX. first_row, rows: the rows of the mosaic made, from
 * first_row (0 to 2483), `rows` of them (0: to the last row); each row is
 * the same bits whatever band it is made in, so bands made apart (on a
 * cluster, say) join into the whole stack.
 *
 * Fill the options with rawrgb_stack_options_init, then set what differs;
 * `size` is the rule of struct rawrgb_options: fields a later library adds
 * take their defaults for a caller that does not know them.
 * rawrgb_stack_options_check checks them as the calls do, with a message
 * naming the first field it does not take.
 *
 * Memory: the frames are read band by band (the same rows of every frame at
 * once), into at most 64 MiB of values whatever their number (at least 2
 * rows a band), plus about 0.1 MB a thread; the mosaic is the caller's.
 * rawrgb_stack_files reads no frame whole.
 *
 * rawrgb_stack: the frames in memory, `count` readouts (`frames[i]`
 * frame_bytes[i] long). rawrgb_stack_files: the readouts in the files at
 * `paths` (UTF-8 on Windows), each opened and checked to be a regular file
 * of RAWRGB_PACKED_BYTES before any is read, then read by positioned reads;
 * no file is written. Both write `mosaic`, mosaic_bytes long: `rows` (or
 * the rows to the last) times RAWRGB_SAMPLE_ROW_BYTES, and return 0; or a
 * failure, with the mosaic's content then unspecified and, where the
 * failure is a frame's, its index (from 0) in `*failed` when `failed` is
 * not null:
 *   -10 a null `frames`, `paths`, `frame_bytes` or `mosaic`, a
 *       count of 0, options the check refuses, a mosaic_bytes that is not
 *       the rows', a mosaic that overlaps a frame; a null frame or path
 *       (`*failed` names it);
 *   -6  a frame that is not RAWRGB_PACKED_BYTES long (or, in a file, is no
 *       regular file: a folder is -1);
 *   -1  a file that can't be opened; -7 one that can't be read in full;
 *   -5  no memory for the band. */
enum { RAWRGB_STACK_MEDIAN = 0, RAWRGB_STACK_MEAN = 1, RAWRGB_STACK_SIGMA = 2, RAWRGB_STACK_WINSORIZED = 3 };

struct rawrgb_stack_options {
    size_t size;       /* sizeof(struct rawrgb_stack_options), set by rawrgb_stack_options_init */
    int method;        /* RAWRGB_STACK_WINSORIZED (default), ... */
    double reject[2];  /* the kappas, low and high, each 0 to 1000, for sigma and winsorized;
                          default 3, 3 */
    int threads;       /* 0 (default) or 1 to RAWRGB_THREADS_MAX */
    const struct rawrgb_calibration *calibration; /* null (default) or one from
                          rawrgb_calibration_new: its masters calibrate each frame */
    int first_row;     /* 0 (default) to RAWRGB_HEIGHT - 1 */
    int rows;          /* 0 (default: to the last row), or how many */
};

RAWRGB_API void rawrgb_stack_options_init(struct rawrgb_stack_options *options);
RAWRGB_API int rawrgb_stack_options_check(const struct rawrgb_stack_options *options, const char **message);
RAWRGB_API int rawrgb_stack(const void *const *frames, const size_t *frame_bytes, size_t count,
                            const struct rawrgb_stack_options *options, uint16_t *mosaic, size_t mosaic_bytes,
                            size_t *failed);
RAWRGB_API int rawrgb_stack_files(const char *const *paths, size_t count, const struct rawrgb_stack_options *options,
                                  uint16_t *mosaic, size_t mosaic_bytes, size_t *failed);
RAWRGB_API const char *rawrgb_stack_method_name(int method);
RAWRGB_API const char *rawrgb_stack_method_description(int method);
RAWRGB_API int rawrgb_stack_method_named(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* RAWRGB_RAWRGB_H */
