// The folder listing's worker.
#include "logic/viewer_folder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "logic/viewer_files.h"
#include "logic/worker.h"

namespace qpx::app {

FolderPlace place_in(const PathList& sorted, const std::filesystem::path& file) {
    // Finds the first path not less than `file`. In {a.png, c.png}, b.png gives index 1 and z.png
    // gives index 2, the list's size; neither is listed. The end test must come before the
    // comparison, as the end cannot be dereferenced.
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), file);
    const auto index = static_cast<size_t>(at - sorted.begin());
    return FolderPlace{.index = index, .listed = at != sorted.end() && at->compare(file) == 0};
}

FolderListing run_folder_request(FolderRequest request, const std::atomic<uint64_t>& wanted) {
    // Frees the old lists before the new one is built, so their memory is not held during the
    // listing.
    request.discarded.clear();
    FolderListing out;
    out.folder = request.folder;
    out.file = std::move(request.file);
    const auto left = [&] { return wanted.load(std::memory_order_relaxed) != request.folder; };
    try {
        out.files = folder_images(request.dir, left);
        if (out.files) out.place = place_in(*out.files, out.file);
    } catch (const std::bad_alloc&) {
        // The folder number and file stay set, so pump can still match this listing to its
        // request.
        out.files.reset();
    }
    // folder_images asks only between entries, so a folder left during the sort or the search is
    // noticed here.
    if (left()) out.files.reset();
    return out;
}

ViewerFolder::~ViewerFolder() {
    // Must come before the join: a running listing then sees a number that is not its own and
    // stops at the next entry.
    wanted->store(UINT64_MAX);
    queued.reset();
    running.reset();
    join_worker(thread);
}

void ViewerFolder::request(const std::filesystem::path& folder_dir, const std::filesystem::path& file,
                           bool fresh) {
    // Numbers start at 1, as 0 means that no folder was asked for yet. Opening A, then B, then A
    // again uses 1, 2 and 3, so a late listing of the first A is not taken for the third.
    if (fresh || folder == 0 || folder_dir != dir) {
        folder += 1;
        dir = folder_dir;
        wanted->store(folder);
    }
    FolderRequest next{.folder = folder, .dir = folder_dir, .file = file, .discarded = {}};
    // The replaced request never runs, so its lists move on to the one that will.
    if (queued) next.discarded = std::move(queued->discarded);
    queued = std::move(next);
}

std::optional<FolderListing> ViewerFolder::pump(platform::ThreadSpawner* threads) {
    std::optional<FolderListing> came;
    if (running) {
        std::optional<FolderListing> msg = running->try_recv();
        if (!msg) return std::nullopt;
        running.reset();
        if (msg->folder == folder) {
            came = std::move(msg);
        } else if (msg->files) {
            // The folder can change after the worker's last check, so a full list may still arrive
            // for a folder already left.
            discarded.push_back(std::move(*msg->files));
        }
    }
    if (!queued) return came;
    FolderRequest job = std::move(*queued);
    queued.reset();
    for (PathList& list : discarded) job.discarded.push_back(std::move(list));
    discarded.clear();
    // Copies the number and the file now, because `job` is moved from before this may be called.
    const auto failed = [folder = job.folder, file = job.file](const std::string&) {
        FolderListing out;
        out.folder = folder;
        out.file = file;
        return out;
    };
    if (threads) {
        std::shared_ptr<std::atomic<uint64_t>> want = wanted;
        // Shared so that copying the lambda does not copy the request. The worker moves the
        // request out, so the lambda can do its work only once.
        auto shared_job = std::make_shared<FolderRequest>(std::move(job));
        Result<Receiver<FolderListing>> rx = start_worker<FolderListing>(
            *threads, thread,
            [shared_job, want](const Sender<FolderListing>& tx) {
                tx.send(run_folder_request(std::move(*shared_job), *want));
            },
            failed);
        if (rx) {
            running = std::move(*rx);
            return came;
        }
        // The job, with the lists it was to free, went with the thread that did not start.
        if (!came) came = failed("");
        return came;
    }
    if (!came) came = failed("");
    return came;
}

}  // namespace qpx::app
