// Central panel: the tab switch.
#include "ui/central_panel.h"

#include "logic/version.h"
#include "qpx/strf.h"
#include "ui/app_state.h"
#include "ui/changelog_page.h"
#include "ui/converter_page.h"
#include "ui/diagnostics_page.h"
#include "ui/viewer_page.h"
#include "ui/widgets.h"

namespace qpx::app {

// Draws one page per call, picked by state.tab. The converter page and the changelog each sit in a
// child region that scrolls by itself, so the changelog's heading stays put above its cards; the
// viewer and diagnostics pages draw straight into the current window.
void show_central_panel(AppState& state) {
    ui::space(4.0f);
    switch (state.tab) {
        case Tab::Viewer:
            // The viewer keeps its own copy of the language; refreshing it before the draw makes a
            // switch show in this frame.
            state.viewer.language = state.language;
            viewer_ui(state);
            break;
        case Tab::ToQpx:
            ImGui::BeginChild("convert_scroll", ImVec2(0, 0), false);
            convert_page_ui(state);
            ImGui::EndChild();
            break;
        case Tab::Changelog:
            ui::heading(strf("QPX 更新日志 - {}", kVersion));
            ui::space(16.0f);
            ImGui::BeginChild("changelog_scroll", ImVec2(0, 0), false);
            show_changelog();
            ImGui::EndChild();
            break;
        case Tab::Diagnostics:
            show_diagnostics_page(state);
            break;
    }
}

}  // namespace qpx::app
