// P6 PPM: "P6", width, height, maxval 255, one whitespace byte, then RGB rows.
#include "ppm.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "qpx/strf.h"

namespace qpx::bench {
namespace {

// Reads the next header number, skipping whitespace and comments.
bool next_number(const Bytes& b, size_t& pos, uint64_t& value) {
    // Loops because whitespace or another comment may follow a comment; only a byte that is
    // neither ends the skipping.
    for (;;) {
        while (pos < b.size() && std::isspace(b[pos])) ++pos;
        if (pos < b.size() && b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    if (pos >= b.size() || !std::isdigit(b[pos])) return false;
    // Digits stop being taken once the value reaches 2^40, so it can't overflow 64 bits; read_ppm
    // refuses so large a width, height or maxval anyway.
    value = 0;
    while (pos < b.size() && std::isdigit(b[pos]) && value < (uint64_t{1} << 40)) value = value * 10 + (b[pos++] - '0');
    return true;
}

}  // namespace

Result<RgbImage> read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{strf("cannot open {}", path.string())};
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 2 || b[0] != 'P' || b[1] != '6') return Error{strf("{}: not a binary PPM (P6)", path.string())};
    size_t pos = 2;
    uint64_t w = 0, h = 0, maxval = 0;
    if (!next_number(b, pos, w) || !next_number(b, pos, h) || !next_number(b, pos, maxval))
        return Error{strf("{}: bad PPM header", path.string())};
    if (maxval != 255) return Error{strf("{}: only 8-bit PPM is read (maxval {})", path.string(), maxval)};
    if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return Error{strf("{}: bad size {}x{}", path.string(), w, h)};
    // Only one byte is skipped, since pixel data may itself begin with a whitespace value such as
    // 10 or 32.
    ++pos;  // the single whitespace byte after maxval
    // Width and height may each be up to 2^32 - 1, so the product times 3 can exceed 64 bits.
    const unsigned __int128 need = (unsigned __int128)w * h * 3;
    // If the file ends right after maxval, pos is size + 1; testing that first keeps the unsigned
    // subtraction from wrapping. Bytes beyond the needed ones are ignored.
    if (pos > b.size() || need > b.size() - pos) return Error{strf("{}: pixel data truncated", path.string())};
    RgbImage img{uint32_t(w), uint32_t(h), Bytes(b.begin() + pos, b.begin() + pos + size_t(need))};
    return img;
}

Status write_ppm(const std::filesystem::path& path, const RgbImage& image) {
    std::ofstream out(path, std::ios::binary);
    const std::string header = strf("P6\n{} {}\n255\n", image.width, image.height);
    out.write(header.data(), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    // A failed open also shows here, as it leaves the stream in a failed state.
    if (!out) return Error{strf("cannot write {}", path.string())};
    return {};
}

}  // namespace qpx::bench
