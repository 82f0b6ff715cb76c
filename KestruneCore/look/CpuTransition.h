#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"

namespace kestrune {

/// The cut transitions "sdf-iris" and "domain-warp" drawn on the processor with their kernels' formulas (see
/// ShaderTransition): both pictures sRGB-encoded and held in half floats as the kernels read them (what lies
/// below 0 held at 0 after each read), the result
/// decoded to linear light (not clamped) for the steps after the transition. Rows are worked on one at a time,
/// any number at once on different threads.
class CpuTransition {
public:
    /// Whether transitions of `kind` are drawn here.
    static bool draws(std::string_view kind);

    /// `transition` at `progress` across its window (eased as the kernels are), from the picture before its
    /// cut `outgoing` (linear premultiplied pixels read back from the engine, covering the `width` × `height`
    /// canvas exactly, as the renderer keeps it); none for a kind not drawn here, a picture whose pixels
    /// cannot be read, or a domain warp whose noise field cannot be had. The outgoing picture's encoding and
    /// the field are worked out once and kept for the next frames.
    static std::optional<CpuTransition> of(const EditDocument::Transition& transition, double progress,
                                           const Image& outgoing, int width, int height);

    /// Whether row() reads the whole incoming picture (encoded with encode()), not only the row it draws.
    bool readsAround() const { return kind_ == Kind::warp; }

    /// `n` values in linear light encoded as the kernels read them (sRGB, odd about 0, half floats).
    static void encode(const float* linear, float* encoded, int n);

    /// Three planes of a whole picture, rows top down.
    struct Planes {
        const float* r = nullptr;
        const float* g = nullptr;
        const float* b = nullptr;
    };

    /// Row `row` (0 the top one) of the transition into r, g and b (`width` values each, linear light). When
    /// readsAround(), `incoming` holds the whole incoming picture encoded; otherwise r, g and b hold the
    /// incoming picture's row in linear light on entry (and `incoming` is not read).
    void row(int row, float* r, float* g, float* b, const Planes& incoming) const;

    /// The outgoing picture or the noise field as kept: three planes, rows top down.
    struct Kept;

private:
    enum class Kind { iris, warp };
    CpuTransition() = default;

    Kind kind_ = Kind::iris;
    float progress_ = 0;
    std::array<float, 3> dark_{}, bright_{};
    int width_ = 0, height_ = 0;
    std::shared_ptr<const Kept> outgoing_;
    std::shared_ptr<const Kept> field_;
    std::vector<float> irisAcross_;  // the iris's columns' distances across from its centre (with AVX-512)
};

}  // namespace kestrune
