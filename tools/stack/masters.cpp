/*
 * Combines raw frames into a master bias, dark or flat, and derives the list of defective sites
 * from finished masters and a user's list. Both jobs read their masters first, refuse an output
 * that is also an input, compute over the full sensor in memory and write the result in one go at
 * the end. A site is an index in row-major order throughout, and its CFA position, 0 to 3, is the
 * parity of its row and column. The flat's means and the defect limits are taken per position
 * through the same few helpers, so these must agree on the numbering.
 */
#include "masters.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "files/file_layer.h"
#include "rawrgb/rawrgb.h"
#include "reduce.h"
#include "sensor.h"

namespace rawrgb::stack {
namespace {

// The cast comes first so that the product, 8306496, is computed as a size_t.
constexpr std::size_t kSites = std::size_t{kSensorWidth} * kSensorHeight;

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : ""; }

// Twice the row's parity plus the column's: site 3345 is row 1, column 1, so position 3.
// OfPosition and ForPosition undo this with c / 2 and c % 2, and the three must change together.
int Position(std::size_t site) {
    const std::size_t y = site / kSensorWidth, x = site % kSensorWidth;
    return static_cast<int>(2 * (y % 2) + x % 2);
}

// The median of doubles: the middle one, or the mean of the two middle ones.
double MedianOf(std::vector<double> v) {
    const std::size_t half = v.size() / 2;
    // Only the element at half is put in its sorted place, with nothing greater before it, which
    // is cheaper than a full sort. The vector must not be empty.
    std::nth_element(v.begin(), v.begin() + half, v.end());
    const double upper = v[half];
    if (v.size() % 2 == 1) return upper;
    // For an even count the lower middle value is the greatest of those before half: 4, 1, 3, 2
    // gives upper 3, lower 2 and the median 2.5.
    const double lower = *std::max_element(v.begin(), v.begin() + half);
    return (lower + upper) / 2;
}

// Each CFA position's values, in row-major order, as doubles.
template <typename T>
std::vector<double> OfPosition(const std::vector<T>& all, int c) {
    std::vector<double> v;
    // Width and height are both even, so each position has exactly a quarter of the sites,
    // 2076624.
    v.reserve(kSites / 4);
    const int y0 = c / 2, x0 = c % 2;
    for (int y = y0; y < kSensorHeight; y += 2) {
        for (int x = x0; x < kSensorWidth; x += 2) v.push_back(all[static_cast<std::size_t>(y) * kSensorWidth + x]);
    }
    return v;
}

// Calls each(site) for every site of CFA position c, in row-major order.
template <typename Each>
void ForPosition(int c, Each each) {
    for (int y = c / 2; y < kSensorHeight; y += 2) {
        for (int x = c % 2; x < kSensorWidth; x += 2) each(static_cast<std::size_t>(y) * kSensorWidth + x);
    }
}

// Adds strictly from first to last, because a sum of doubles depends on its order: splitting it
// among threads could change the last bits of a master. An empty vector would give 0 / 0.
double MeanInOrder(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum = sum + x;
    return sum / static_cast<double>(v.size());
}

}  // namespace

void RefuseInputs(const std::string& output, const std::vector<std::string>& inputs) {
    files::Facts out;
    // An output that can't be looked up, such as one not made yet, can't be one of the inputs. The
    // comparison goes by the files' facts and not by the spelling of the paths.
    if (!files::FactsOfPath(output.c_str(), &out)) return;
    for (const std::string& input : inputs) {
        files::Facts in;
        if (files::FactsOfPath(input.c_str(), &in) && files::SameFile(in, out)) {
            throw Usage("-o " + output + " is an input: it would be written over");
        }
    }
}

void MakeMaster(const MasterJob& job) {
    Master subtract;
    bool subtracting = false;
    std::vector<std::string> inputs = job.frames;
    // A dark takes precedence over a bias, and at most one master is subtracted. Parse allows
    // --dark here only for a flat.
    if (!job.dark.empty()) {
        subtract = ReadMaster(job.dark, "--dark", Kind::kDark);
        // Subtracting a dark that has lost its bias would leave the bias in the flat, and its
        // normalised values would be wrong.
        if (subtract.bias_subtracted) {
            throw Usage("--dark " + job.dark + " has the bias subtracted (BIASSUB = T): a flat-dark holds its bias");
        }
        subtracting = true;
        inputs.push_back(job.dark);
    } else if (!job.bias.empty()) {
        subtract = ReadMaster(job.bias, "--bias", Kind::kBias);
        subtracting = true;
        inputs.push_back(job.bias);
    }
    // Done before the frames are read, so a refused output costs no combining.
    RefuseInputs(job.output, inputs);
    const Frames frames(job.frames);

    Master m;
    m.kind = job.kind;
    m.rule = job.rule;
    m.combined = static_cast<int>(frames.size());
    m.bias_subtracted = !job.bias.empty();
    m.dark_subtracted = !job.dark.empty();
    m.whole = job.whole;
    // Points into subtract.values, so that vector must not be resized or released until the last
    // Reduce below is done.
    const float* minus = subtracting ? subtract.values.data() : nullptr;
    if (job.kind != Kind::kFlat) {
        m.values.resize(kSites);
        // Each call fills row y of the master and touches no other, so the result doesn't depend
        // on the order in which rows arrive.
        Reduce(frames, job.rule, false, job.threads, nullptr, [&](int y, const double* row) {
            float* to = m.values.data() + static_cast<std::size_t>(y) * kSensorWidth;
            const float* b = minus != nullptr ? minus + static_cast<std::size_t>(y) * kSensorWidth : nullptr;
            for (int x = 0; x < kSensorWidth; ++x) {
                // The difference is taken in double and rounded to float32 once, on storing.
                to[x] = static_cast<float>(b != nullptr ? row[x] - static_cast<double>(b[x]) : row[x]);
            }
        });
    } else {
        // A flat can't be stored as it arrives: its means need all the sites, so the unrounded
        // differences are kept as doubles until then, about 66 MB.
        std::vector<double> p(kSites);
        Reduce(frames, job.rule, false, job.threads, nullptr, [&](int y, const double* row) {
            double* to = p.data() + static_cast<std::size_t>(y) * kSensorWidth;
            const float* b = minus != nullptr ? minus + static_cast<std::size_t>(y) * kSensorWidth : nullptr;
            for (int x = 0; x < kSensorWidth; ++x) to[x] = b != nullptr ? row[x] - static_cast<double>(b[x]) : row[x];
        });
        // From here on minus points to released memory and must not be read.
        std::vector<float>().swap(subtract.values);  // its memory given back
        double means[4];
        if (job.whole) {
            const double mean = MeanInOrder(p);
            std::fill(std::begin(means), std::end(means), mean);
        } else {
            // Copies out one position at a time, so only a quarter of the sites is held twice.
            for (int c = 0; c < 4; ++c) means[c] = MeanInOrder(OfPosition(p, c));
        }
        m.values.resize(kSites);
        for (std::size_t i = 0; i < kSites; ++i) {
            // With a mean of 16000 a site at 12000 becomes 0.75. Zero and negative sites are
            // stored as 0, which the cold test of MakeDefects can pick up.
            m.values[i] = p[i] <= 0 ? 0.0f : static_cast<float>(p[i] / means[Position(i)]);
        }
    }
    WriteMaster(job.output, m);
}

std::vector<long> ParseDefectList(const std::string& text, const std::string& name) {
    std::vector<long> sites;
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // The message shows the line as the user wrote it, with the comment that is cut off below.
        const std::string shown = line;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words;
        std::size_t i = 0;
        bool spaces_only = true;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const std::size_t from = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > from) {
                words.push_back(line.substr(from, i - from));
                spaces_only = false;
            }
        }
        // A blank or comment line is skipped after it was counted, so the line numbers in messages
        // match the file.
        if (spaces_only) continue;
        bool ok = words.size() == 2 || words.size() == 3;
        for (const std::string& w : words) {
            // Digits alone are accepted, in the third column too: a sign, a point or an exponent
            // refuses the line. This also keeps std::stol below from failing on its input.
            ok = ok && std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
        }
        const std::string where = name + ", line " + std::to_string(number);
        if (!ok) throw Usage(where + ": not `x y` or `x y t`: '" + shown + "'");
        // Longer numbers than these are off the sensor anyway.
        const long x = words[0].size() <= 9 ? std::stol(words[0]) : kSensorWidth;
        // Nine digits fit even a 32-bit long; a longer number is replaced by the first value off
        // the sensor and refused just below.
        const long y = words[1].size() <= 9 ? std::stol(words[1]) : kSensorHeight;
        if (x >= kSensorWidth || y >= kSensorHeight) {
            throw Usage(where + ": the site " + words[0] + " " + words[1] + " is off the sensor's 3344 x 2484");
        }
        // The line `10 2` becomes 2 * 3344 + 10 = 6698. Repeated sites are kept here and fall
        // together in the map.
        sites.push_back(y * kSensorWidth + x);
    }
    return sites;
}

void MakeDefects(const DefectJob& job) {
    std::vector<std::string> inputs;
    // One char a site and not a vector<bool>: the threads below mark neighbouring sites at the
    // same time, and packed bits would share bytes between them.
    std::vector<char> defect(kSites, 0);
    if (!job.dark.empty()) {
        // The float32 values the hot test reads (the dark, or the dark less
        // the bias), each taken as a double.
        Master dark = ReadMaster(job.dark, "--dark", Kind::kDark);
        std::vector<float> d = std::move(dark.values);
        inputs.push_back(job.dark);
        if (!job.bias.empty()) {
            if (dark.bias_subtracted) {
                // Subtracting the bias twice would falsify the values that are tested.
                throw Usage("--dark " + job.dark + " has the bias subtracted already (BIASSUB = T): no --bias");
            }
            const Master bias = ReadMaster(job.bias, "--bias", Kind::kBias);
            inputs.push_back(job.bias);
            for (std::size_t i = 0; i < kSites; ++i) {
                d[i] = static_cast<float>(static_cast<double>(d[i]) - static_cast<double>(bias.values[i]));
            }
        }
        // Each CFA position on a thread of its own: its sites alone.
        std::vector<std::thread> positions;
        for (int c = 0; c < 4; ++c) {
            // c is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the threads are joined before d and job go out of
            // scope.
            positions.emplace_back([&, c] {
                std::vector<double> v = OfPosition(d, c);
                const double med = MedianOf(v);
                for (double& x : v) x = std::fabs(x - med);
                // v now holds the distances from the median. The factor 1.4826 turns their median
                // into a standard deviation for normally distributed noise, and a few very hot
                // sites hardly move it. With median 1000, distance 10 and hot = 5 the limit is
                // 1000 + 5 * 14.826 = 1074.13.
                const double sd = 1.4826 * MedianOf(std::move(v));
                // When at least half of the sites equal the median, sd can be 0 and the limit
                // would be the median itself, marking each site barely above it; one reading, 64,
                // is the margin instead.
                const double limit = sd != 0 ? med + job.hot * sd : med + 64;
                ForPosition(c, [&](std::size_t i) {
                    if (static_cast<double>(d[i]) > limit) defect[i] = 1;
                });
            });
        }
        for (std::thread& t : positions) t.join();
    }
    if (!job.flat.empty()) {
        const Master flat = ReadMaster(job.flat, "--flat", Kind::kFlat);
        inputs.push_back(job.flat);
        const std::vector<float>& f = flat.values;
        std::vector<std::thread> positions;
        for (int c = 0; c < 4; ++c) {
            positions.emplace_back([&, c] {
                // The position's own mean is used, so a flat normalised as a whole, whose channels
                // differ in level, is judged channel by channel as well. With a mean of 1 and cold
                // = 0.5, sites below 0.5 are marked.
                const double limit = job.cold * MeanInOrder(OfPosition(f, c));
                ForPosition(c, [&](std::size_t i) {
                    if (static_cast<double>(f[i]) < limit) defect[i] = 1;
                });
            });
        }
        for (std::thread& t : positions) t.join();
    }
    if (!job.list.empty()) {
        files::FileOwner file;
        std::string text;
        if (!files::OpenInput(job.list.c_str(), file.receive())) throw Usage("can't open --list " + job.list + Reason(errno));
        if (!files::ReadToEnd(file.get(), &text)) throw Usage("can't read --list " + job.list + Reason(errno));
        // Setting a mark that is already there changes nothing, so a site that is hot, cold and
        // listed is still written once.
        for (const long site : ParseDefectList(text, job.list)) defect[static_cast<std::size_t>(site)] = 1;
        inputs.push_back(job.list);
    }
    // Checked once the masters and the list have been read, and before anything is written.
    RefuseInputs(job.output, inputs);
    std::string out;
    // Going up through the index gives the order by y, then x; site 6698 is written as `10 2`.
    // With no defects the text is empty.
    for (std::size_t i = 0; i < kSites; ++i) {
        if (defect[i] != 0) out += std::to_string(i % kSensorWidth) + " " + std::to_string(i / kSensorWidth) + "\n";
    }
    WriteWhole(job.output, out.data(), out.size());
}

}  // namespace rawrgb::stack
