// peer_opencv IN OUT THREADS: what a user would otherwise write. Unpacks the
// readout with a plain loop, demosaics it with OpenCV's bilinear 16-bit Bayer
// conversion on THREADS threads (0: OpenCV's default, every core) and writes
// the RGB frame. It does not repair dead samples: it does less than rawrgb.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int threads = std::atoi(argv[3]);
    if (threads > 0) cv::setNumThreads(threads);
    std::FILE* f = std::fopen(argv[1], "rb");
    std::vector<uint8_t> in(10383120);
    if (!f || std::fread(in.data(), 1, in.size(), f) != in.size()) return 3;
    std::fclose(f);
    cv::Mat plane(2484, 3344, CV_16UC1);
    for (int r = 0; r < 2484; r++) {
        const uint8_t* B = in.data() + static_cast<size_t>(r) * 4180;
        uint16_t* p = plane.ptr<uint16_t>(r);
        for (int g = 0; g < 418; g++, B += 10, p += 8) {
            p[0] = static_cast<uint16_t>((4u * B[1] + (B[0] >> 6)) << 6);
            p[1] = static_cast<uint16_t>((16u * (B[0] & 63) + (B[3] >> 4)) << 6);
            p[2] = static_cast<uint16_t>((64u * (B[3] & 15) + (B[2] >> 2)) << 6);
            p[3] = static_cast<uint16_t>((256u * (B[2] & 3) + B[5]) << 6);
            p[4] = static_cast<uint16_t>((4u * B[4] + (B[7] >> 6)) << 6);
            p[5] = static_cast<uint16_t>((16u * (B[7] & 63) + (B[6] >> 4)) << 6);
            p[6] = static_cast<uint16_t>((64u * (B[6] & 15) + (B[9] >> 2)) << 6);
            p[7] = static_cast<uint16_t>((256u * (B[9] & 3) + B[8]) << 6);
        }
    }
    std::vector<uint8_t>().swap(in);
    cv::Mat rgb;
    cv::demosaicing(plane, rgb, cv::COLOR_BayerRGGB2RGB);
    std::FILE* o = std::fopen(argv[2], "wb");
    if (!o || std::fwrite(rgb.data, 1, rgb.total() * rgb.elemSize(), o) != 49838976 || std::fclose(o)) return 4;
    return 0;
}
