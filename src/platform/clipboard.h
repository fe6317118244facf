// The system clipboard as the capture's copy uses it: one picture offered in our own stream format
// and as a bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "common/pixel_buffers.h"
#include "qpx/result.h"

namespace qpx::platform {

struct ClipboardImage {
    std::vector<uint8_t> qpx_stream;  // offered byte for byte as "QPXImage"
    BgraBuffer bitmap;                // offered as a 32-bit top-down bitmap of the same picture
};

// Owned by the platform layer for the life of the program: the clipboard keeps answering other
// programs' requests after the caller of offer() has gone.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Makes image the clipboard's content. Every format is built before anything changes: on failure
    // the clipboard keeps what it had and the error says why, in Chinese ("剪贴板被占用", ...).
    // Blocks until the clipboard has taken the image or refused it. Safe to call from any thread.
    virtual Status offer(ClipboardImage image) = 0;
};

}  // namespace qpx::platform
