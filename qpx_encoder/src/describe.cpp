// Text forms of EncodeMethod and EncodePreset, as written into the compression log:
//   "RawZlib", "Solid { r: 255, g: 0, b: 0 }", "DCT { quality: 1, smoothness: 1e-5 }".
#include <string>
#include <type_traits>

#include "qpx/codec.h"
#include "qpx/strf.h"

namespace qpx {
namespace {

// The shortest decimal that reads back to the same double, with at least one digit after the point;
// exponent form ("1e-5", "1.5e16") when |v| >= 1e16 or 0 < |v| < 1e-4.
std::string float_text(double v) {
    // The digits come without a point and are only placed here: the branches below choose where
    // the point goes and how many zeros pad it, so no digit is rounded or dropped.
    const ShortestDecimal d = shortest_decimal(v);
    std::string out = d.negative ? "-" : "";
    const bool zero = d.digits == "0";
    // The exponent belongs to the first digit: digits "15" read 1.5 with e = 0 and 0.15 with e =
    // -1.
    const int e = d.exponent;
    // The bounds keep 0.0001 (e = -4) positional, while 0.00001 (e = -5) becomes "1e-5". Zero is
    // held back, so its exponent never matters.
    if (!zero && (e >= 16 || e < -4)) {
        out += d.digits.substr(0, 1);
        // A single digit takes no point, which gives "1e-5" and not "1.0e-5"; a positive exponent
        // gets no plus sign.
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        return out + "e" + std::to_string(e);
    }
    // The sign is already in `out`, so a zero flagged as negative reads "-0.0".
    if (zero) return out + "0.0";
    // The zeros fill the places between the point and the first digit: e = -4 with digits "1"
    // takes three and gives "0.0001".
    if (e < 0) return out + "0." + std::string(size_t(-e - 1), '0') + d.digits;
    const size_t int_len = size_t(e) + 1;
    // All digits lie before the point: "15" with e = 3 has int_len 4, so two zeros are added for
    // "1500.0".
    if (d.digits.size() <= int_len) return out + d.digits + std::string(int_len - d.digits.size(), '0') + ".0";
    // More digits than integer places are left here, so the fraction is not empty: "1234" with e =
    // 1 splits into "12.34".
    return out + d.digits.substr(0, int_len) + "." + d.digits.substr(int_len);
}

// Builds "Name { a: 1, b: 2 }" field by field.
class Fields {
public:
    explicit Fields(std::string_view name) : out_(name) {}
    // The value goes in as it stands, without quotes or escapes, so callers pass finished text, as
    // add_list and the smoothness field do.
    Fields& add(std::string_view name, const std::string& value) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    // Widening to uint64_t makes a byte-sized channel print as a number and not as a character. A
    // negative argument would wrap to a huge value.
    Fields& add(std::string_view name, uint64_t v) { return add(name, std::to_string(v)); }
    template <class T>
    Fields& add_list(std::string_view name, const std::vector<T>& list) {
        std::string s = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) s += ", ";
            // The choice must be made at compile time: std::to_string takes no array, and a plain
            // number cannot be indexed, so either branch would fail to compile for the other
            // element type.
            if constexpr (std::is_same_v<T, std::array<uint8_t, 3>>)
                s += strf("[{}, {}, {}]", list[i][0], list[i][1], list[i][2]);
            else
                s += std::to_string(list[i]);
        }
        // An empty list still gives its field, as "[]".
        return add(name, s + "]");
    }
    // The first add() opens the brace, so with no field added there is none to close and the bare
    // name is returned.
    std::string done() { return first_ ? out_ : out_ + " }"; }

private:
    std::string out_;
    bool first_ = true;
};

// The visitor for std::visit, which needs a call that accepts each alternative of EncodeMethod: a
// new alternative needs an overload here before describe_method compiles.
struct Describe {
    std::string operator()(const method::Solid& m) {
        return Fields("Solid").add("r", m.r).add("g", m.g).add("b", m.b).done();
    }
    std::string operator()(const method::Palette& m) {
        // Both lists are written out in full, so this text grows with the number of indices.
        return Fields("Palette").add_list("colors", m.colors).add_list("indices", m.indices).done();
    }
    std::string operator()(const method::RLE& m) {
        return Fields("RLE").add("orig", m.orig).add("rle_size", m.rle_size).done();
    }
    std::string operator()(const method::Predict14Tans& m) {
        return Fields("Predict14Tans").add("rows", m.rows).add_list("modes", m.modes).done();
    }
    std::string operator()(const method::SGPredict14Tans& m) {
        return Fields("SGPredict14Tans").add("rows", m.rows).add_list("modes", m.modes).done();
    }
    std::string operator()(const method::BlockPredict& m) {
        return Fields("BlockPredict")
            .add("n_blocks", m.n_blocks)
            .add("n_solid", m.n_solid)
            .add("n_pred_solid", m.n_pred_solid)
            .add("n_normal", m.n_normal)
            .done();
    }
    std::string operator()(const method::DeltaRLEZlib&) { return "DeltaRLEZlib"; }
    std::string operator()(const method::LZ77Zlib&) { return "LZ77Zlib"; }
    std::string operator()(const method::DeltaLZ77Zlib&) { return "DeltaLZ77Zlib"; }
    std::string operator()(const method::DeltaZlib&) { return "DeltaZlib"; }
    std::string operator()(const method::RawZlib&) { return "RawZlib"; }
    std::string operator()(const method::GradShort& m) {
        return Fields("GradShort")
            .add("c1_count", m.c1_count)
            .add("c2_count", m.c2_count)
            .add("line_pred", m.line_pred)
            .add("raw_count", m.raw_count)
            .add("unique_colors", m.unique_colors)
            .done();
    }
    std::string operator()(const method::DCT& m) {
        // Smoothness must pass through float_text: the integer overload of add() would cut 1e-5
        // down to 0.
        return Fields("DCT").add("quality", m.quality).add("smoothness", float_text(m.smoothness)).done();
    }
    std::string operator()(const method::RepeatRow& m) {
        return Fields("RepeatRow").add("period", m.period).add("n_colors", m.n_colors).done();
    }
    std::string operator()(const method::LinearGrad2D& m) {
        return Fields("LinearGrad2D").add("direction", m.direction).add("max_error", m.max_error).done();
    }
    std::string operator()(const method::SmoothGrad& m) {
        return Fields("SmoothGrad")
            .add("mode_type", m.mode_type)
            .add("threshold", m.threshold)
            .add("compressed_residuals", m.compressed_residuals)
            .done();
    }
    std::string operator()(const method::PaethPredict& m) { return Fields("PaethPredict").add("sz", m.sz).done(); }
    std::string operator()(const method::EscapePalette& m) {
        return Fields("EscapePalette")
            .add("colors", m.colors)
            .add("escaped", m.escaped)
            .add("rle_saved", m.rle_saved)
            .done();
    }
    std::string operator()(const method::TiledParallel& m) {
        return Fields("TiledParallel")
            .add("ntiles", m.ntiles)
            .add("tile_size", m.tile_size)
            .add("mode", m.mode)
            .done();
    }
    std::string operator()(const method::PNGFilter& m) {
        return Fields("PNGFilter").add("w", m.w).add("h", m.h).done();
    }
    std::string operator()(const method::LZ77Rans&) { return "LZ77Rans"; }
};

}  // namespace

// std::visit throws std::bad_variant_access if the variant holds no value after a failed
// assignment.
std::string describe_method(const EncodeMethod& method) { return std::visit(Describe{}, method); }

std::string describe_preset(const EncodePreset& preset) {
    switch (preset.tag) {
        case PresetTag::LosslessOnly: return "LosslessOnly";
        case PresetTag::Turbo: return "Turbo";
        case PresetTag::Fast: return "Fast";
        case PresetTag::Balanced: return "Balanced";
        case PresetTag::Max: return "Max";
        case PresetTag::LossyDCT: return Fields("LossyDCT").add("quality", preset.quality).done();
    }
    // Reached only when the tag holds a value that none of the cases names.
    return "Unknown";
}

}  // namespace qpx
