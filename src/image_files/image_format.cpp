// The signature table.
#include "image_files/image_format.h"

#include <array>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Matches a file's leading bytes against fixed signatures and turns the resulting format into
// names and messages. guess_format walks the table in order, then tries two patterns that a row
// cannot hold: WebP, which has a gap, and PNM, which has a range. The naming functions take the
// format it returns, and is_decoded_format decides which names reach the log. No state is kept,
// and nothing past the first 12 bytes affects the result.
struct Signature {
    ImageFormat format;
    size_t offset;
    std::string_view bytes;
};

using namespace std::string_view_literals;

// The sv suffix keeps embedded zero bytes. Built from a plain char pointer, the ICO signature
// would end at its first byte, be empty and match every input.
constexpr std::array kSignatures = {
    Signature{ImageFormat::Png, 0, "\x89PNG\r\n\x1a\n"sv},
    Signature{ImageFormat::Jpeg, 0, "\xFF\xD8\xFF"sv},
    Signature{ImageFormat::Gif, 0, "GIF87a"sv},
    Signature{ImageFormat::Gif, 0, "GIF89a"sv},
    Signature{ImageFormat::Bmp, 0, "BM"sv},
    Signature{ImageFormat::Tiff, 0, "II\x2A\x00"sv},
    Signature{ImageFormat::Tiff, 0, "MM\x00\x2A"sv},
    Signature{ImageFormat::Ico, 0, "\x00\x00\x01\x00"sv},
    Signature{ImageFormat::Qoi, 0, "qoif"sv},
    Signature{ImageFormat::Hdr, 0, "#?RADIANCE"sv},
    Signature{ImageFormat::Hdr, 0, "#?RGBE"sv},
    Signature{ImageFormat::OpenExr, 0, "\x76\x2F\x31\x01"sv},
    Signature{ImageFormat::Dds, 0, "DDS "sv},
    Signature{ImageFormat::Farbfeld, 0, "farbfeld"sv},
    Signature{ImageFormat::Avif, 4, "ftypavif"sv},
    Signature{ImageFormat::Avif, 4, "ftypavis"sv},
    Signature{ImageFormat::Psd, 0, "8BPS"sv},
};

bool has_at(ByteSpan bytes, size_t offset, std::string_view sig) {
    // Checked before the loop so that it cannot read past the end: AVIF needs 4 + 8 = 12 bytes,
    // and a shorter span is no match.
    if (bytes.size() < offset + sig.size()) return false;
    // The cast matters where char is signed: 0x89 would compare as -119 against 137.
    for (size_t i = 0; i < sig.size(); ++i)
        if (bytes[offset + i] != uint8_t(sig[i])) return false;
    return true;
}

}  // namespace

std::optional<ImageFormat> guess_format(ByteSpan bytes) {
    for (const Signature& s : kSignatures)
        if (has_at(bytes, s.offset, s.bytes)) return s.format;
    if (has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return ImageFormat::WebP;
    // The size test guards both reads. "P7" matches, "P8" does not.
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::Pnm;
    return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Ico:
            return "ICO";
        case ImageFormat::Qoi:
            return "QOI";
        case ImageFormat::Pnm:
            return "PNM";
        case ImageFormat::Hdr:
            return "HDR";
        case ImageFormat::OpenExr:
            return "OpenEXR";
        case ImageFormat::Dds:
            return "DDS";
        case ImageFormat::Farbfeld:
            return "farbfeld";
        case ImageFormat::Avif:
            return "AVIF";
        case ImageFormat::Psd:
            return "PSD";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

bool is_decoded_format(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
        case ImageFormat::Jpeg:
        case ImageFormat::Gif:
        case ImageFormat::WebP:
        case ImageFormat::Bmp:
            return true;
        // A format added to the enum counts as not decoded until it is listed above.
        default:
            return false;
    }
}

std::string_view log_format_name(ImageFormat format) {
    return is_decoded_format(format) ? format_name(format) : "Unknown";
}

std::string unsupported_format_text(ImageFormat format) {
    // Uses the full name, so TIFF is named here although log_format_name gives "Unknown".
    return strf("The image format {} is not supported", format_name(format));
}

}  // namespace qpx::app
