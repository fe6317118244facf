// Native file dialogs, shown beside the window's loop: start() puts a dialog on the screen and returns
// at once, and its answer is polled, never waited for, so the window keeps drawing and answering the
// window manager for as long as the user takes to choose.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qpx::platform {

struct FileFilter {
    std::string name;                     // "QPX"
    std::vector<std::string> extensions;  // without the dot: "qpx"
};

enum class DialogKind : uint8_t {
    OpenFile,    // one existing file
    OpenFiles,   // any number of existing files
    PickFolder,  // one folder
    SaveFile,    // a file to write (the dialog asks before an existing one is replaced)
};

struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::vector<FileFilter> filters{};  // the open and save dialogs' filters, in order
    std::string suggested_name{};       // SaveFile: the name (or path) the dialog starts with
};

// Why a dialog gave no answer: the program that shows the dialogs could not be started, or it ended
// otherwise than with a choice or a cancel (another exit status, a signal).
struct DialogFailure {
    std::string program;         // the program: "zenity"
    std::string package;         // the package that installs it: "zenity"
    bool not_installed = false;  // the program was not found
    // The system's reason ("No such file or directory"), or how the program ended ("ended with status
    // 255", "ended by signal 9").
    std::string reason;
    bool operator==(const DialogFailure&) const = default;
};

// One dialog on the screen. Destroyed while the dialog is still up, it closes the dialog, whose answer
// is then lost; neither that nor the end of the dialog's program is waited for on the caller's thread.
class DialogRun {
public:
    virtual ~DialogRun() = default;
    // Nothing while the dialog is up; once it has closed, its answer, at this and every later call: the
    // chosen paths in the dialog's order (at most one but for OpenFiles), none when it was cancelled or
    // failed (failure() then says why). Never blocks.
    virtual std::optional<std::vector<std::string>> poll() = 0;
    // Once poll() has answered: why the dialog failed; nothing after a choice or a cancel.
    virtual std::optional<DialogFailure> failure() const = 0;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Shows the dialog. Never null: a dialog that cannot be shown answers with no path and its failure.
    virtual std::unique_ptr<DialogRun> start(const DialogRequest& request) = 0;
};

}  // namespace qpx::platform
