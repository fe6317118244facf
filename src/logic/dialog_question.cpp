// The file dialog's question: its run polled, and a save asked again before a derived name replaces a file.
#include "logic/dialog_question.h"

#include <utility>

#include "common/file_io.h"

namespace qpx::app {

namespace fs = std::filesystem;

DialogQuestion::DialogQuestion(platform::FileDialogs* dialogs, platform::DialogRequest request)
    : DialogQuestion(dialogs, std::move(request), {}) {}

DialogQuestion::DialogQuestion(platform::FileDialogs* dialogs, platform::DialogRequest request,
                               SaveTarget target)
    : dialogs_(dialogs), request_(std::move(request)), target_(std::move(target)) {}

bool DialogQuestion::answered() {
    if (!shown_) {
        shown_ = true;
        if (dialogs_) run_ = dialogs_->start(request_);
    }
    if (!run_) return true;
    std::optional<std::vector<std::string>> paths = run_->poll();
    if (!paths) return false;
    failure_ = run_->failure();
    run_.reset();
    if (!target_ || paths->empty()) {
        answer_ = std::move(*paths);
        return true;
    }
    const fs::path chosen(paths->front());
    const fs::path target = target_(chosen);
    // The dialog asked before the chosen file is replaced, never before the derived one.
    if (target == chosen || !name_taken(target)) {
        answer_ = {target.string()};
        return true;
    }
    request_.suggested_name = target.string();
    run_ = dialogs_->start(request_);
    return false;
}

}  // namespace qpx::app
