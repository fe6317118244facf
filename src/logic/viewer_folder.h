// The listing of the open file's folder, on a worker of its own. Listing, sorting and searching a folder
// cost what the folder holds (100,000 pictures take about half a second), so none of it runs on the
// window's thread, and a listing never waits behind a decode on the loads' worker. One listing runs at a
// time and the newest request waits for it (a newer one replaces it); a listing of a folder the viewer
// has left stops between two entries and hands back nothing. The worker also frees the lists the viewer
// no longer holds, so dropping a long list costs the window nothing either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "logic/channel.h"
#include "platform/threads.h"

namespace qpx::app {

using PathList = std::vector<std::filesystem::path>;

// Where a file stands in a sorted list: its index when it is listed; else the number of listed files
// that sort before it (its neighbours are index - 1 and index).
struct FolderPlace {
    size_t index = 0;
    bool listed = false;
    friend bool operator==(const FolderPlace&, const FolderPlace&) = default;
};

// The place of `file` in `sorted` (sorted as folder_images sorts), by binary search: a few dozen
// comparisons for 100,000 paths.
FolderPlace place_in(const PathList& sorted, const std::filesystem::path& file);

struct FolderRequest {
    uint64_t folder = 0;  // the number of the folder asked for (a new one for each folder opened)
    std::filesystem::path dir;
    std::filesystem::path file;       // the file whose place is looked for
    std::vector<PathList> discarded;  // lists the viewer gave up, freed on the worker
};

struct FolderListing {
    uint64_t folder = 0;
    std::filesystem::path file;
    // The folder's image files (folder_images); nothing when the folder cannot be opened, or when the
    // listing stopped because the viewer left the folder.
    std::optional<PathList> files;
    FolderPlace place;  // of `file` in `files`
};

// Lists a request's folder on the calling thread (the worker), after freeing its discarded lists. Stops,
// with no files, once `wanted` names another folder; a list made for a folder no longer wanted is freed
// here rather than handed back.
FolderListing run_folder_request(FolderRequest request, const std::atomic<uint64_t>& wanted);

// The listing worker and the request waiting for it. When it goes, it stops a running listing and
// joins the worker.
struct ViewerFolder {
    std::thread thread;                              // the worker of the last listing started
    std::optional<Receiver<FolderListing>> running;  // the listing on the worker, until it reports
    std::optional<FolderRequest> queued;             // the next listing; a newer request replaces it
    // The open file's folder: its number (a listing of any other is dropped) and its path.
    std::shared_ptr<std::atomic<uint64_t>> wanted = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t folder = 0;
    std::filesystem::path dir;
    // True from an open until the first listing of its folder has come: the open file's place, and so
    // the steps from it, are not known until then.
    bool awaited = false;
    std::vector<PathList> discarded;  // lists given up, handed to the next listing to free

    ViewerFolder() = default;
    ViewerFolder(const ViewerFolder&) = delete;
    ViewerFolder& operator=(const ViewerFolder&) = delete;
    ~ViewerFolder();

    // Asks for a listing of `dir` for `file`: a new folder (one not the last asked for, or `fresh`) gets a
    // new number, which stops a listing of the one before; the same folder is listed again after the
    // running listing. Nothing runs here: pump_folder starts it.
    void request(const std::filesystem::path& dir, const std::filesystem::path& file, bool fresh);

    // Takes the listing that has come, if any, then starts the queued one when the worker is free.
    // Returns the listing of the open file's folder that has come (a listing of a folder left is dropped,
    // its list given up). A listing whose worker cannot start (or without `threads`) comes back at once
    // without files, as for a folder that cannot be opened: nothing of it runs on this thread.
    std::optional<FolderListing> pump(platform::ThreadSpawner* threads);

    // True while a listing is on its way (queued or on the worker).
    bool busy() const { return running.has_value() || queued.has_value(); }
};

}  // namespace qpx::app
