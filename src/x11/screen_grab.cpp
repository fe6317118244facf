// The primary monitor's pixels with XGetImage.
#include <string>

#include "qpx/strf.h"
#include "x11/connection.h"
#include "x11/x11_capture.h"

namespace qpx::platform {
namespace {

// Takes one picture of the primary monitor: it finds the monitor's rectangle, reads that part of
// the root window and has unpack_pixels turn the bytes into B, G, R, 255. The object keeps just
// the display name, so no state passes from one grab to the next.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(std::string display_name) : display_name_(std::move(display_name)) {}

    Result<BgraBuffer> grab_primary() override {
        Result<std::unique_ptr<XConnection>> connection = XConnection::open(display_name_);
        if (!connection) return connection.err();
        XConnection& c = **connection;
        Display* d = c.display();
        const MonitorRect m = primary_monitor(d);
        if (m.width <= 0 || m.height <= 0) return Error{"No screen"};
        const Visual* visual = DefaultVisual(d, c.screen());
        // Only pixels that hold their colour directly under fixed masks can be unpacked; in a
        // palette visual they are indexes into a colormap.
        if (visual->c_class != TrueColor) {
            return Error{strf("Unsupported screen format: visual class {}, depth {}", visual->c_class,
                              DefaultDepth(d, c.screen()))};
        }
        XImage* image =
            XGetImage(d, c.root(), m.x, m.y, unsigned(m.width), unsigned(m.height), AllPlanes, ZPixmap);
        const std::optional<XFailure> failure = c.sync_error();
        if (!image || failure) {
            // An error can be reported even though an image came back, and it must still be freed.
            if (image) XDestroyImage(image);
            return Error{"XGetImage failed: " + (failure ? failure->text : std::string("no image"))};
        }
        Result<BgraBuffer> picture = unpack_pixels(
            layout_of(*image), reinterpret_cast<const uint8_t*>(image->data),
            size_t(image->bytes_per_line) * unsigned(image->height), unsigned(m.width), unsigned(m.height));
        // Freed only after unpacking, which reads image->data; the result has its own pixels.
        XDestroyImage(image);
        return picture;
    }

private:
    std::string display_name_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name) {
    return std::make_unique<X11ScreenGrabber>(std::move(display_name));
}

}  // namespace qpx::platform
