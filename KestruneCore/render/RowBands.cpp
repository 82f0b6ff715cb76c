#include "KestruneCore/render/RowBands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "KestruneCore/media/WorkerThread.h"

namespace kestrune::RowBands {

namespace {

// The helpers besides the calling thread, started on first use.
std::vector<std::unique_ptr<WorkerThread>>& helpers() {
    static std::vector<std::unique_ptr<WorkerThread>> kept = [] {
        std::vector<std::unique_ptr<WorkerThread>> made;
        for (int i = 1; i < std::min(usableProcessors(), 32); ++i) made.push_back(std::make_unique<WorkerThread>());
        return made;
    }();
    return kept;
}

}  // namespace

int threads() { return static_cast<int>(helpers().size()) + 1; }

void run(int rows, int align, const std::function<void(int, int)>& work) {
    if (rows <= 0) return;
    align = std::max(align + align % 2, 2);
    // More bands than threads, so that a thread held up elsewhere costs less.
    const int units = (rows + align - 1) / align;
    const int bands = std::clamp(units, 1, 4 * threads());
    auto& pool = helpers();
    // Each thread takes the next band not yet taken, the calling thread too: a helper busy with another
    // caller's bands, or kept off its processor, leaves its share to the others.
    std::atomic<int> next{0};
    const auto take = [&] {
        for (int k = next++; k < bands; k = next++) {
            const int from = align * (units * k / bands), to = std::min(rows, align * (units * (k + 1) / bands));
            if (from < to) work(from, to);
        }
    };
    std::vector<std::future<void>> running;
    for (std::size_t i = 0; i < pool.size() && static_cast<int>(i) + 1 < bands; ++i) running.push_back(pool[i]->run(take));
    std::exception_ptr failure;
    try {
        take();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& r : running) try {
            r.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    if (failure) std::rethrow_exception(failure);
}

void readRows(const std::uint8_t* picture, std::size_t stride, std::size_t rowBytes, int top, int bottom,
              std::uint8_t* band) {
    for (int y = top; y < bottom; ++y)
        std::copy_n(picture + static_cast<std::size_t>(y) * stride, rowBytes,
                    band + static_cast<std::size_t>(y - top) * rowBytes);
}

void writeRows(const std::uint8_t* band, std::size_t rowBytes, int top, int bottom, std::uint8_t* picture,
               std::size_t stride) {
    for (int y = top; y < bottom; ++y)
        std::copy_n(band + static_cast<std::size_t>(y - top) * rowBytes, rowBytes,
                    picture + static_cast<std::size_t>(y) * stride);
}

}  // namespace kestrune::RowBands
