// Opening files in the viewer, stepping through their folder, and the decodes that follow.
#include "logic/viewer_state.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "logic/worker.h"
#include "qpx/strf.h"

namespace qpx::app {

ViewerState::ViewerState() : log(&std::cerr) {}

namespace {

void retire(ViewerState& v, std::optional<LoadedImage>& image) {
    if (image) retire_texture(v, image->texture);
    image.reset();
}

// Stops what runs for the file left: its decodes (a queued one never starts, a running one is dropped
// when it reports) and its enhancement; its error dialog closes.
void leave_file(ViewerState& v) {
    v.generation += 1;
    v.loads.wanted->store(v.generation);
    v.loads.queued.reset();
    v.loads.awaited.reset();
    v.enhancement.stop();
    v.pending_error.reset();
    v.pending_step.reset();
}

// Forgets the file left's pictures (their textures go to the released list) and its per-file settings.
void reset_per_file(ViewerState& v) {
    drop_enhanced(v);
    retire_texture(v, v.kept_texture);  // another file's picture does not stand in for this one's
    v.enhancement.tried = false;
    v.enhancement.failure.reset();
    retire(v, v.preview);
    retire(v, v.full_image);
    v.file_bytes.reset();
    v.real_size = {};
    v.full_requested = false;
    v.preview_reduced = false;
    v.info_text.clear();
    v.full_error.clear();
    v.zoom = 1.0;
    v.pan = {};
    v.rotation = 0;
    v.ai_enabled = true;
    v.enhance_mode = EnhanceMode::X4;
    v.scene = SceneKind::Unknown;
}

// The list held is given up: the folder's worker frees it with its next listing.
void give_up_list(ViewerState& v) {
    if (!v.folder_files.empty()) v.folder.discarded.push_back(std::move(v.folder_files));
    v.folder_files = {};
}

LoadJob make_job(ViewerState& v, LoadKind kind) {
    LoadJob job;
    job.generation = v.generation;
    job.kind = kind;
    job.bytes = v.file_bytes;
    job.budget = v.loads.read_budget();
    job.max_texture_side = v.max_texture_side;
    job.reduce = v.reduce_for_texture;
    return job;
}

// The picture of an outcome as a LoadedImage, or the reason it cannot be one.
Result<LoadedImage> loaded_image(LoadOutcome& out, uint64_t file_size) {
    if (!out.picture) return out.picture.err();
    RgbaBuffer& p = *out.picture;
    if (p.width == 0 || p.height == 0 || p.pixels.size() != uint64_t{p.width} * p.height * 4) {
        return Error{strf("picture of {}x{} holds {} bytes", p.width, p.height, p.pixels.size())};
    }
    return LoadedImage{.texture = {},
                       .pixels = std::make_shared<const Bytes>(std::move(p.pixels)),
                       .file_size = file_size,
                       .width = p.width,
                       .height = p.height,
                       .texture_source = std::move(out.texture_source)};
}

void install_preview(ViewerState& v, LoadedImage image, std::shared_ptr<const Bytes> bytes,
                     ImageSize real_size) {
    if (bytes) v.file_bytes = std::move(bytes);
    v.real_size = real_size;
    v.preview_reduced =
        real_size.width != 0 && (image.width < real_size.width || image.height < real_size.height);
    v.preview = std::move(image);
}

void open_path(ViewerState& v, const std::filesystem::path& path, int32_t stepped);
std::optional<int64_t> step_target(const ViewerState& v, int32_t step);
void step_to(ViewerState& v, int64_t index, int32_t direction);

void apply_preview(ViewerState& v, LoadOutcome& out) {
    if (out.unreadable) {
        // A file stepped to that has gone since the list was made: the step goes on past it.
        if (out.missing && v.stepped != 0 && !v.folder.awaited) {
            if (std::optional<int64_t> next = step_target(v, v.stepped)) {
                step_to(v, *next, v.stepped);
                return;
            }
        }
        finish_switch(v);
        v.info_text = strf("读取失败: {}", out.picture.error());
        return;
    }
    Result<LoadedImage> image = loaded_image(out, out.file_size);
    if (!image) {
        finish_switch(v);
        if (out.bytes)
            v.file_bytes = std::move(out.bytes);  // kept for the full resolution, also after a failure
        v.real_size = out.real_size;
        v.info_text = strf("解码失败: {}", image.error());
        v.pending_error = v.info_text;
        return;
    }
    if (v.switching) {
        v.switching->arrival = Arrival{std::move(*image), std::move(out.bytes), out.real_size};
        return;
    }
    install_preview(v, std::move(*image), std::move(out.bytes), out.real_size);
}

void apply_full(ViewerState& v, LoadOutcome& out) {
    v.full_requested = false;
    Result<LoadedImage> image = loaded_image(out, 0);
    if (!image) {
        *v.log << strf("[viewer] 全分辨率加载失败: {}\n", image.error());
        v.full_error = image.error();
        return;
    }
    *v.log << strf("[viewer] 全分辨率加载完成: {}x{}\n", image->width, image->height);
    // An enhancement of a smaller preview would hide the full image: it goes, with a run of it on its
    // way, and the page enhances the full image instead while the AI switch is on.
    if (v.preview && (v.preview->width < image->width || v.preview->height < image->height)) {
        drop_enhanced(v);
    }
    retire(v, v.full_image);
    v.full_image = std::move(*image);
    v.preview_reduced = false;
}

void apply_outcome(ViewerState& v, LoadOutcome out) {
    *v.log << out.log;
    if (out.abandoned || out.generation != v.generation) return;
    if (v.loads.awaited == out.kind) v.loads.awaited.reset();
    if (out.kind == LoadKind::Preview) {
        apply_preview(v, out);
    } else {
        apply_full(v, out);
    }
}

// A load of the open file, on the worker: its cost is the file's to set, whatever size it claims. It
// waits for the worker while a load runs; a newer request replaces it.
void request_load(ViewerState& v, LoadJob job) {
    v.loads.awaited = job.kind;
    v.loads.queued = std::move(job);
}

// The outcome of a load that failed before it ran (its worker did not start) or threw on the worker.
LoadOutcome failed_load(uint64_t generation, LoadKind kind, std::string text) {
    LoadOutcome failed;
    failed.generation = generation;
    failed.kind = kind;
    failed.picture = Error{std::move(text)};
    return failed;
}

// A load whose worker cannot start fails with the reason, as a load that failed on the worker would.
LoadOutcome not_started(const LoadJob& job, const std::string& reason) {
    return failed_load(job.generation, job.kind, strf("后台解码无法启动: {}", reason));
}

// Takes the worker's outcome when it has come, then starts the queued job when the worker is free.
// Without a thread spawner or a thread, the job fails: nothing of it runs on the window's thread.
void pump_loads(ViewerState& v, platform::ThreadSpawner* threads, uint32_t max_texture_side) {
    ViewerLoads& loads = v.loads;
    if (loads.running) {
        std::optional<LoadOutcome> out = loads.running->try_recv();
        if (!out) return;
        loads.running.reset();
        apply_outcome(v, std::move(*out));
    }
    if (!loads.queued) return;
    LoadJob job = std::move(*loads.queued);
    loads.queued.reset();
    job.max_texture_side = max_texture_side;
    if (!threads) {
        apply_outcome(v, not_started(job, "no thread spawner"));
        return;
    }
    std::shared_ptr<std::atomic<uint64_t>> wanted = loads.wanted;
    Result<Receiver<LoadOutcome>> rx = start_worker<LoadOutcome>(
        *threads, loads.thread,
        [job, wanted](const Sender<LoadOutcome>& tx) { tx.send(run_load_job(job, *wanted)); },
        [generation = job.generation, kind = job.kind](const std::string& text) {
            return failed_load(generation, kind, text);
        });
    if (rx) {
        loads.running = std::move(*rx);
        return;
    }
    *v.log << strf("[viewer] 后台解码无法启动 ({})\n", rx.error());
    apply_outcome(v, not_started(job, rx.error()));
}

// The step's target index in the list held: `step` files on from the open file (from its neighbours
// when it is not listed), within the list; nothing when the step cannot move.
std::optional<int64_t> step_target(const ViewerState& v, int32_t step) {
    const auto count = static_cast<int64_t>(v.folder_files.size());
    const int64_t at = v.folder_index;
    if (count == 0 || step == 0) return std::nullopt;
    if (step > 0) {
        if (at >= (v.folder_listed ? count - 1 : count)) return std::nullopt;
        return std::min(at + (v.folder_listed ? step : step - 1), count - 1);
    }
    if (at <= 0) return std::nullopt;
    return std::max(at + step, int64_t{0});
}

// Opens the list's file at `index` and has the folder listed again, so that the list follows the
// folder's changes.
void step_to(ViewerState& v, int64_t index, int32_t direction) {
    v.folder_index = static_cast<int32_t>(index);
    v.folder_listed = true;
    const std::filesystem::path path = v.folder_files[static_cast<size_t>(index)];
    open_path(v, path, direction);
    v.folder.request(path.parent_path(), path, false);
}

// The part of an open shared by every way of opening: the file left stops, keeps the page while its
// picture is on screen (or is reset), and the new file's preview is asked for.
void open_path(ViewerState& v, const std::filesystem::path& path, int32_t stepped) {
    const std::optional<std::filesystem::path> left = v.current_path;
    v.current_path = path;
    v.opened = path;
    v.stepped = stepped;
    leave_file(v);
    if (v.switching) {
        // Another step before the new file took the page: the file left keeps it, for kSlowOpen from now.
        if (v.switching->arrival) retire_texture(v, v.switching->arrival->image.texture);
        v.switching->arrival.reset();
        v.switching->since.reset();
    } else if (shows_picture(v)) {
        v.switching = FileSwitch{.left = left.value_or(path), .since = std::nullopt, .arrival = std::nullopt};
        v.file_bytes.reset();  // nothing more of the file left is decoded
    } else {
        reset_per_file(v);
    }
    // Reading the file, probing its header and building the preview are the worker's.
    LoadJob job = make_job(v, LoadKind::Preview);
    job.path = path;
    job.bytes.reset();
    request_load(v, std::move(job));
}

// Takes a listing of the open file's folder that has come: the list replaces the one held, the open
// file's place is found in it, and the steps that waited for it are taken. A folder that could not be
// listed leaves the list held as it was.
void take_listing(ViewerState& v, platform::ThreadSpawner* threads) {
    std::optional<FolderListing> came = v.folder.pump(threads);
    if (!came) return;
    const bool first = std::exchange(v.folder.awaited, false);
    if (!came->files) {
        if (first) v.steps_waiting = 0;
        return;
    }
    give_up_list(v);
    v.folder_files = std::move(*came->files);
    FolderPlace place = came->place;
    if (v.current_path && came->file != *v.current_path) place = place_in(v.folder_files, *v.current_path);
    v.folder_index = static_cast<int32_t>(place.index);
    v.folder_listed = place.listed;
    if (const int32_t steps = std::exchange(v.steps_waiting, 0); steps != 0) step_image(v, steps);
}

}  // namespace

void open_file(ViewerState& v, const std::filesystem::path& path_in) {
    const std::filesystem::path path = path_in;  // path_in may be an entry of the list given up below
    open_path(v, path, 0);
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return;  // a bare name: the list and the place held stay
    give_up_list(v);
    v.folder_index = 0;
    v.folder_listed = false;
    v.steps_waiting = 0;
    v.folder.awaited = true;
    v.folder.request(parent, path, true);
}

void step_image(ViewerState& v, int32_t step) {
    if (v.folder.awaited) {
        // Bounded far beyond any folder's length, so the sum cannot overflow.
        constexpr int64_t kMostSteps = int64_t{1} << 30;
        v.steps_waiting =
            static_cast<int32_t>(std::clamp(int64_t{v.steps_waiting} + step, -kMostSteps, kMostSteps));
        return;
    }
    if (std::optional<int64_t> next = step_target(v, step)) step_to(v, *next, step > 0 ? 1 : -1);
}

void request_step(ViewerState& v, int32_t step) {
    if (!v.folder.awaited && !step_target(v, step)) return;
    if (v.pending_error) {
        v.pending_step = step;
        v.error_blink = true;
        return;
    }
    step_image(v, step);
}

void dismiss_error(ViewerState& v) {
    v.pending_error.reset();
    v.error_blink = false;
    if (std::optional<int32_t> step = std::exchange(v.pending_step, std::nullopt)) step_image(v, *step);
}

void request_full_resolution(ViewerState& v) {
    if (v.switching || v.full_requested || v.full_image || !v.file_bytes) return;
    v.full_requested = true;
    *v.log << "[viewer] 请求加载全分辨率...\n";
}

void advance_viewer(ViewerState& v, platform::ThreadSpawner* threads, uint32_t max_texture_side) {
    v.max_texture_side = max_texture_side;
    if (v.full_requested && !v.switching && v.loads.awaited != LoadKind::Full) {
        if (!v.file_bytes) {
            v.full_requested = false;
        } else {
            *v.log << "[viewer] 正在解码全分辨率...\n";
            v.full_error.clear();
            request_load(v, make_job(v, LoadKind::Full));
        }
    }
    // The listing first: steps that waited for it ask for their load, which starts below.
    take_listing(v, threads);
    pump_loads(v, threads, max_texture_side);
}

void watch_switch(ViewerState& v, platform::MonotonicTime now) {
    if (!v.switching) return;
    if (!v.switching->since) {
        v.switching->since = now;
        return;
    }
    if (slow_open_due(v, now)) finish_switch(v);
}

bool slow_open_due(const ViewerState& v, platform::MonotonicTime now) {
    return v.switching && v.switching->since && !v.switching->arrival &&
           now - *v.switching->since >= kSlowOpen;
}

void finish_switch(ViewerState& v) {
    if (!v.switching) return;
    std::optional<Arrival> arrival = std::move(v.switching->arrival);
    v.switching.reset();
    reset_per_file(v);
    if (arrival)
        install_preview(v, std::move(arrival->image), std::move(arrival->file_bytes), arrival->real_size);
}

bool shows_picture(const ViewerState& v) {
    return v.enhanced_texture.whole() || (v.full_image && v.full_image->texture.whole()) ||
           (v.preview && v.preview->texture.whole()) || v.kept_texture.whole();
}

bool folder_listing_waiting(const ViewerState& v) {
    return v.folder.running && v.folder.running->has_waiting();
}

void retire_texture(ViewerState& v, PictureTexture& texture) {
    v.retired_textures.insert(v.retired_textures.end(), texture.tiles.begin(), texture.tiles.end());
    texture = {};
}

void release_retired_textures(ViewerState& v, platform::TextureStore* textures) {
    if (textures) {
        for (platform::TextureId id : v.retired_textures) textures->release(id);
    }
    v.retired_textures.clear();
}

const LoadedImage* base_picture(const ViewerState& v) {
    if (v.full_image) return &*v.full_image;
    return v.preview ? &*v.preview : nullptr;
}

bool loading_preview(const ViewerState& v) {
    return v.loads.awaited == LoadKind::Preview;
}

bool loading_full(const ViewerState& v) {
    return v.loads.awaited == LoadKind::Full;
}

ShownPicture picture_shown(const ViewerState& v) {
    if (v.enhanced) return ShownPicture::Enhanced;
    if (v.full_image) return ShownPicture::FullImage;
    return v.preview ? ShownPicture::Preview : ShownPicture::None;
}

bool viewer_needs_frames(const ViewerState& v) {
    bool without_texture = false;
    switch (picture_shown(v)) {
        case ShownPicture::None:
            break;
        case ShownPicture::Preview:
            without_texture = !v.preview->texture.whole();
            break;
        case ShownPicture::FullImage:
            without_texture = !v.full_image->texture.whole();
            break;
        case ShownPicture::Enhanced:
            without_texture = !v.enhanced_texture.whole();
            break;
    }
    // A running load asks for its frames itself (load_frame_due), and so a switch of files waits with
    // it until the new file's preview has come (after one frame at once, whose clock starts the switch's
    // kSlowOpen); then its texture is made a frame at a time. A full resolution asked for by the file
    // left waits frozen with it: nothing starts it during the switch.
    return (v.loads.queued && !v.loads.running) || (v.full_requested && !loading_full(v) && !v.switching) ||
           !v.retired_textures.empty() || without_texture || enhancing(v) || saving_hd(v) ||
           (v.switching && (!v.switching->since || v.switching->arrival));
}

bool viewer_needs_redraw(const ViewerState& v) {
    return viewer_needs_frames(v) || v.loads.running || v.loads.queued || v.full_requested ||
           v.switching.has_value();
}

}  // namespace qpx::app
