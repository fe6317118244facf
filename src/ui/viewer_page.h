// The Viewer page: the toolbar row, the image area with fit, zoom, panning, scroll sliders and minimap,
// the empty view, the error dialog, the file-information window and the status row; keyboard, wheel
// and pointer input; the automatic enhancement with its progress and cancel.
#pragma once

namespace qpx::app {

struct AppState;

// Draws the page into the current window once per frame. Before drawing it releases the textures of
// images that are gone, collects finished decodes and enhancements and starts requested ones
// (`services.threads`), and uploads new pictures (`services.textures`; without a texture store no
// picture is shown).
void viewer_ui(AppState& state);

}  // namespace qpx::app
