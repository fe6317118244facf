// Guessing an image file's format from its leading bytes. More formats are recognised than decoded, so
// that a TIFF or an AVIF file is named as such instead of "could not be determined".
//
//   format    signature (byte 0 first)                      decoded
//   PNG       89 'P' 'N' 'G' 0D 0A 1A 0A                    yes
//   JPEG      FF D8 FF                                      yes
//   GIF       "GIF87a" or "GIF89a"                          yes (first frame)
//   WebP      "RIFF", 4 bytes, "WEBP"                       yes (first frame of an animation)
//   BMP       "BM"                                          yes
//   TIFF      "II" 2A 00 or "MM" 00 2A                      no
//   ICO       00 00 01 00                                   no
//   QOI       "qoif"                                        no
//   PNM       'P' then '1' to '7'                           no
//   HDR       "#?RADIANCE" or "#?RGBE"                      no
//   OpenEXR   76 2F 31 01                                   no
//   DDS       "DDS "                                        no
//   farbfeld  "farbfeld"                                    no
//   AVIF      "ftypavif" or "ftypavis" at byte 4            no
//   PSD       "8BPS"                                        no
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qpx/codec.h"

namespace qpx::app {

enum class ImageFormat : uint8_t {
    Png,
    Jpeg,
    Gif,
    WebP,
    Bmp,
    Tiff,
    Ico,
    Qoi,
    Pnm,
    Hdr,
    OpenExr,
    Dds,
    Farbfeld,
    Avif,
    Psd
};

// The format whose signature the bytes begin with; nothing when none matches.
std::optional<ImageFormat> guess_format(ByteSpan bytes);

// The format's own name ("PNG", "JPEG", "GIF", "WebP", "BMP", "TIFF", ...).
std::string_view format_name(ImageFormat format);

// The name the loaders' log lines use: the five decoded formats by name, every other one "Unknown".
std::string_view log_format_name(ImageFormat format);

// Whether the image decoders read this format.
bool is_decoded_format(ImageFormat format);

// The text of bytes that match no signature.
inline constexpr std::string_view kUnknownFormatText = "The image format could not be determined";

// The text of a recognised format that is not decoded: "The image format {} is not supported".
std::string unsupported_format_text(ImageFormat format);

}  // namespace qpx::app
