#include "reconstruct/place.h"

#include <cstdint>

#include "cpu.h"  // RAWRGB_X86

#ifdef RAWRGB_X86
#include <immintrin.h>
#endif

namespace rawrgb {
namespace {

// One row of samples into its own channels: a row alternates two colours,
// kEven at the even columns and kOdd at the odd ones.
template <int kEven, int kOdd>
void PlaceRow(const std::uint16_t* samples, Pixel* pixels) {
    for (int c = 0; c < kSensorWidth; c += 2) {
        pixels[c][kEven] = samples[c];
        pixels[c + 1][kOdd] = samples[c + 1];
    }
}

#ifdef RAWRGB_X86
// 16 samples become the own channels of 16 pixels, three registers of the
// frame: each register's samples are moved to their lanes by a byte shuffle
// and blended into what the frame holds, so that the other channels keep
// their content. A shuffle works within 128-bit halves, so the halves of the
// samples are first arranged so that each half of the output finds its
// samples: register 0 takes samples 0 to 4 (both halves from samples 0 to
// 7), register 1 samples 5 to 10 (as they lie), register 2 samples 11 to 15
// (both halves from samples 8 to 15).
struct Placement {
    alignas(32) std::int8_t shuffle[3][32];
    alignas(32) std::uint16_t own[3][16];
};

// Lane e of the block (pixel e / 3, channel e % 3) takes sample e / 3 if
// that channel is the pixel's own; the shuffle control picks the sample's
// bytes from the half that register's samples are arranged in.
template <int kEven, int kOdd>
constexpr Placement MakePlacement() {
    Placement p{};
    constexpr int kHalfStart[3][2] = {{0, 0}, {0, 8}, {8, 8}};  // first sample in each half
    for (int reg = 0; reg < 3; ++reg) {
        for (int lane = 0; lane < 16; ++lane) {
            const int e = reg * 16 + lane, pixel = e / 3, ch = e % 3;
            const bool own = ch == (pixel % 2 == 0 ? kEven : kOdd);
            const int from = pixel - kHalfStart[reg][lane / 8];
            p.own[reg][lane] = own ? 0xFFFF : 0;
            p.shuffle[reg][2 * lane] = static_cast<std::int8_t>(own ? 2 * from : -1);
            p.shuffle[reg][2 * lane + 1] = static_cast<std::int8_t>(own ? 2 * from + 1 : -1);
        }
    }
    return p;
}

template <int kEven, int kOdd>
__attribute__((target("avx2"))) void PlaceRowAvx2(const std::uint16_t* samples, Pixel* pixels) {
    static constexpr Placement kPlace = MakePlacement<kEven, kOdd>();
    __m256i shuffle[3], own[3];
    for (int i = 0; i < 3; ++i) {
        shuffle[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlace.shuffle[i]));
        own[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlace.own[i]));
    }
    for (int c = 0; c < kSensorWidth; c += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + c));
        const __m256i arranged[3] = {_mm256_permute4x64_epi64(s, 0x44), s, _mm256_permute4x64_epi64(s, 0xEE)};
        auto* out = reinterpret_cast<__m256i*>(pixels[c]);
        for (int i = 0; i < 3; ++i) {
            const __m256i placed = _mm256_shuffle_epi8(arranged[i], shuffle[i]);
            _mm256_storeu_si256(out + i, _mm256_blendv_epi8(_mm256_loadu_si256(out + i), placed, own[i]));
        }
    }
}
static_assert(kSensorWidth % 16 == 0);
#endif

}  // namespace

void PlaceRedRowPlain(const SampleRow& samples, PixelRow& pixels) { PlaceRow<kRed, kGreen>(samples, pixels); }
void PlaceBlueRowPlain(const SampleRow& samples, PixelRow& pixels) { PlaceRow<kGreen, kBlue>(samples, pixels); }

#ifdef RAWRGB_X86
void PlaceRedRowAvx2(const SampleRow& samples, PixelRow& pixels) { PlaceRowAvx2<kRed, kGreen>(samples, pixels); }
void PlaceBlueRowAvx2(const SampleRow& samples, PixelRow& pixels) { PlaceRowAvx2<kGreen, kBlue>(samples, pixels); }
#else
void PlaceRedRowAvx2(const SampleRow& samples, PixelRow& pixels) { PlaceRedRowPlain(samples, pixels); }
void PlaceBlueRowAvx2(const SampleRow& samples, PixelRow& pixels) { PlaceBlueRowPlain(samples, pixels); }
#endif

}  // namespace rawrgb
