// Netpbm through libnetpbm: PPM (P6) or PGM (P5), or PAM (P7) with tuple
// type RGB or GRAYSCALE; maxval 65535 for 16-bit samples (stored big-endian,
// as netpbm requires) or 255.
#include <netpbm/pam.h>

#include <csetjmp>
#include <cstdint>
#include <mutex>

#include "failure.h"
#include "writer.h"

namespace rawrgb::exporter {
namespace {

void KeepError(const char* message) { SetLibraryError(std::string("libnetpbm: ") + message); }
void DropMessage(const char*) {}

class Netpbm final : public RowWriter {
public:
    Netpbm(std::FILE* out, bool pam) : out_(out), pam_format_(pam) {
        static std::once_flag initialised;
        std::call_once(initialised, [] {
            pm_init("rawrgb-export", 0);
            pm_setusererrormsgfn(KeepError);
            pm_setusermessagefn(DropMessage);
        });
    }
    ~Netpbm() override {
        if (tuples_ != nullptr) pnm_freepamrow(tuples_);
    }

    void Start(const Shape& shape) override {
        channels_ = shape.channels;
        wide_ = shape.depth == 16;
        pam_ = {};
        pam_.size = sizeof pam_;
        pam_.len = PAM_STRUCT_SIZE(tuple_type);
        pam_.file = out_;
        pam_.format = pam_format_ ? PAM_FORMAT : shape.channels == 3 ? RPPM_FORMAT : RPGM_FORMAT;
        pam_.plainformat = 0;
        pam_.width = shape.width;
        pam_.height = shape.height;
        pam_.depth = static_cast<unsigned>(shape.channels);
        pam_.maxval = wide_ ? 65535 : 255;
        pam_.bytes_per_sample = wide_ ? 2 : 1;
        std::snprintf(pam_.tuple_type, sizeof pam_.tuple_type, "%s", shape.channels == 3 ? "RGB" : "GRAYSCALE");
        ok_ = Guarded([&] {
            pnm_writepaminit(&pam_);
            tuples_ = pnm_allocpamrow(&pam_);
        });
    }

    void Row(const void* samples) override {
        if (!ok_) return;
        if (wide_) {
            Fill(static_cast<const std::uint16_t*>(samples));
        } else {
            Fill(static_cast<const std::uint8_t*>(samples));
        }
        ok_ = Guarded([&] { pnm_writepamrow(&pam_, tuples_); });
    }

    bool Finish() override { return ok_; }

private:
    template <typename Sample>
    void Fill(const Sample* s) {
        for (int x = 0; x < pam_.width; ++x) {
            for (int ch = 0; ch < channels_; ++ch) tuples_[x][ch] = *s++;
        }
    }

    // Runs a libnetpbm call, whose errors long-jump out of it. The jump
    // goes to a buffer libnetpbm keeps for the whole process, so that calls
    // from several jobs at once take turns.
    template <typename Call>
    bool Guarded(Call call) {
        static std::mutex one_at_a_time;
        const std::lock_guard<std::mutex> lock(one_at_a_time);
        jmp_buf here;
        if (setjmp(here)) {
            pm_setjmpbuf(before_);
            return false;
        }
        pm_setjmpbufsave(&here, &before_);
        call();
        pm_setjmpbuf(before_);
        return true;
    }

    std::FILE* out_;
    bool pam_format_;
    struct pam pam_ {};
    tuple* tuples_ = nullptr;
    int channels_ = 3;
    bool wide_ = true;
    bool ok_ = false;
    jmp_buf* before_ = nullptr;  // libnetpbm's handler before ours
};

}  // namespace

std::unique_ptr<RowWriter> NetpbmWriter(std::FILE* out, bool pam) { return std::make_unique<Netpbm>(out, pam); }

}  // namespace rawrgb::exporter
