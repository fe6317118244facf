// The Viewer tab's status row.
#include "ui/viewer_status_bar.h"

#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/widgets.h"

namespace qpx::app {

// Reads the state without changing it; each optional part brings its own separator, so a missing
// one leaves no stray mark.
void viewer_status_bar_ui(const ViewerState& v) {
    if (!v.preview) return;
    const LoadedImage& p = *base_picture(v);
    const uint8_t lang = v.language;
    // A real width of 0 gives no second size to compare, so one size is shown.
    if (v.real_size.width == 0 || v.real_size == ImageSize{p.width, p.height}) {
        ui::label(strf("{} x {}", p.width, p.height));
    } else {
        ui::label(strf("原图 {}x{} · 显示 {}x{}", v.real_size.width, v.real_size.height, p.width, p.height));
    }
    ui::row_separator();
    // Zoom is a factor; the toolbar's fit buttons reset it to 1.0, which is 100 here.
    ui::label(strf("{:.0}%", v.zoom * 100.0));
    ui::row_separator();
    switch (v.fit_mode) {
        case FitMode::FitWindow:
            ui::label(tr(lang, "适应窗口", "Fit Window"));
            break;
        case FitMode::FitWidth:
            ui::label(tr(lang, "适应宽度", "Fit Width"));
            break;
        case FitMode::Free:
            ui::label(tr(lang, "原图大小", "Actual Size"));
            break;
    }
    // Four quarter turns wrap to 0, which hides the label.
    if (v.rotation != 0) {
        ui::row_separator();
        ui::label(strf("{} {}°", tr(lang, "旋转", "Rotate"), v.rotation));
    }
    // The index counts from 0: index 2 of 12 files reads 3/12.
    if (v.folder_listed && v.folder_files.size() >= 2) {
        ui::row_separator();
        ui::label(strf("{}/{}", v.folder_index + 1, v.folder_files.size()));
    }
}

}  // namespace qpx::app
