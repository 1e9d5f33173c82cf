// Judged by plain positioned reads of the file's head, its TIFF directory
// (with the values it keeps out of line), a PNG's chunk heads and its tail:
// no library, whose message handlers would be the whole process's, and no
// state shared between calls. Beyond what complete.h lists, a TIFF's or DNG's
// photometric interpretation must be the writer's (RGB or black-is-zero;
// CFA and a DNGVersion for a DNG), each of its out-of-line values must lie
// within the file, and an uncompressed strip must be exactly as long as its
// rows.
#include "complete.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_layer.h"

namespace rawrgb::exporter {
namespace {

using Bytes = std::string;

// A regular file opened for reading (anything else, a FIFO included, is
// refused without blocking), read by position: no state shared between
// calls or threads.
class Input {
public:
    explicit Input(const std::string& path) {
        files::Facts facts;
        regular_ = files::OpenInput(path.c_str(), file_.receive()) && files::FactsOf(file_.get(), &facts) &&
                   facts.kind == files::Kind::kRegular;
        if (regular_) size_ = facts.length;
    }

    bool regular() const { return regular_; }
    std::uint64_t size() const { return size_; }

    // The `count` bytes at `offset`, or nothing unless all of them are in
    // the file.
    std::optional<Bytes> Read(std::uint64_t offset, std::uint64_t count) const {
        if (offset > size_ || count > size_ - offset) return std::nullopt;
        Bytes bytes(static_cast<std::size_t>(count), '\0');
        std::size_t got = 0;
        if (!files::ReadAt(file_.get(), offset, bytes.data(), bytes.size(), &got) || got != bytes.size()) {
            return std::nullopt;
        }
        return bytes;
    }

private:
    files::FileOwner file_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
};

unsigned Byte(const Bytes& b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t Le16(const Bytes& b, std::size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
std::uint32_t Le32(const Bytes& b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return Byte(b, at) << 24 | Byte(b, at + 1) << 16 | Byte(b, at + 2) << 8 | Byte(b, at + 3);
}

// The picture's bytes, or nothing for a shape that no writer makes (or
// whose size would not fit in 64 bits).
std::optional<std::uint64_t> DataBytes(const Shape& shape) {
    if (shape.width <= 0 || shape.height <= 0) return std::nullopt;
    if ((shape.channels != 1 && shape.channels != 3) || (shape.depth != 8 && shape.depth != 16)) return std::nullopt;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(shape.width), static_cast<std::uint64_t>(shape.height),
                               &bytes) ||
        __builtin_mul_overflow(bytes, shape.pixel_bytes(), &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// A decimal number, all of `text`.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// --- rgb ---

bool RawComplete(const Input& in, std::uint64_t data) { return in.size() == data; }

// --- tiff, dng ---

constexpr std::uint16_t kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259,
                        kPhotometric = 262, kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278,
                        kStripByteCounts = 279, kPlanarConfig = 284, kDngVersion = 50706;
constexpr std::uint32_t kNoCompression = 1, kMinIsBlack = 1, kRgb = 2, kCfa = 32803;
constexpr std::uint32_t kMostEntries = 4096;  // far more than any of ours

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;  // the entry's 4 bytes: the values, or where they are
};

// The first directory of a classic little-endian TIFF, if it lies within
// the file.
std::optional<std::vector<Entry>> FirstDirectory(const Input& in) {
    const auto head = in.Read(0, 8);
    if (!head || head->compare(0, 4, std::string_view("II*\0", 4)) != 0) return std::nullopt;
    const std::uint32_t at = Le32(*head, 4);
    const auto count = in.Read(at, 2);
    if (at < 8 || !count) return std::nullopt;
    const std::uint32_t entries = Le16(*count, 0);
    if (entries == 0 || entries > kMostEntries) return std::nullopt;
    // The entries and the next directory's offset.
    const auto table = in.Read(std::uint64_t{at} + 2, std::uint64_t{entries} * 12 + 4);
    if (!table) return std::nullopt;
    std::vector<Entry> directory;
    for (std::size_t e = 0; e < std::size_t{entries} * 12; e += 12) {
        const auto tag = static_cast<std::uint16_t>(Le16(*table, e));
        const auto type = static_cast<std::uint16_t>(Le16(*table, e + 2));
        directory.push_back({tag, type, Le32(*table, e + 4), table->substr(e + 8, 4)});
    }
    return directory;
}

// The bytes a value of a TIFF type takes, 0 for a type we don't know.
std::uint64_t TypeBytes(std::uint16_t type) {
    static constexpr std::uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(kBytes) ? kBytes[type] : 0;
}

// Every value that the directory keeps out of line lies within the file:
// libtiff writes them after the directory, the file's last bytes.
bool ValuesWithin(const Input& in, const std::vector<Entry>& directory) {
    for (const auto& entry : directory) {
        const std::uint64_t bytes = TypeBytes(entry.type) * entry.count;
        if (bytes > 4 && std::uint64_t{Le32(entry.value, 0)} + bytes > in.size()) return false;
    }
    return true;
}

const Entry* Find(const std::vector<Entry>& directory, std::uint16_t tag) {
    for (const auto& entry : directory) {
        if (entry.tag == tag) return &entry;
    }
    return nullptr;
}

// The SHORT or LONG values of a tag, at most `most` of them; nothing for a
// tag that is missing, of another type, longer, or beyond the file.
std::optional<std::vector<std::uint32_t>> Values(const Input& in, const std::vector<Entry>& directory,
                                                 std::uint16_t tag, std::uint64_t most) {
    const Entry* entry = Find(directory, tag);
    if (entry == nullptr || (entry->type != 3 && entry->type != 4) || entry->count > most) return std::nullopt;
    const std::uint64_t size = entry->type == 3 ? 2 : 4;
    const std::uint64_t bytes = size * entry->count;
    const auto data = bytes <= 4 ? std::optional<Bytes>(entry->value) : in.Read(Le32(entry->value, 0), bytes);
    if (!data) return std::nullopt;
    std::vector<std::uint32_t> values;
    for (std::size_t at = 0; at < bytes; at += size) values.push_back(size == 2 ? Le16(*data, at) : Le32(*data, at));
    return values;
}

// The one value of a tag, or `absent` when the directory has none.
std::optional<std::uint32_t> Value(const Input& in, const std::vector<Entry>& directory, std::uint16_t tag,
                                   std::optional<std::uint32_t> absent = std::nullopt) {
    if (Find(directory, tag) == nullptr) return absent;
    const auto values = Values(in, directory, tag, 1);
    if (!values || values->size() != 1) return std::nullopt;
    return values->front();
}

bool NamesShape(const Input& in, const std::vector<Entry>& directory, const Shape& shape) {
    const auto width = Value(in, directory, kImageWidth);
    const auto length = Value(in, directory, kImageLength);
    const auto channels = Value(in, directory, kSamplesPerPixel, 1);
    const auto depths = Values(in, directory, kBitsPerSample, 3);
    if (!width || !length || !channels || !depths) return false;
    if (*width != static_cast<std::uint32_t>(shape.width) || *length != static_cast<std::uint32_t>(shape.height) ||
        *channels != static_cast<std::uint32_t>(shape.channels) || depths->size() != *channels) {
        return false;
    }
    for (const std::uint32_t depth : *depths) {
        if (depth != static_cast<std::uint32_t>(shape.depth)) return false;
    }
    return Value(in, directory, kPlanarConfig, 1) == 1u;
}

// Every strip the picture needs is named and lies within the file;
// uncompressed, each is exactly as long as its rows.
bool StripsWithin(const Input& in, const std::vector<Entry>& directory, const Shape& shape) {
    const auto rows_per_strip = Value(in, directory, kRowsPerStrip, 0xffffffffu);
    const auto compression = Value(in, directory, kCompression, kNoCompression);
    if (!rows_per_strip || *rows_per_strip == 0 || !compression) return false;
    const std::uint64_t height = static_cast<std::uint64_t>(shape.height);
    const std::uint64_t rows = *rows_per_strip < height ? *rows_per_strip : height;
    const std::uint64_t strips = (height + rows - 1) / rows;
    const auto offsets = Values(in, directory, kStripOffsets, strips);
    const auto counts = Values(in, directory, kStripByteCounts, strips);
    if (!offsets || !counts || offsets->size() != strips || counts->size() != strips) return false;
    for (std::size_t i = 0; i < strips; ++i) {
        const std::uint64_t end = std::uint64_t{(*offsets)[i]} + (*counts)[i];
        if ((*counts)[i] == 0 || end > in.size()) return false;
        const std::uint64_t strip_rows = i + 1 < strips ? rows : height - rows * (strips - 1);
        if (*compression == kNoCompression && (*counts)[i] != strip_rows * shape.row_bytes()) return false;
    }
    return true;
}

// The DNG writer keeps the picture in the first directory, its only one,
// as a TIFF has it: the one directory to judge for both.
bool TiffComplete(const Input& in, const Shape& shape, bool dng) {
    const auto directory = FirstDirectory(in);
    if (!directory || !ValuesWithin(in, *directory) || !NamesShape(in, *directory, shape)) return false;
    const std::uint32_t photometric = dng ? kCfa : shape.channels == 3 ? kRgb : kMinIsBlack;
    if (Value(in, *directory, kPhotometric) != photometric) return false;
    if (dng && Find(*directory, kDngVersion) == nullptr) return false;
    return StripsWithin(in, *directory, shape);
}

// --- png ---

// A chunk is its data's length (at most 2^31 - 1), its type (four ASCII
// letters), the data and a CRC of 4 bytes. From the IHDR on, each length
// must lead to the next chunk's head, every IDAT must be in one run, and
// the chain must end at the IEND that is the file's last 12 bytes: one
// pread of 8 bytes a chunk, the data and the CRCs unread.
bool ChunksLeadToTheEnd(const Input& in, std::uint64_t first, std::uint64_t end) {
    constexpr std::uint32_t kMostLength = 0x7fffffffu;
    enum { kBefore, kIn, kAfter } data = kBefore;  // where the IDAT run is
    for (std::uint64_t at = first; at != end;) {
        const auto head = in.Read(at, 8);
        if (!head) return false;
        const std::uint32_t length = Be32(*head, 0);
        const std::string_view type = std::string_view(*head).substr(4, 4);
        for (const char c : type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        }
        if (length > kMostLength || type == "IHDR" || type == "IEND") return false;
        if (type == "IDAT") {
            if (data == kAfter) return false;
            data = kIn;
        } else if (data == kIn) {
            data = kAfter;
        }
        at += std::uint64_t{12} + length;
        if (at > end) return false;
    }
    return data != kBefore;
}

bool PngComplete(const Input& in, const Shape& shape) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    static constexpr std::string_view kIhdr("\0\0\0\x0dIHDR", 8);
    static constexpr std::string_view kIend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    constexpr std::uint64_t kHead = 8 + 25;  // the signature and IHDR
    if (in.size() < kHead + kIend.size()) return false;
    const auto head = in.Read(0, kHead);
    const auto tail = in.Read(in.size() - kIend.size(), kIend.size());
    if (!head || !tail || head->compare(0, 8, kSignature) != 0 || head->compare(8, 8, kIhdr) != 0) return false;
    const unsigned colour = shape.channels == 3 ? 2 : 0;
    return Be32(*head, 16) == static_cast<std::uint32_t>(shape.width) &&
           Be32(*head, 20) == static_cast<std::uint32_t>(shape.height) &&
           Byte(*head, 24) == static_cast<unsigned>(shape.depth) && Byte(*head, 25) == colour && *tail == kIend &&
           ChunksLeadToTheEnd(in, kHead, in.size() - kIend.size());
}

// --- npy ---

struct NpyHeader {
    std::string descr;
    std::optional<bool> fortran_order;
    std::vector<std::uint64_t> shape;
};

// Reads the Python literals of a .npy header: strings, True/False and
// tuples of numbers.
class Literal {
public:
    explicit Literal(std::string_view text) : text_(text) {}

    bool AtEnd() {
        SkipSpace();
        return at_ == text_.size();
    }
    bool Take(char c) {
        SkipSpace();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool Peek(char c) {
        SkipSpace();
        return at_ < text_.size() && text_[at_] == c;
    }
    std::optional<std::string> String() {
        SkipSpace();
        if (at_ == text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return std::nullopt;
        const std::size_t end = text_.find(text_[at_], at_ + 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
        return value;
    }
    std::optional<bool> Boolean() {
        SkipSpace();
        for (const bool value : {true, false}) {
            const std::string_view word = value ? "True" : "False";
            if (text_.substr(at_, word.size()) == word) {
                at_ += word.size();
                return value;
            }
        }
        return std::nullopt;
    }
    // "(5, 7, 3)", "(5, 7)", a trailing comma allowed.
    std::optional<std::vector<std::uint64_t>> Tuple() {
        if (!Take('(')) return std::nullopt;
        std::vector<std::uint64_t> values;
        while (!Take(')')) {
            SkipSpace();
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            const auto value = Number(text_.substr(start, at_ - start));
            if (!value) return std::nullopt;
            values.push_back(*value);
            if (!Take(',') && !Peek(')')) return std::nullopt;
        }
        return values;
    }

private:
    void SkipSpace() {
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The header's dict, each of its three keys once and no other.
std::optional<NpyHeader> ParseNpyHeader(std::string_view text) {
    Literal literal(text);
    NpyHeader header;
    bool descr = false, shape = false;
    if (!literal.Take('{')) return std::nullopt;
    while (!literal.Take('}')) {
        const auto key = literal.String();
        if (!key || !literal.Take(':')) return std::nullopt;
        if (*key == "descr" && !descr) {
            const auto value = literal.String();
            if (!value) return std::nullopt;
            header.descr = *value;
            descr = true;
        } else if (*key == "fortran_order" && !header.fortran_order) {
            header.fortran_order = literal.Boolean();
            if (!header.fortran_order) return std::nullopt;
        } else if (*key == "shape" && !shape) {
            const auto value = literal.Tuple();
            if (!value) return std::nullopt;
            header.shape = *value;
            shape = true;
        } else {
            return std::nullopt;
        }
        if (!literal.Take(',') && !literal.Peek('}')) return std::nullopt;
    }
    if (!descr || !shape || !header.fortran_order || !literal.AtEnd()) return std::nullopt;
    return header;
}

bool NpyComplete(const Input& in, const Shape& shape, std::uint64_t data) {
    constexpr std::uint64_t kPreamble = 10;  // magic, version, header length
    const auto preamble = in.Read(0, kPreamble);
    if (!preamble || preamble->compare(0, 8, std::string_view("\x93NUMPY\x01\x00", 8)) != 0) return false;
    const std::uint32_t length = Le16(*preamble, 8);
    const auto text = in.Read(kPreamble, length);
    if (!text || text->empty() || text->back() != '\n') return false;
    const auto header = ParseNpyHeader(*text);
    if (!header || *header->fortran_order) return false;
    std::vector<std::uint64_t> dims{static_cast<std::uint64_t>(shape.height), static_cast<std::uint64_t>(shape.width)};
    if (shape.channels == 3) dims.push_back(3);
    return header->descr == (shape.depth == 16 ? "<u2" : "|u1") && header->shape == dims &&
           in.size() == kPreamble + length + data;
}

// --- ppm, pam ---

constexpr std::uint64_t kMostNetpbmHeader = 1024;

// The fields of a P5/P6 header ("P6\n7 5\n65535\n"), comments aside, and
// the length of the header with the one whitespace byte that ends it.
struct PnmHeader {
    char kind = 0;  // '6' for P6, '5' for P5
    std::uint64_t width = 0, height = 0, maxval = 0, length = 0;
};

std::optional<PnmHeader> ParsePnmHeader(std::string_view text) {
    // The magic, then whitespace or a comment.
    if (text.size() < 3 || text[0] != 'P' || !(IsSpace(text[2]) || text[2] == '#')) return std::nullopt;
    std::size_t at = 2;
    auto token = [&]() -> std::string_view {
        while (at < text.size() && (IsSpace(text[at]) || text[at] == '#')) {
            if (text[at] == '#') {
                while (at < text.size() && text[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        const std::size_t start = at;
        while (at < text.size() && !IsSpace(text[at]) && text[at] != '#') ++at;
        return text.substr(start, at - start);
    };
    PnmHeader header;
    header.kind = text[1];
    const auto width = Number(token()), height = Number(token()), maxval = Number(token());
    // The maxval must be followed by exactly one whitespace byte.
    if (!width || !height || !maxval || at >= text.size() || !IsSpace(text[at])) return std::nullopt;
    header.width = *width;
    header.height = *height;
    header.maxval = *maxval;
    header.length = at + 1;
    return header;
}

bool PpmComplete(const Input& in, const Shape& shape, std::uint64_t data) {
    const auto text = in.Read(0, in.size() < kMostNetpbmHeader ? in.size() : kMostNetpbmHeader);
    const auto header = text ? ParsePnmHeader(*text) : std::nullopt;
    return header && header->kind == (shape.channels == 3 ? '6' : '5') &&
           header->width == static_cast<std::uint64_t>(shape.width) &&
           header->height == static_cast<std::uint64_t>(shape.height) &&
           header->maxval == (shape.depth == 16 ? 65535u : 255u) && in.size() == header->length + data;
}

// The fields of a P7 header: "P7", then a line a field, up to "ENDHDR".
struct PamHeader {
    std::optional<std::uint64_t> width, height, depth, maxval;
    std::optional<std::string> tuple_type;
    std::uint64_t length = 0;
};

std::optional<PamHeader> ParsePamHeader(std::string_view text) {
    if (text.substr(0, 3) != "P7\n") return std::nullopt;
    PamHeader header;
    for (std::size_t at = 3;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
        while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line == "ENDHDR") {
            header.length = at;
            return header;
        }
        std::size_t space = 0;
        while (space < line.size() && !IsSpace(line[space])) ++space;
        const std::string_view key = line.substr(0, space);
        std::string_view value = line.substr(space);
        while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
        const auto number = Number(value);
        auto set = [&](std::optional<std::uint64_t>& field) {
            if (field || !number) return false;
            field = number;
            return true;
        };
        bool known = false;
        if (key == "WIDTH") {
            known = set(header.width);
        } else if (key == "HEIGHT") {
            known = set(header.height);
        } else if (key == "DEPTH") {
            known = set(header.depth);
        } else if (key == "MAXVAL") {
            known = set(header.maxval);
        } else if (key == "TUPLTYPE" && !header.tuple_type) {
            header.tuple_type = std::string(value);
            known = true;
        }
        if (!known) return std::nullopt;
    }
}

bool PamComplete(const Input& in, const Shape& shape, std::uint64_t data) {
    const auto text = in.Read(0, in.size() < kMostNetpbmHeader ? in.size() : kMostNetpbmHeader);
    const auto header = text ? ParsePamHeader(*text) : std::nullopt;
    return header && header->width == static_cast<std::uint64_t>(shape.width) &&
           header->height == static_cast<std::uint64_t>(shape.height) &&
           header->depth == static_cast<std::uint64_t>(shape.channels) &&
           header->maxval == (shape.depth == 16 ? 65535u : 255u) &&
           header->tuple_type == (shape.channels == 3 ? "RGB" : "GRAYSCALE") && in.size() == header->length + data;
}

// --- fits ---

constexpr std::uint64_t kFitsBlock = 2880, kFitsCard = 80;
constexpr std::uint64_t kMostFitsHeader = 36 * kFitsBlock;  // far more than ours

// The FITS checksum's sum: the ones' complement sum of big-endian 32-bit
// words, carried on from `sum`.
std::uint32_t FitsSum(const Bytes& bytes, std::uint32_t sum) {
    std::uint64_t hi = sum >> 16, lo = sum & 0xffff;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        hi += Byte(bytes, at) << 8 | Byte(bytes, at + 1);
        lo += Byte(bytes, at + 2) << 8 | Byte(bytes, at + 3);
    }
    while ((hi >> 16) != 0 || (lo >> 16) != 0) {
        const std::uint64_t hi_carry = hi >> 16, lo_carry = lo >> 16;
        hi = (hi & 0xffff) + lo_carry;
        lo = (lo & 0xffff) + hi_carry;
    }
    return static_cast<std::uint32_t>(hi << 16 | lo);
}

std::uint32_t OnesAdd(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t s = std::uint64_t{a} + b;
    return static_cast<std::uint32_t>((s & 0xffffffffu) + (s >> 32));
}

// The header's cards up to END, each keyword once, and its length in
// whole blocks; nothing for a header that is no FITS primary header.
struct FitsHeader {
    std::vector<std::pair<std::string, std::string>> cards;  // keyword, value field (columns 11 to 80)
    Bytes bytes;
    const std::string* Find(std::string_view keyword) const {
        for (const auto& [k, v] : cards) {
            if (k == keyword) return &v;
        }
        return nullptr;
    }
};

std::optional<FitsHeader> ReadFitsHeader(const Input& in) {
    FitsHeader header;
    for (std::uint64_t at = 0; at < kMostFitsHeader; at += kFitsBlock) {
        const auto block = in.Read(at, kFitsBlock);
        if (!block) return std::nullopt;
        header.bytes += *block;
        for (std::uint64_t c = 0; c < kFitsBlock; c += kFitsCard) {
            const std::string card = block->substr(c, kFitsCard);
            for (const char ch : card) {
                if (ch < 0x20 || ch > 0x7e) return std::nullopt;
            }
            std::string keyword = card.substr(0, 8);
            while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
            if (at == 0 && c == 0 && card.compare(0, 30, "SIMPLE  =                    T") != 0) return std::nullopt;
            if (keyword == "END") {
                // The rest of the block is blank.
                if (card.find_first_not_of(' ', 3) != std::string::npos ||
                    block->find_first_not_of(' ', c + kFitsCard) != std::string::npos) {
                    return std::nullopt;
                }
                return header;
            }
            if (keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY" || card.compare(8, 2, "= ") != 0) {
                continue;
            }
            if (header.Find(keyword) != nullptr) return std::nullopt;
            header.cards.emplace_back(keyword, card.substr(10));
        }
    }
    return std::nullopt;
}

// A value field's number ("  16 / comment"), or its string ("'123' / ").
std::optional<std::uint64_t> FitsNumber(const std::string* field, bool quoted = false) {
    if (field == nullptr) return std::nullopt;
    std::string_view v(*field);
    const std::size_t from = v.find_first_not_of(' ');
    if (from == std::string_view::npos) return std::nullopt;
    if (quoted) {
        if (v[from] != '\'') return std::nullopt;
        const std::size_t close = v.find('\'', from + 1);
        if (close == std::string_view::npos) return std::nullopt;
        v = v.substr(from + 1, close - from - 1);
    } else {
        const std::size_t slash = v.find('/');
        v = v.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    }
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return Number(v);
}

bool FitsComplete(const Input& in, const Shape& shape, std::uint64_t data, bool verify) {
    const auto header = ReadFitsHeader(in);
    if (!header) return false;
    const std::uint64_t axes = shape.channels == 3 ? 3 : 2;
    if (FitsNumber(header->Find("BITPIX")) != static_cast<std::uint64_t>(shape.depth) ||
        FitsNumber(header->Find("NAXIS")) != axes ||
        FitsNumber(header->Find("NAXIS1")) != static_cast<std::uint64_t>(shape.width) ||
        FitsNumber(header->Find("NAXIS2")) != static_cast<std::uint64_t>(shape.height) ||
        (axes == 3 && FitsNumber(header->Find("NAXIS3")) != 3u) ||
        (shape.depth == 16 && FitsNumber(header->Find("BZERO")) != 32768u)) {
        return false;
    }
    const std::uint64_t padded = (data + kFitsBlock - 1) / kFitsBlock * kFitsBlock;
    if (in.size() != header->bytes.size() + padded) return false;
    // The header's checksum with the data's sum it names: a card changed
    // is seen without reading the data.
    const auto data_sum = FitsNumber(header->Find("DATASUM"), true);
    if (!data_sum || *data_sum > 0xffffffffu || header->Find("CHECKSUM") == nullptr) return false;
    if (OnesAdd(FitsSum(header->bytes, 0), static_cast<std::uint32_t>(*data_sum)) != 0xffffffffu) return false;
    if (!verify) return true;
    std::uint32_t sum = 0;
    constexpr std::uint64_t kChunk = 364 * kFitsBlock;  // about 1 MiB
    for (std::uint64_t at = header->bytes.size(); at < in.size(); at += kChunk) {
        const auto chunk = in.Read(at, in.size() - at < kChunk ? in.size() - at : kChunk);
        if (!chunk) return false;
        sum = OnesAdd(sum, FitsSum(*chunk, 0));
    }
    return sum == *data_sum;
}

bool Judge(const std::string& path, Format format, const Shape& shape, bool verify) {
    const auto data = DataBytes(shape);
    if (!data) return false;
    const Input in(path);
    if (!in.regular()) return false;
    switch (format) {
        case Format::kRgb: return RawComplete(in, *data);
        case Format::kTiff: return TiffComplete(in, shape, false);
        case Format::kDng: return shape.channels == 1 && shape.depth == 16 && TiffComplete(in, shape, true);
        case Format::kPng: return PngComplete(in, shape);
        case Format::kNpy: return NpyComplete(in, shape, *data);
        case Format::kPpm: return PpmComplete(in, shape, *data);
        case Format::kPam: return PamComplete(in, shape, *data);
        case Format::kFits: return FitsComplete(in, shape, *data, verify);
        case Format::kNone: return false;
    }
    return false;
}

}  // namespace

bool IsComplete(const std::string& path, Format format, const Shape& shape, bool verify) {
    try {
        return Judge(path, format, shape, verify);
    } catch (...) {
        return false;
    }
}

}  // namespace rawrgb::exporter
