// A file dialog the application waits for without stopping: shown at once, answered on a later frame.
// The window's loop asks answered() now and then (every frame, and while idle); the step that showed
// the dialog then takes the answer and goes on.
//
// A save names the file it writes through a rule of its caller (such as adding the extension the
// format needs). When the file so derived is not the one chosen and exists, the dialog never asked
// about it: the dialog is shown again suggesting the derived path, so that file is replaced only after
// the dialog's own question.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace qpx::app {

class DialogQuestion {
public:
    // The file a save writes for the path chosen in its dialog.
    using SaveTarget = std::function<std::filesystem::path(const std::filesystem::path&)>;

    // The dialog of `request` on `dialogs`, shown at the first answered(); without dialogs (null) it
    // is answered there with no path.
    DialogQuestion(platform::FileDialogs* dialogs, platform::DialogRequest request);
    // A save dialog (`request` of kind SaveFile) whose answer is target(chosen), shown again as long as
    // that path exists and differs from the chosen one (above).
    DialogQuestion(platform::FileDialogs* dialogs, platform::DialogRequest request, SaveTarget target);

    // Whether the answer has come. Shows the dialog at the first call, then polls it (a save may show
    // it again). Never blocks.
    bool answered();
    // Once answered(): the chosen paths in the dialog's order (for a save the file to write), none
    // when the dialog was cancelled or could not be shown.
    const std::vector<std::string>& answer() const { return answer_; }
    // Once answered(): why the dialog could not be shown (its program missing or failing); nothing
    // when it was shown and answered, and without dialogs.
    const std::optional<platform::DialogFailure>& failure() const { return failure_; }
    // What the dialog asks (a save shown again: its derived name as the suggestion).
    const platform::DialogRequest& request() const { return request_; }

  private:
    platform::FileDialogs* dialogs_;
    platform::DialogRequest request_;
    SaveTarget target_;
    std::unique_ptr<platform::DialogRun> run_;  // the dialog up; null before it is shown and once answered
    bool shown_ = false;
    std::vector<std::string> answer_;
    std::optional<platform::DialogFailure> failure_;
};

}  // namespace qpx::app
