// qpx_bench: encodes images under the presets asked for, decodes them back and reports size, speed,
// peak memory and whether each round trip is exact.
//
//   qpx_bench [--presets LIST] [--runs N] [--json] [--out DIR] IMAGE.ppm...
//   qpx_bench --decode FILE.qpx OUT.ppm
//   qpx_bench --parts [--presets LIST] IMAGE.ppm...
//   qpx_bench --stops [--runs N] FILE.qpx...
//
// LIST is a comma-separated list of LosslessOnly, Turbo, Fast, Balanced, Max, LossyDCT[:Q] (default:
// all six). --out writes each stream to DIR/<image>.<preset>.qpx. The exit status is 1 when any round
// trip fails (or is not exact under a lossless preset). --parts runs each candidate part that an encode
// would weigh alone on this thread, with no budget, and prints its time and peak memory. --stops decodes
// each stream without a stop test and with one that never says stop (as the viewer's decodes ask one),
// and prints both times, the questions asked and the longest time between two of them (from the start
// to the first question and from the last to the end included).
//
// Times are the best of the runs (decodes: of at least three), with the encode's CPU time (every thread's
// user and system time) in the JSON. The memory columns are the largest growth
// of the process's resident memory during one encode or decode (Linux's peak counter, reset before each
// call); VmHWM is the process's whole peak during that encode, and the cap the one the encoder planned
// its candidates with (from MemAvailable). The memory comes from an extra, untimed encode and decode,
// so that the timed calls reuse the heap as any coder in a running program does (and as libpng's timed
// decodes do). With
// QPX_ENCODE_SEQUENTIAL set (to anything but 0) the encoder runs its candidates one after another on
// this thread, as the reference the parallel encoder is measured against.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include "lib.h"
#include "ppm.h"
#include "qpx/codec.h"
#include "qpx/strf.h"

namespace {

using namespace qpx;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<EncodePreset> presets;
    int runs = 3;
    bool json = false;
    bool parts = false;
    bool stops = false;
    std::string out_dir;
    std::vector<std::string> images;
};

std::optional<EncodePreset> parse_preset(const std::string& s) {
    if (s == "LosslessOnly") return EncodePreset::lossless_only();
    if (s == "Turbo") return EncodePreset::turbo();
    if (s == "Fast") return EncodePreset::fast();
    if (s == "Balanced") return EncodePreset::balanced();
    if (s == "Max") return EncodePreset::max();
    if (s.rfind("LossyDCT", 0) == 0) {
        int q = 80;
        if (s.size() > 9 && s[8] == ':') q = std::clamp(std::atoi(s.c_str() + 9), 1, 100);
        return EncodePreset::lossy_dct(uint8_t(q));
    }
    return std::nullopt;
}

std::string preset_label(const EncodePreset& p) {
    return p.tag == PresetTag::LossyDCT ? strf("LossyDCT:{}", p.quality) : describe_preset(p);
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A "Vm...:" line of /proc/self/status in KiB (0 when unreadable).
uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// Measures how far resident memory rises above its level at construction.
class PeakMemory {
public:
    PeakMemory() {
        malloc_trim(0);  // freed heap pages would otherwise hide new allocations
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
        base_ = status_kib("VmRSS");
    }
    double mib() const {
        const uint64_t peak = status_kib("VmHWM");
        return peak > base_ ? double(peak - base_) / 1024.0 : 0.0;
    }
    double base_mib() const { return double(base_) / 1024.0; }
    static double peak_mib() { return double(status_kib("VmHWM")) / 1024.0; }

private:
    uint64_t base_ = 0;
};

// User and system time of every thread of the process so far.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// MemAvailable of /proc/meminfo in bytes (0 when unreadable): what the encoder plans its memory with.
uint64_t mem_available() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("MemAvailable:", 0) == 0) return std::strtoull(line.c_str() + 13, nullptr, 10) * 1024;
    return 0;
}

// Timed decodes per stream at least, as libpng's decode is timed in bench/compare.sh.
constexpr int kMinDecodeRuns = 3;

bool sequential_requested() {
    const char* v = std::getenv("QPX_ENCODE_SEQUENTIAL");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

Result<EncodeResult> encode_with(ByteSpan pixels, uint32_t w, uint32_t h, EncodePreset preset, bool sequential) {
    if (!sequential) return encode_image(pixels, w, h, preset);
    return encode_image_tuned(pixels, w, h, preset, codec_tuning().load(), Schedule::Sequential);
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

int decode_file(const char* in_path, const char* out_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", in_path);
        return 2;
    }
    const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto dec = decode_image(stream);
    if (!dec) {
        std::fprintf(stderr, "%s: %s\n", in_path, dec.error().c_str());
        return 1;
    }
    auto st = bench::write_ppm(out_path, bench::RgbImage{dec->width, dec->height, std::move(dec->pixels)});
    if (!st) {
        std::fprintf(stderr, "%s\n", st.error().c_str());
        return 1;
    }
    return 0;
}

// One line per candidate part: its time alone on this thread and the growth of resident memory it causes.
int time_parts(const Options& opt) {
    std::printf("%-28s %-14s %-22s %10s %9s %12s\n", "image", "preset", "part", "ms", "peak MiB", "bytes");
    for (const std::string& path : opt.images) {
        auto img = bench::read_ppm(path);
        if (!img) {
            std::fprintf(stderr, "%s\n", img.error().c_str());
            return 1;
        }
        const std::string name = std::filesystem::path(path).stem().string();
        for (const EncodePreset& preset : opt.presets) {
            for_each_candidate_part(img->pixels, img->width, img->height, preset, codec_tuning().load(),
                                    [&](const std::string& part, const std::function<uint64_t()>& run) {
                                        const PeakMemory memory;
                                        const auto t0 = Clock::now();
                                        const uint64_t bytes = run();
                                        const double ms = ms_since(t0);
                                        std::printf("%-28s %-14s %-22s %10.1f %9.1f %12llu\n", name.c_str(),
                                                    preset_label(preset).c_str(), part.c_str(), ms, memory.mib(),
                                                    (unsigned long long)bytes);
                                        std::fflush(stdout);
                                    });
        }
    }
    return 0;
}

// Each stream decoded without and with a stop test that never says stop, best of the runs (at least
// three), and the longest stretch of the decode without a question.
int time_stops(const Options& opt) {
    std::printf("%-40s %12s %10s %10s %10s %12s\n", "stream", "bytes", "plain ms", "stop ms", "questions",
                "longest gap");
    for (const std::string& path : opt.images) {
        std::ifstream in(path, std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        double plain_ms = 1e300, stop_ms = 1e300, gap_ms = 0;
        size_t questions = 0;
        bool ok = true;
        std::vector<Clock::time_point> asked;
        const StopTest test = [&] {
            asked.push_back(Clock::now());
            return false;
        };
        for (int r = 0; r < std::max(opt.runs, kMinDecodeRuns); ++r) {
            auto t0 = Clock::now();
            ok = decode_image(stream).ok() && ok;
            plain_ms = std::min(plain_ms, ms_since(t0));
            asked.clear();
            t0 = Clock::now();
            ok = decode_image(stream, kDefaultDecodeLimit, test).ok() && ok;
            stop_ms = std::min(stop_ms, ms_since(t0));
            asked.insert(asked.begin(), t0);
            asked.push_back(Clock::now());
            for (size_t k = 1; k < asked.size(); ++k)
                gap_ms = std::max(gap_ms,
                                  std::chrono::duration<double, std::milli>(asked[k] - asked[k - 1]).count());
            questions = asked.size() - 2;
        }
        std::printf("%-40s %12zu %10.2f %10.2f %10zu %9.2f ms%s\n",
                    std::filesystem::path(path).filename().string().c_str(), stream.size(), plain_ms, stop_ms,
                    questions, gap_ms, ok ? "" : "  (decode failed)");
        std::fflush(stdout);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qpx_bench [--presets LIST] [--runs N] [--json] [--out DIR] IMAGE.ppm...\n"
                 "       qpx_bench --decode FILE.qpx OUT.ppm\n"
                 "       qpx_bench --parts [--presets LIST] IMAGE.ppm...\n"
                 "       qpx_bench --stops [--runs N] FILE.qpx...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--decode" && i + 2 < argc) return decode_file(argv[i + 1], argv[i + 2]);
        if (a == "--json") {
            opt.json = true;
        } else if (a == "--parts") {
            opt.parts = true;
        } else if (a == "--stops") {
            opt.stops = true;
        } else if (a == "--runs" && i + 1 < argc) {
            opt.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--out" && i + 1 < argc) {
            opt.out_dir = argv[++i];
        } else if (a == "--presets" && i + 1 < argc) {
            std::string list = argv[++i];
            size_t start = 0;
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                auto p = parse_preset(list.substr(start, comma - start));
                if (!p) return usage();
                opt.presets.push_back(*p);
                start = comma + 1;
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            opt.images.push_back(a);
        }
    }
    if (opt.images.empty()) return usage();
    if (opt.stops) return time_stops(opt);
    if (opt.presets.empty())
        opt.presets = {EncodePreset::lossless_only(), EncodePreset::turbo(), EncodePreset::fast(),
                       EncodePreset::balanced(), EncodePreset::max(), EncodePreset::lossy_dct(80)};

    set_available_memory_source(mem_available);
    if (opt.parts) return time_parts(opt);

    const bool sequential = sequential_requested();
    bool all_ok = true;
    bool first_json = true;
    if (opt.json) std::printf("[\n");
    else std::printf("%-28s %-14s %-28s %12s %7s %10s %10s %8s %8s %8s %8s %s\n", "image", "preset", "method", "bytes",
                     "bpp", "enc ms", "dec ms", "enc MiB", "dec MiB", "cap MiB", "VmHWM", "round trip");
    for (const std::string& path : opt.images) {
        auto img = bench::read_ppm(path);
        if (!img) {
            std::fprintf(stderr, "%s\n", img.error().c_str());
            all_ok = false;
            continue;
        }
        const std::string name = std::filesystem::path(path).stem().string();
        for (const EncodePreset& preset : opt.presets) {
            double enc_ms = 1e300, dec_ms = 1e300, enc_mib = 0, dec_mib = 0;
            double cap_mib = 0, hwm_mib = 0, base_mib = 0;
            Result<EncodeResult> enc = Error{"not run"};
            {
                const PeakMemory memory;
                cap_mib = double(encode_memory_cap(img->pixels.size())) / 1048576.0;
                enc = encode_with(img->pixels, img->width, img->height, preset, sequential);
                enc_mib = memory.mib();
                hwm_mib = PeakMemory::peak_mib();
                base_mib = memory.base_mib();
            }
            double enc_cpu_ms = 0;
            for (int r = 0; r < opt.runs; ++r) {
                enc = Error{"not run"};
                const double cpu0 = cpu_ms();
                const auto t0 = Clock::now();
                enc = encode_with(img->pixels, img->width, img->height, preset, sequential);
                const double ms = ms_since(t0);
                if (ms < enc_ms) {
                    enc_ms = ms;
                    enc_cpu_ms = cpu_ms() - cpu0;
                }
            }
            std::string outcome, method_text;
            uint64_t bytes = 0;
            if (!enc) {
                outcome = "encode failed: " + enc.error();
            } else {
                bytes = enc->compressed_size;
                method_text = describe_method(enc->method);
                if (method_text.size() > 60) method_text = method_text.substr(0, 57) + "...";
                // Memory is measured on a call of its own: resetting the peak hands the freed heap back
                // to the system, and a timed decode would then pay for faulting it in again.
                Result<DecodedImage> dec = Error{"not run"};
                {
                    const PeakMemory memory;
                    dec = decode_image(enc->data);
                    dec_mib = memory.mib();
                }
                for (int r = 0; r < std::max(opt.runs, kMinDecodeRuns); ++r) {
                    dec = Error{"not run"};
                    const auto t0 = Clock::now();
                    dec = decode_image(enc->data);
                    dec_ms = std::min(dec_ms, ms_since(t0));
                }
                if (!dec) outcome = "decode failed: " + dec.error();
                else if (dec->width != img->width || dec->height != img->height) outcome = "size differs";
                else if (dec->pixels == img->pixels) outcome = "exact";
                else outcome = preset.is_lossless() ? "NOT EXACT" : "lossy";
                if (!opt.out_dir.empty()) {
                    const auto file = std::filesystem::path(opt.out_dir) / (name + "." + preset_label(preset) + ".qpx");
                    std::ofstream(file, std::ios::binary)
                        .write(reinterpret_cast<const char*>(enc->data.data()), std::streamsize(enc->data.size()));
                }
            }
            const bool ok = outcome == "exact" || outcome == "lossy";
            all_ok = all_ok && ok;
            const double bpp = double(bytes) * 8.0 / (double(img->width) * img->height);
            if (opt.json) {
                std::printf("%s  {\"image\": \"%s\", \"preset\": \"%s\", \"method\": \"%s\", \"bytes\": %llu, "
                            "\"bpp\": %.4f, \"encode_ms\": %.3f, \"encode_cpu_ms\": %.3f, \"decode_ms\": %.3f, \"encode_peak_mib\": %.1f, "
                            "\"decode_peak_mib\": %.1f, \"image_mib\": %.1f, \"cap_mib\": %.1f, \"vmhwm_mib\": %.1f, "
                            "\"baseline_mib\": %.1f, \"sequential\": %s, \"round_trip\": \"%s\"}",
                            first_json ? "" : ",\n", json_escape(name).c_str(), preset_label(preset).c_str(),
                            json_escape(method_text).c_str(), (unsigned long long)bytes, bpp, enc_ms,
                            enc_cpu_ms, enc ? dec_ms : 0.0, enc_mib, dec_mib, double(img->pixels.size()) / 1048576.0, cap_mib,
                            hwm_mib, base_mib, sequential ? "true" : "false", json_escape(outcome).c_str());
                first_json = false;
            } else {
                std::printf("%-28s %-14s %-28s %12llu %7.3f %10.2f %10.2f %8.1f %8.1f %8.1f %8.1f %s\n", name.c_str(),
                            preset_label(preset).c_str(), method_text.c_str(), (unsigned long long)bytes, bpp, enc_ms,
                            enc ? dec_ms : 0.0, enc_mib, dec_mib, cap_mib, hwm_mib, outcome.c_str());
            }
            std::fflush(stdout);
        }
    }
    if (opt.json) std::printf("\n]\n");
    return all_ok ? 0 : 1;
}
