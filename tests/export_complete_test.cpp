// IsComplete on small files of every format, made by rawrgb-export's own
// writers: the file as written is complete; the same file cut short at any
// length, lengthened where the length is exact, judged with another shape
// or as another format, garbage, or no regular file at all, is not.
#include "complete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "format.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

namespace fs = std::filesystem;

constexpr Format kFormats[] = {Format::kRgb, Format::kTiff, Format::kPng, Format::kPpm,
                               Format::kPam, Format::kNpy,  Format::kDng, Format::kFits};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The picture's rows, as the writers take them: every sample distinct (for
// 8 bits, as far as 256 values go).
std::vector<std::vector<std::uint8_t>> Rows(const Shape& shape) {
    std::vector<std::vector<std::uint8_t>> rows;
    std::uint32_t next = 1;
    for (int y = 0; y < shape.height; ++y) {
        std::vector<std::uint8_t> row(shape.row_bytes());
        if (shape.depth == 16) {
            for (std::size_t i = 0; i < row.size() / 2; ++i, next += 613) {
                const auto v = static_cast<std::uint16_t>(next);
                std::memcpy(row.data() + 2 * i, &v, 2);
            }
        } else {
            for (auto& v : row) v = static_cast<std::uint8_t>(next++);
        }
        rows.push_back(row);
    }
    return rows;
}

using MakeWriter = std::function<std::unique_ptr<RowWriter>(std::FILE*)>;

struct Case {
    std::string name;
    Format format;
    Shape shape;
    MakeWriter make;  // null: the rows as they are (rgb)
    std::string path;
    std::string bytes;  // the file as written
};

// Where the file's length is all there is to go by, or where its last bytes
// must be the end chunk: one byte more is not the file written.
bool LengthIsExact(Format format) { return format != Format::kTiff && format != Format::kDng; }

std::vector<Case> Cases() {
    const DngTags tags;
    const auto tiff = [](int level) { return [level](std::FILE* f) { return TiffWriter(f, level); }; };
    const auto png = [](int level) { return [level](std::FILE* f) { return PngWriter(f, level); }; };
    const auto netpbm = [](bool pam) { return [pam](std::FILE* f) { return NetpbmWriter(f, pam); }; };
    const MakeWriter npy = [](std::FILE* f) { return NpyWriter(f); };
    const MakeWriter dng = [tags](std::FILE* f) { return DngWriter(f, tags); };
    const auto fits = [](bool mosaic) {
        FitsKeys keys;
        keys.mosaic = mosaic;
        return [keys](std::FILE* f) { return FitsWriter(f, keys); };
    };
    // The TIFFs and the DNG are 37 rows high: three strips, the last partial.
    return {
        {"rgb-rgb16", Format::kRgb, {7, 5, 3, 16}, nullptr, {}, {}},
        {"rgb-grey8", Format::kRgb, {7, 5, 1, 8}, nullptr, {}, {}},
        {"tiff-rgb16", Format::kTiff, {7, 37, 3, 16}, tiff(0), {}, {}},
        {"tiff-grey8", Format::kTiff, {7, 5, 1, 8}, tiff(0), {}, {}},
        {"tiff-deflate-rgb16", Format::kTiff, {7, 37, 3, 16}, tiff(6), {}, {}},
        {"tiff-deflate-grey16", Format::kTiff, {7, 37, 1, 16}, tiff(1), {}, {}},
        {"dng", Format::kDng, {7, 37, 1, 16}, dng, {}, {}},
        {"png-rgb16", Format::kPng, {7, 5, 3, 16}, png(1), {}, {}},
        {"png-grey8", Format::kPng, {7, 5, 1, 8}, png(6), {}, {}},
        // Stored: 23,080 bytes of data, in three IDAT chunks.
        {"png-stored-rgb16", Format::kPng, {96, 40, 3, 16}, png(0), {}, {}},
        {"ppm-rgb16", Format::kPpm, {7, 5, 3, 16}, netpbm(false), {}, {}},
        {"pgm-grey8", Format::kPpm, {7, 5, 1, 8}, netpbm(false), {}, {}},
        {"pam-rgb16", Format::kPam, {7, 5, 3, 16}, netpbm(true), {}, {}},
        {"pam-grey8", Format::kPam, {7, 5, 1, 8}, netpbm(true), {}, {}},
        {"npy-rgb16", Format::kNpy, {7, 5, 3, 16}, npy, {}, {}},
        {"npy-grey8", Format::kNpy, {7, 5, 1, 8}, npy, {}, {}},
        {"fits-rgb16", Format::kFits, {7, 5, 3, 16}, fits(false), {}, {}},
        {"fits-mosaic16", Format::kFits, {7, 37, 1, 16}, fits(true), {}, {}},
        {"fits-grey8", Format::kFits, {7, 5, 1, 8}, fits(false), {}, {}},
    };
}

// Writes `c`'s picture to its path, through its writer.
void Make(Case& c) {
    std::FILE* f = std::fopen(c.path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << c.path;
    const auto rows = Rows(c.shape);
    if (c.make) {
        auto writer = c.make(f);
        writer->Start(c.shape);
        for (const auto& row : rows) writer->Row(row.data());
        EXPECT_TRUE(writer->Finish()) << c.name;
    } else {
        for (const auto& row : rows) EXPECT_EQ(std::fwrite(row.data(), 1, row.size(), f), row.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
    c.bytes = Read(c.path);
    ASSERT_FALSE(c.bytes.empty()) << c.name;
}

// The shapes that differ from `shape` in one respect: each of width and
// height one more and one less, the other channel count, the other depth,
// and width and height swapped (except for rgb, whose file names no shape:
// swapped, its length is the same).
std::vector<Shape> OtherShapes(const Shape& shape, Format format) {
    std::vector<Shape> others;
    for (const int d : {-1, 1}) {
        others.push_back({shape.width + d, shape.height, shape.channels, shape.depth});
        others.push_back({shape.width, shape.height + d, shape.channels, shape.depth});
    }
    others.push_back({shape.width, shape.height, shape.channels == 3 ? 1 : 3, shape.depth});
    others.push_back({shape.width, shape.height, shape.channels, shape.depth == 16 ? 8 : 16});
    if (format != Format::kRgb) others.push_back({shape.height, shape.width, shape.channels, shape.depth});
    return others;
}

std::string Describe(const Shape& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(s.channels) + "@" +
           std::to_string(s.depth);
}

class ExportComplete : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "rawrgb-complete-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = new std::string(pattern);
        cases_ = new std::vector<Case>(Cases());
        for (auto& c : *cases_) {
            c.path = *dir_ + "/" + c.name + "." + ExtensionOf(c.format);
            Make(c);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*dir_, ignored);
        delete cases_;
        delete dir_;
    }

    static std::string Scratch(const std::string& name) { return *dir_ + "/" + name; }

    static std::string* dir_;
    static std::vector<Case>* cases_;
};

std::string* ExportComplete::dir_ = nullptr;
std::vector<Case>* ExportComplete::cases_ = nullptr;

TEST_F(ExportComplete, TakesEachFileAsItsWriterWroteIt) {
    for (const auto& c : *cases_) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsComplete(c.path, c.format, c.shape));
    }
}

// Every length short of the whole, from nothing to one byte short: just
// past the header, half, all but the directory or the end chunk.
TEST_F(ExportComplete, RefusesTheFileCutShort) {
    const std::string cut = Scratch("cut");
    for (const auto& c : *cases_) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> taken;
        // Every length near either end (the headers, the directories and the
        // values written after them), and a sample between.
        const std::size_t size = c.bytes.size(), ends = 600;
        for (std::size_t length = 0; length < size; length += length < ends || length + ends >= size ? 1 : 61) {
            Write(cut, c.bytes.substr(0, length));
            if (IsComplete(cut, c.format, c.shape)) taken.push_back(length);
        }
        EXPECT_TRUE(taken.empty()) << "of " << c.bytes.size() << " bytes, taken as complete cut to "
                                   << testing::PrintToString(taken);
    }
}

TEST_F(ExportComplete, RefusesAByteMoreWhereTheLengthOrTheEndIsFixed) {
    const std::string longer = Scratch("longer");
    int judged = 0;
    for (const auto& c : *cases_) {
        if (!LengthIsExact(c.format)) continue;
        SCOPED_TRACE(c.name);
        for (const char extra : {'\0', '\n'}) {
            Write(longer, c.bytes + extra);
            EXPECT_FALSE(IsComplete(longer, c.format, c.shape)) << "with byte " << int(extra) << " appended";
        }
        ++judged;
    }
    EXPECT_GT(judged, 0);
}

TEST_F(ExportComplete, RefusesEveryOtherShape) {
    for (const auto& c : *cases_) {
        for (const Shape& other : OtherShapes(c.shape, c.format)) {
            SCOPED_TRACE(c.name + " judged as " + Describe(other));
            EXPECT_FALSE(IsComplete(c.path, c.format, other));
        }
    }
}

// A TIFF is no DNG and a DNG no TIFF, though the same container.
TEST_F(ExportComplete, RefusesEveryOtherFormat) {
    for (const auto& c : *cases_) {
        for (const Format other : kFormats) {
            if (other == c.format) continue;
            SCOPED_TRACE(c.name + " judged as " + ExtensionOf(other));
            EXPECT_FALSE(IsComplete(c.path, other, c.shape));
        }
    }
}

// Noise of the very length of the file written (for every format but rgb,
// where any bytes of the length are a picture).
TEST_F(ExportComplete, RefusesGarbageOfTheSameLength) {
    const std::string garbage = Scratch("garbage");
    std::mt19937 rng(20240607);
    for (const auto& c : *cases_) {
        if (c.format == Format::kRgb) continue;
        SCOPED_TRACE(c.name);
        std::string noise(c.bytes.size(), '\0');
        for (auto& b : noise) b = static_cast<char>(rng());
        Write(garbage, noise);
        EXPECT_FALSE(IsComplete(garbage, c.format, c.shape));
    }
}

// A header that says something else of the same shape, in as many bytes:
// another byte order, Fortran order, another version or magic, another
// maxval or tuple type.
TEST_F(ExportComplete, RefusesAHeaderOfAnotherKind) {
    const struct {
        const char* name;
        std::string from, to;
    } edits[] = {
        {"npy-rgb16", "'<u2'", "'>u2'"},
        {"npy-grey8", "'|u1'", "'|i1'"},
        {"npy-rgb16", "False", "True "},
        {"npy-rgb16", std::string("NUMPY\x01", 6), std::string("NUMPY\x02", 6)},
        {"ppm-rgb16", "P6", "P3"},
        {"ppm-rgb16", "65535", "65534"},
        {"pgm-grey8", "255", "254"},
        {"pam-rgb16", "MAXVAL 65535", "MAXVAL 32767"},
        {"pam-rgb16", "TUPLTYPE RGB", "TUPLTYPE BGR"},
        {"pam-grey8", "TUPLTYPE GRAYSCALE", "TUPLTYPE GRAYSCALF"},
        {"pam-grey8", "ENDHDR", "ENDHDX"},
    };
    const std::string edited = Scratch("edited");
    for (const auto& e : edits) {
        SCOPED_TRACE(std::string(e.name) + ": " + e.from + " -> " + e.to);
        const auto c = std::find_if(cases_->begin(), cases_->end(), [&](const Case& c) { return c.name == e.name; });
        ASSERT_NE(c, cases_->end());
        std::string bytes = c->bytes;
        const std::size_t at = bytes.find(e.from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, e.from.size(), e.to);
        Write(edited, bytes);
        EXPECT_FALSE(IsComplete(edited, c->format, c->shape));
    }
}

// Where each chunk of a PNG begins, from its layout: the signature, then
// a length (big-endian), a type, the data and a CRC a chunk.
std::vector<std::size_t> PngChunks(const std::string& png) {
    std::vector<std::size_t> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        chunks.push_back(at);
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
        at += 12 + std::size_t{length};
    }
    return chunks;
}

// Every IDAT's length field made another number, the rest of the file as
// it was: the chunks no longer lead to the IEND at the end, though the
// head and the tail are intact.
TEST_F(ExportComplete, RefusesAPngWhoseDataLengthIsDamaged) {
    const std::string damaged = Scratch("damaged.png");
    const struct {
        const char* name;
        std::function<std::uint32_t(std::uint32_t)> to;
    } damages[] = {
        {"one more", [](std::uint32_t n) { return n + 1; }},
        {"one less", [](std::uint32_t n) { return n - 1; }},
        {"a CRC more", [](std::uint32_t n) { return n + 4; }},
        {"none", [](std::uint32_t) { return 0u; }},
        {"beyond PNG's largest", [](std::uint32_t n) { return n | 0x80000000u; }},
        {"beyond the file", [](std::uint32_t n) { return n + (1u << 20); }},
    };
    int idats = 0;
    for (const auto& c : *cases_) {
        if (c.format != Format::kPng) continue;
        for (const std::size_t at : PngChunks(c.bytes)) {
            if (c.bytes.compare(at + 4, 4, "IDAT") != 0) continue;
            ++idats;
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(c.bytes[at + i]);
            for (const auto& d : damages) {
                SCOPED_TRACE(c.name + ": the IDAT at " + std::to_string(at) + ", its length " + d.name);
                std::string bytes = c.bytes;
                const std::uint32_t to = d.to(length);
                for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(to >> (24 - 8 * i));
                Write(damaged, bytes);
                EXPECT_FALSE(IsComplete(damaged, c.format, c.shape));
            }
        }
    }
    EXPECT_GE(idats, 5) << "three chunks of the stored PNG and one of each other";
}

// What the writers never make, a TIFF with its directory ahead of its
// strips, cut short anywhere in the strips: only the strips' extents can
// tell that it is not whole. Two strips of 3 and 2 rows of a 7 x 5 grey
// picture, their offsets and byte counts as two SHORTs each.
TEST_F(ExportComplete, ChecksThatEveryStripIsWithinTheFile) {
    const Shape shape{7, 5, 1, 8};
    std::string tiff("II*\0", 4);
    auto le16 = [&](std::uint32_t v) {
        tiff += static_cast<char>(v & 0xff);
        tiff += static_cast<char>(v >> 8 & 0xff);
    };
    auto le32 = [&](std::uint32_t v) {
        le16(v & 0xffff);
        le16(v >> 16);
    };
    constexpr std::uint32_t kEntries = 9, kData = 8 + 2 + kEntries * 12 + 4;
    constexpr std::uint32_t kFirst = 3 * 7, kSecond = 2 * 7;
    auto entry = [&](std::uint32_t tag, std::uint32_t count, std::uint32_t first, std::uint32_t second = 0) {
        le16(tag);
        le16(3);  // SHORT
        le32(count);
        le16(first);
        le16(second);
    };
    le32(8);
    le16(kEntries);
    entry(256, 1, 7);                      // ImageWidth
    entry(257, 1, 5);                      // ImageLength
    entry(258, 1, 8);                      // BitsPerSample
    entry(259, 1, 1);                      // Compression: none
    entry(262, 1, 1);                      // Photometric: black is zero
    entry(273, 2, kData, kData + kFirst);  // StripOffsets
    entry(277, 1, 1);                      // SamplesPerPixel
    entry(278, 1, 3);                      // RowsPerStrip
    entry(279, 2, kFirst, kSecond);        // StripByteCounts
    le32(0);
    ASSERT_EQ(tiff.size(), kData);
    for (const auto& row : Rows(shape)) tiff.append(row.begin(), row.end());

    const std::string path = Scratch("directory-first.tiff");
    Write(path, tiff);
    ASSERT_TRUE(IsComplete(path, Format::kTiff, shape)) << "the whole file, the ground for the cuts below";
    std::vector<std::size_t> taken;
    for (std::size_t length = kData; length < tiff.size(); ++length) {
        Write(path, tiff.substr(0, length));
        if (IsComplete(path, Format::kTiff, shape)) taken.push_back(length);
    }
    EXPECT_TRUE(taken.empty()) << "taken as complete cut to " << testing::PrintToString(taken);
}

// A missing path, a directory and a FIFO (which must not block the check),
// as every format.
TEST_F(ExportComplete, RefusesWhatIsNoRegularFile) {
    const std::string fifo = Scratch("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {Scratch("missing.tiff"), *dir_, fifo}) {
        for (const Format format : kFormats) {
            SCOPED_TRACE(path + " as " + ExtensionOf(format));
            EXPECT_FALSE(IsComplete(path, format, {7, 5, 1, 16}));
        }
    }
    EXPECT_FALSE(IsComplete(Scratch("missing.tiff"), Format::kNone, {7, 5, 1, 16}));
}

// Shapes no writer makes, each against a file whose length would fit it.
TEST_F(ExportComplete, RefusesAShapeNoWriterMakes) {
    const struct {
        Shape shape;
        std::size_t bytes;
    } cases[] = {{{0, 5, 3, 16}, 0}, {{7, 0, 3, 16}, 0}, {{7, 5, 2, 16}, 140}, {{7, 5, 3, 12}, 7 * 5 * 3 * 12 / 8},
                 {{-7, -5, 3, 16}, 210}};
    const std::string path = Scratch("odd.rgb");
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.shape));
        Write(path, std::string(c.bytes, '\x5a'));
        EXPECT_FALSE(IsComplete(path, Format::kRgb, c.shape));
    }
}

// Several threads judging the same files at once all reach the one answer.
TEST_F(ExportComplete, JudgesAlikeFromSeveralThreads) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int pass = 0; pass < 25; ++pass) {
                for (const auto& c : *cases_) {
                    if (!IsComplete(c.path, c.format, c.shape)) ++wrong;
                    if (IsComplete(c.path, c.format, {c.shape.width + 1, c.shape.height, c.shape.channels,
                                                      c.shape.depth})) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace rawrgb::exporter
