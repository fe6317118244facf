// Separable Lanczos-3 resampling.
#include "image_files/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qpx::app {
namespace {

constexpr double kSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0;
}

// For each output coordinate, the first source index and the normalised weights of its taps.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> offset;  // into weights
    std::vector<float> weights;
};

Taps make_taps(uint32_t src, uint32_t dst) {
    Taps t;
    t.first.resize(dst);
    t.count.resize(dst);
    t.offset.resize(dst);
    const double scale = double(src) / dst;
    const double stretch = std::max(scale, 1.0);
    const double support = kSupport * stretch;
    for (uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * scale;
        const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
        const int64_t hi = std::min<int64_t>(int64_t(src) - 1, int64_t(std::ceil(centre + support)));
        t.first[i] = uint32_t(lo);
        t.offset[i] = uint32_t(t.weights.size());
        double sum = 0.0;
        const size_t start = t.weights.size();
        for (int64_t j = lo; j <= hi; ++j) {
            const double w = lanczos3((double(j) + 0.5 - centre) / stretch);
            t.weights.push_back(float(w));
            sum += w;
        }
        if (sum != 0.0)
            for (size_t k = start; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
        t.count[i] = uint32_t(t.weights.size() - start);
    }
    return t;
}

uint8_t to_byte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

namespace {

// The taps most one output coordinate weighs: those within the widened support on either side.
uint64_t most_taps(uint32_t src, uint32_t dst) {
    const double stretch = std::max(double(src) / std::max<uint32_t>(dst, 1), 1.0);
    return uint64_t(std::ceil(2 * kSupport * stretch)) + 3;
}

// make_taps' vectors: three words a coordinate and the weights, grown by doubling (room for twice
// their count, and the old room beside the new while they move).
uint64_t taps_bytes(uint32_t src, uint32_t dst) {
    return uint64_t(dst) * 3 * 4 + 3 * uint64_t(dst) * most_taps(src, dst) * sizeof(float);
}

}  // namespace

uint64_t resize_lanczos3_bytes(uint32_t width, uint32_t height, uint32_t new_width, uint32_t new_height,
                               uint8_t channels) {
    new_width = std::max<uint32_t>(new_width, 1);
    new_height = std::max<uint32_t>(new_height, 1);
    const uint64_t row_len = uint64_t(new_width) * channels;
    const uint64_t window = std::min<uint64_t>(most_taps(height, new_height), std::max<uint32_t>(height, 1));
    const uint64_t ring = window * (row_len * sizeof(float) + sizeof(int64_t));
    return row_len * new_height + taps_bytes(width, new_width) + taps_bytes(height, new_height) + ring +
           row_len * sizeof(float);
}

Picture resize_lanczos3(const Picture& src, uint32_t new_width, uint32_t new_height, StopPoll* stop) {
    return resize_lanczos3(PictureView{src.samples.data(), src.width, src.height, src.channels}, new_width,
                           new_height, stop);
}

Picture resize_lanczos3(const PictureView& src, uint32_t new_width, uint32_t new_height, StopPoll* stop) {
    StopPoll never;
    StopPoll& poll = stop ? *stop : never;
    new_width = std::max<uint32_t>(new_width, 1);
    new_height = std::max<uint32_t>(new_height, 1);
    const size_t c = src.channels;
    Picture out{Bytes(size_t(new_width) * new_height * c), new_width, new_height, src.channels};
    if (src.width == 0 || src.height == 0) return out;

    const Taps h = make_taps(src.width, new_width);
    const Taps v = make_taps(src.height, new_height);

    // Ring of horizontally filtered source rows; every output row needs at most this many at once.
    uint32_t window = 1;
    for (uint32_t i = 0; i < new_height; ++i) window = std::max(window, v.count[i]);
    const size_t row_len = size_t(new_width) * c;
    std::vector<float> ring(size_t(window) * row_len);
    std::vector<int64_t> held(window, -1);  // source row in each ring slot

    auto filtered_row = [&](uint32_t y) -> const float* {
        float* dst = ring.data() + size_t(y % window) * row_len;
        if (held[y % window] == int64_t(y)) return dst;
        const uint8_t* s = src.samples + size_t(y) * src.width * c;
        for (uint32_t x = 0; x < new_width; ++x) {
            const float* w = h.weights.data() + h.offset[x];
            const uint8_t* p = s + size_t(h.first[x]) * c;
            for (size_t k = 0; k < c; ++k) {
                float acc = 0.0f;
                for (uint32_t t = 0; t < h.count[x]; ++t) acc += w[t] * p[t * c + k];
                dst[x * c + k] = acc;
            }
        }
        held[y % window] = y;
        return dst;
    };

    std::vector<float> acc(row_len);
    for (uint32_t y = 0; y < new_height && !poll.stopped(); ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = v.weights.data() + v.offset[y];
        for (uint32_t t = 0; t < v.count[y]; ++t) {
            const float* row = filtered_row(v.first[y] + t);
            for (size_t i = 0; i < row_len; ++i) acc[i] += w[t] * row[i];
        }
        uint8_t* o = out.samples.data() + size_t(y) * row_len;
        for (size_t i = 0; i < row_len; ++i) o[i] = to_byte(acc[i]);
        // Each source row filtered for it weighs all its taps; a row already in the ring, only one.
        poll(uint64_t(v.count[y]) * row_len * 4);
    }
    return out;
}

}  // namespace qpx::app
