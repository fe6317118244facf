// The image viewer's state and its rules: opening a file, stepping through its folder, the error
// dialog's deferred step, the full-resolution request, the enhanced picture, and the textures that
// wait to be released.
// No ImGui: the page draws from this state and calls these rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enhance/scene.h"
#include "image_files/pixel_buffers.h"
#include "logic/picture_texture.h"
#include "logic/viewer_enhance.h"
#include "logic/viewer_files.h"
#include "logic/viewer_folder.h"
#include "logic/viewer_loads.h"
#include "logic/viewer_saves.h"
#include "logic/viewer_view.h"
#include "platform/clock.h"
#include "platform/textures.h"
#include "platform/threads.h"

namespace qpx::app {

// One decoded picture of the open file, with its texture.
struct LoadedImage {
    PictureTexture texture;  // its tiles made so far; empty while the page holds no texture of it
    // RGBA, width × height × 4 bytes; shared with an enhancement run of the picture, never changed.
    std::shared_ptr<const Bytes> pixels;
    uint64_t file_size = 0;           // the opened file's size; 0 when unknown and for the full image
    uint32_t width = 0;
    uint32_t height = 0;
    // What the texture is made from when the picture is larger than the largest texture: a reduced copy,
    // made by whatever made the picture (the worker of a large one) and kept with it, so a texture given
    // back is made again from it; nothing when `pixels` serve.
    std::optional<RgbaBuffer> texture_source;
};

// How long a file opened while a picture is on screen may take before the page shows it loading.
inline constexpr std::chrono::milliseconds kSlowOpen{300};

// The preview of a file opened while the picture of the file before is on screen: it waits beside that
// picture until its texture is whole (a few tiles a frame when it is large), then takes the page.
struct Arrival {
    LoadedImage image;
    std::shared_ptr<const Bytes> file_bytes;
    ImageSize real_size;
};

// From the open of a file while a picture is on screen until the new file takes the page: the file
// left keeps the page as it was (its picture, the toolbar's rows, the status row) and is frozen: nothing
// more of it is loaded, enhanced or asked for. The new file takes the page when its preview has come
// with its texture whole (finish_switch), when its load fails (its error shows as for any open), or
// when kSlowOpen has passed since the open without its preview (the page then shows it loading).
struct FileSwitch {
    std::filesystem::path left;                    // the file whose picture stays on screen
    std::optional<platform::MonotonicTime> since;  // the open, as the first frame after it saw the clock
    std::optional<Arrival> arrival;
};

struct ViewerState {
    std::optional<LoadedImage> preview;     // texture "qpx_view"
    std::optional<LoadedImage> full_image;  // texture "qpx_full"
    // The open file's folder as last listed (on its worker, `folder`): its image files, sorted, and the
    // open file's place among them. While the first listing after an open is on its way the list is empty
    // and steps wait for it (`steps_waiting`); a step moves through the list held and has it listed again.
    PathList folder_files;
    int32_t folder_index = 0;    // the open file's index, or, when it is not listed, the files before it
    bool folder_listed = false;  // the open file is folder_files[folder_index]
    int32_t steps_waiting = 0;   // the sum of the steps asked before the first listing came
    // The direction of the step that opened the file (0: opened otherwise): a file that is gone by the
    // time its load reads it is skipped in that direction.
    int32_t stepped = 0;
    ViewerFolder folder;
    std::optional<FileSwitch> switching;
    std::string info_text;  // the empty view's error text; empty after a good open
    std::optional<std::filesystem::path> current_path;
    // The file open_file opened last, until the page names it on the status line.
    std::optional<std::filesystem::path> opened;
    // The whole file as its preview's load read it (on the worker); null until then, and when absent.
    std::shared_ptr<const Bytes> file_bytes;
    std::optional<std::string> pending_error;  // the error dialog's message
    std::optional<int32_t> pending_step;       // a step deferred while the error dialog shows
    double zoom = 1.0;
    Vec2f pan;             // offset in points of the image centre from the image area's centre
    ImageSize real_size;   // from the file's header, probed by the preview's load; (0, 0) when unknown
    int32_t rotation = 0;  // degrees: 0, 90, 180 or 270, clockwise
    uint8_t language = 0;  // 0 Chinese, 1 English; the central panel copies the app's flag here
    bool full_requested = false;
    bool preview_reduced = false;
    bool ai_enabled = true;
    bool fullscreen = false;
    bool show_info = false;
    bool error_blink = false;
    EnhanceMode enhance_mode = EnhanceMode::X4;
    SceneKind scene = SceneKind::Unknown;
    FitMode fit_mode = FitMode::FitWindow;

    // The enhanced picture of the preview (RGBA, enhanced_size), shown in place of the others, and its
    // texture (empty until the page makes it). Shared with a Save HD of it, never changed. Its reduced copy
    // for the texture, made on the enhancement's worker, when it is larger than the largest texture.
    std::shared_ptr<const Bytes> enhanced;
    ImageSize enhanced_size;
    PictureTexture enhanced_texture;
    std::optional<RgbaBuffer> enhanced_texture_source;
    // The texture of an enhanced picture dropped while it was on screen (the full image came, the AI switch
    // went off, another mode was chosen), drawn at `kept_size` until the picture now shown has its texture
    // whole; then the page releases it.
    PictureTexture kept_texture;
    ImageSize kept_size;
    ViewerEnhance enhancement;
    ViewerSave hd_save;

    // The last failed full-resolution decode, shown beside its button until the next attempt or file.
    std::string full_error;
    // Textures of images that are gone, released by the page at the start of its next frame: the frame
    // that last drew them has been rendered by then.
    std::vector<platform::TextureId> retired_textures;
    // The largest texture side (from the page's texture store, 0 without one): a picture larger than that
    // gets a reduced copy for its texture from whatever made it, through `reduce_for_texture` (tests count
    // where its calls run).
    uint32_t max_texture_side = 0;
    TextureReducer reduce_for_texture = texture_source_for;
    // The most bytes of texture the page makes in a frame; tests set a small one.
    uint64_t texture_bytes_per_frame = kTextureBytesPerFrame;
    // Every load of the open file, on the worker; `generation` names the open file's loads.
    ViewerLoads loads;
    uint64_t generation = 0;
    // Where the progress lines go ("[viewer] ...", "[image_loader] ...").
    std::ostream* log;

    ViewerState();
};

// Makes `path` the open file (noted in `opened`): stops the loads and the enhancement of the file left,
// has its folder listed on the folder's worker (its place, "n/N", is known when the listing comes; a bare
// name keeps the list and place held), and asks for its preview's load, which reads the file, probes its
// size and builds the preview on the worker (advance_viewer starts it and takes its outcome). When a
// picture is on screen the file left keeps the page until the new one takes it (FileSwitch); otherwise
// the per-file state is reset at once. The outcome is left in the state when it arrives: a preview (with
// `file_bytes` and `real_size`), `info_text` after a read failure, or `info_text` and `pending_error`
// after a decode failure (`file_bytes` kept). Until then `loading_preview` holds.
void open_file(ViewerState& viewer, const std::filesystem::path& path);

// Moves `step` through `folder_files`, stopping at the ends, and opens the file it reaches; nothing when
// the step cannot move. A file not in the list steps to its neighbours. Before the first listing after an
// open has come, the step is added to `steps_waiting` and taken when the listing comes.
void step_image(ViewerState& viewer, int32_t step);

// Previous / Next of the toolbar and the arrows: acts only when the step can move (or waits for the
// first listing, as step_image); while the error dialog shows, the step is kept for its OK button
// instead.
void request_step(ViewerState& viewer, int32_t step);

// The error dialog's OK: closes it and performs the step kept while it showed.
void dismiss_error(ViewerState& viewer);

// The full-resolution button: asks for the decode when there are file bytes and no full image yet.
void request_full_resolution(ViewerState& viewer);

// Runs what the frame owes the viewer before it draws: takes a listing of the open file's folder that
// has come and starts the next one; asks for a requested full-resolution decode, takes a finished load
// off the worker (a stale one is dropped), and starts the next load on a worker of `threads`. On a
// listing's arrival the open file's place is looked up in it (on the worker for the file it was asked
// for, by binary search for a file stepped to since) and the steps that waited for it are taken. A file
// stepped to that is gone when its load reads it is skipped: the step goes on in its direction (at the
// end of the list its read failure shows). A load whose worker cannot start (or without `threads`)
// fails with "后台解码无法启动: {}" and the reason, as a failed load; none runs on this thread.
// `max_texture_side` is the largest texture side (kept in the state), so loads and enhancements prepare
// the reduced texture source of a picture larger than that.
void advance_viewer(ViewerState& viewer, platform::ThreadSpawner* threads, uint32_t max_texture_side);

// The clock's part of a file switch: the first call after an open notes the time; once kSlowOpen has
// passed since then without the new file's preview, the new file takes the page (it shows loading).
void watch_switch(ViewerState& viewer, platform::MonotonicTime now);

// True when watch_switch at `now` gives the page to the new file because its preview is slow to come
// (the idle poll asks, so that the loading page shows at kSlowOpen and not at the load's next frame).
bool slow_open_due(const ViewerState& viewer, platform::MonotonicTime now);

// The new file takes the page from the file left: the per-file state is reset (the file left's textures
// go to the released list) and the arrival, when there is one, becomes the preview with its texture.
// The page calls it once the arrival's texture is whole.
void finish_switch(ViewerState& viewer);

// True while the page has a picture to draw: a texture made whole of the enhanced picture, the full
// image, the preview or the kept picture.
bool shows_picture(const ViewerState& viewer);

// True when the folder's worker has a listing waiting to be taken (the idle poll asks, so that "n/N"
// shows without input).
bool folder_listing_waiting(const ViewerState& viewer);

// Puts a texture's tiles on the list released at the start of the next frame and empties it.
void retire_texture(ViewerState& viewer, PictureTexture& texture);

// Releases the retired textures (at the start of a frame, before anything is drawn).
void release_retired_textures(ViewerState& viewer, platform::TextureStore* textures);

// The decoded picture the viewer shows and enhances: the full image once it has come, else the
// preview; null without either.
const LoadedImage* base_picture(const ViewerState& viewer);

// True while the open file's preview is on its way (queued or on the worker).
bool loading_preview(const ViewerState& viewer);
// True while a full-resolution decode is on its way.
bool loading_full(const ViewerState& viewer);

// The picture the page draws: the enhanced one over the full image over the preview.
enum class ShownPicture : uint8_t { None, Preview, FullImage, Enhanced };
ShownPicture picture_shown(const ViewerState& viewer);

// True while the viewer has work for coming frames even without input: a decode, an enhancement or a
// Save HD on its way, a requested decode, a shown picture without its whole texture, textures to
// release, a file switch (its clock, its arrival's texture). A folder listing on its way asks for no
// frames: the idle poll wakes the window when it has come (folder_listing_waiting). (The error dialog's
// blink asks for its frames through the idle poll, only when its phase changes.)
bool viewer_needs_redraw(const ViewerState& viewer);

// The same less a running decode, which asks for its frames itself (load_frame_due), and less a file
// switch waiting for it once the frame after the open has started its clock (the idle poll wakes the
// window when kSlowOpen has passed: slow_open_due); a full resolution asked for by the file left waits
// frozen with it. What needs every frame until it is done.
bool viewer_needs_frames(const ViewerState& viewer);

}  // namespace qpx::app
