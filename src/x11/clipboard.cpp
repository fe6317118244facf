// The CLIPBOARD selection's owner on X11: one long-lived thread with a connection of its own answers
// other programs' requests, so a copy stays available after the capture that made it has ended.
//
//   target     type       format  content
//   TARGETS    ATOM       32      TARGETS, TIMESTAMP, QPXImage (while its stream is made or being
//                                 made), image/png (when a PNG maker came with the offer), image/bmp
//   TIMESTAMP  INTEGER    32      the server time at which the selection was taken
//   QPXImage   QPXImage   8       the QPX stream, byte for byte, made by the offer's maker
//   image/png  image/png  8       an opaque PNG of the bitmap, made by the offer's maker
//   image/bmp  image/bmp  8       the BMP file (platform/bitmap_file.h): its headers, then the
//                                 offered bitmap's own pixels, served without a copy
//
// Data longer than one chunk goes out incrementally: the property first holds type INCR with the
// total length; each time the requestor deletes the property the next chunk replaces it, and an empty
// chunk ends the transfer. Refused (property None): requests for other targets (MULTIPLE included),
// with a time before we took the selection, or while we own nothing.
//
// The selection is taken as soon as the headers are written; the stream and the PNG are then made,
// each on a thread of its own, from the bitmap's pixels (x11/clipboard_makers.h). The owner's loop
// never makes them. A request for one that comes before it is made is kept (requestor, property, time)
// and answered when it is: the requestor waits for its SelectionNotify, and every other request is
// answered meanwhile. The kept requests are refused when the format cannot be made (a stream is then
// offered no more; the next request for a PNG starts it again), when stop_making() gives it up, and
// when the content is replaced or the selection lost before it was made. A given-up maker is told to
// stop (the PNG maker asks after every row; the stream's encode cannot be stopped and runs to its end)
// and joined once it has ended, never waited for; at the owner's end, one still running is left to
// finish on its own.
//
// The owner's thread is started by the first offer, from the offering thread, whose priority it takes
// (platform/clipboard.h).
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bitmap_file.h"
#include "x11/clipboard_makers.h"
#include "x11/connection.h"
#include "x11/x11_capture.h"

namespace qpx::platform {
namespace {

using Bytes = SharedBytes;
using Clock = std::chrono::steady_clock;

// Below the core protocol's 256 KiB request limit, so no chunk needs the big-requests extension.
constexpr size_t kMaxChunk = 256 * 1024 - 1024;
// A requestor that stops taking chunks (it died, or forgot) is given up after this long.
constexpr std::chrono::seconds kTransferTimeout{30};
constexpr int kTransferCheckMs = 1000;

constexpr const char* kNoDisplayText = "无法连接显示服务器";
constexpr const char* kNotOwnerText = "剪贴板被占用";
constexpr const char* kOutOfMemoryText = "内存分配失败";
// The owner thread's name, as the system lists it (at most 15 bytes).
constexpr const char* kOwnerThreadName = "qpx-clipboard";

// What the clipboard shares with its owner threads and their makers, which may outlive both.
struct Shared {
    std::mutex mutex;
    std::optional<std::string> failure;  // why the last stream could not be made, until taken
    std::shared_ptr<std::atomic<int>> makers_running = std::make_shared<std::atomic<int>>(0);
};

// The eventfd that wakes the owner's loop; closed when the owner and every maker are done with it.
struct WakeFd {
    int fd = -1;
    WakeFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd >= 0) close(fd);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    void wake() const {
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
};

// A request as its SelectionNotify answers it; property is where the data goes.
struct Request {
    Window requestor = 0;
    Atom selection = 0, target = 0, property = 0;
    Time time = CurrentTime;
};

// A format made after the selection is taken (the stream or the PNG), and the requests that wait for
// it: answered when it is made.
struct Made {
    MadeFormat format;
    std::vector<Request> waiting;
};

struct Content {
    Bytes bmp_headers;
    Bytes pixels;  // the offered bitmap's, B, G, R, X, top row first
    uint32_t width = 0, height = 0;
    Made stream, png;
};

// The bytes of one answer, shared and read-only: head, then body when there is one (the BMP's headers
// and the bitmap's pixels, which are never copied into one buffer).
struct Payload {
    Bytes head, body;
    size_t size() const { return (head ? head->size() : 0) + (body ? body->size() : 0); }
    // The n bytes from offset on: in place when they lie in one part, else put together in scratch,
    // whose capacity holds n.
    const uint8_t* bytes(size_t offset, size_t n, std::vector<uint8_t>& scratch) const {
        const size_t head_size = head ? head->size() : 0;
        if (n == 0) return nullptr;  // the empty chunk that ends a transfer
        if (offset >= head_size) return body->data() + (offset - head_size);
        if (offset + n <= head_size) return head->data() + offset;
        scratch.resize(n);
        const size_t from_head = head_size - offset;
        std::memcpy(scratch.data(), head->data() + offset, from_head);
        std::memcpy(scratch.data() + from_head, body->data(), n - from_head);
        return scratch.data();
    }
};

// One incremental transfer in progress; it keeps its own share of the data, so a newer offer can
// replace the content without cutting it short.
struct Transfer {
    Window requestor = 0;
    Atom property = 0, type = 0;
    Payload data;
    size_t offset = 0;
    Clock::time_point last_activity;
};

// Hands an offer from offer()'s thread to the owner thread, and the requests to stop the makers or
// the owner.
struct Mailbox {
    std::mutex mutex;
    std::optional<std::pair<Content, std::promise<Status>>> offer;
    bool stop = false;
    bool stop_making = false;
    bool closed = false;  // the owner thread has left its loop and answers nothing more
};

class OwnerThread {
public:
    // Connects, makes the owner window and starts the thread. Errors: no display, thread start.
    static Result<std::unique_ptr<OwnerThread>> start(const std::string& display_name,
                                                      std::shared_ptr<Shared> shared);
    ~OwnerThread() {
        {
            std::lock_guard lock(mailbox_.mutex);
            mailbox_.stop = true;
        }
        wake_->wake();
        if (thread_.joinable()) thread_.join();
        c_.reset();  // the thread closes its connection itself; this one never started
    }
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    bool closed() {
        std::lock_guard lock(mailbox_.mutex);
        return mailbox_.closed;
    }

    // Waits until the owner thread has taken content as the clipboard's or refused it.
    Status offer(Content content) {
        std::future<Status> answer;
        {
            std::lock_guard lock(mailbox_.mutex);
            if (mailbox_.closed) return Error{kConnectionLostText};
            std::promise<Status> promise;
            answer = promise.get_future();
            mailbox_.offer.emplace(std::move(content), std::move(promise));
        }
        wake_->wake();
        return answer.get();
    }

    void stop_making() {
        {
            std::lock_guard lock(mailbox_.mutex);
            mailbox_.stop_making = true;
        }
        wake_->wake();
    }

private:
    OwnerThread(std::unique_ptr<XConnection> c, std::shared_ptr<Shared> shared)
        : c_(std::move(c)), shared_(std::move(shared)) {}
    void run();
    Status take_selection(Content content);
    Time server_time();
    void serve(const XSelectionRequestEvent& request);
    bool answer(Window requestor, Atom property, Atom target);
    void notify(const Request& r, Atom property);
    void start_making(Made& made);
    void collect_jobs();
    void collect(Made& made);
    void give_up(Made& made);
    void release_content();
    void continue_transfer(const XPropertyEvent& e);
    void end_transfers(Window requestor, bool all);
    void drop_stale_transfers();

    std::unique_ptr<XConnection> c_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();
    Mailbox mailbox_;
    std::thread thread_;
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, qpx_ = 0, png_ = 0, bmp_ = 0,
         time_probe_ = 0;
    size_t chunk_ = kMaxChunk;
    Content content_;  // empty while we do not own the selection
    Time owned_since_ = CurrentTime;
    std::vector<Transfer> transfers_;
    std::vector<uint8_t> scratch_;  // one chunk's capacity, for a chunk that spans two parts
    StoppedMakers stopped_makers_;
};

Result<std::unique_ptr<OwnerThread>> OwnerThread::start(const std::string& display_name,
                                                        std::shared_ptr<Shared> shared) {
    Result<std::unique_ptr<XConnection>> connection = XConnection::open(display_name);
    if (!connection) return Error{kNoDisplayText};
    std::unique_ptr<OwnerThread> o(new OwnerThread(std::move(*connection), std::move(shared)));
    Display* d = o->c_->display();
    if (o->wake_->fd < 0) return Error{"剪贴板线程无法启动"};
    o->window_ = XCreateSimpleWindow(d, o->c_->root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, o->window_, PropertyChangeMask);
    const auto atom = [&](const char* name) { return XInternAtom(d, name, kXFalse); };
    o->clipboard_ = atom("CLIPBOARD");
    o->targets_ = atom("TARGETS");
    o->timestamp_ = atom("TIMESTAMP");
    o->incr_ = atom("INCR");
    o->qpx_ = atom("QPXImage");
    o->png_ = atom("image/png");
    o->bmp_ = atom("image/bmp");
    o->time_probe_ = atom("_QPX_CLIPBOARD_TIME");
    long max_request = XExtendedMaxRequestSize(d);
    if (max_request == 0) max_request = XMaxRequestSize(d);
    o->chunk_ = std::min(kMaxChunk, size_t(max_request) * 4 - 1024);
    if (o->c_->sync_error()) return Error{kNoDisplayText};
    try {
        o->scratch_.reserve(o->chunk_);
        o->thread_ = std::thread([p = o.get()] { p->run(); });
        pthread_setname_np(o->thread_.native_handle(), kOwnerThreadName);
    } catch (const std::bad_alloc&) {
        return Error{kOutOfMemoryText};
    } catch (const std::system_error&) {
        return Error{"剪贴板线程无法启动"};
    }
    return o;
}

void OwnerThread::run() {
    Display* d = c_->display();
    for (;;) {
        std::optional<std::pair<Content, std::promise<Status>>> offer;
        bool stop_making = false;
        {
            std::lock_guard lock(mailbox_.mutex);
            if (mailbox_.stop || c_->lost()) break;
            offer = std::exchange(mailbox_.offer, std::nullopt);
            stop_making = std::exchange(mailbox_.stop_making, false);
        }
        if (stop_making) {
            give_up(content_.stream);
            give_up(content_.png);
        }
        if (offer) offer->second.set_value(take_selection(std::move(offer->first)));
        while (!c_->lost() && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
            if (e.type == PropertyNotify) continue_transfer(e.xproperty);
            if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) release_content();
        }
        collect_jobs();
        drop_stale_transfers();
        c_->wait_for_input(transfers_.empty() ? -1 : kTransferCheckMs, wake_->fd);
        uint64_t count = 0;
        (void)!read(wake_->fd, &count, sizeof count);
    }
    {
        std::lock_guard lock(mailbox_.mutex);
        mailbox_.closed = true;
        if (mailbox_.offer) mailbox_.offer->second.set_value(Error{kConnectionLostText});
        mailbox_.offer.reset();
    }
    release_content();
    stopped_makers_.finish();
    // Closed on this thread: after a lost connection, Xlib can block closing it from another one.
    if (!c_->lost()) XDestroyWindow(d, window_);
    c_.reset();
}

// The server's current time, read from the event of a zero-length property change (the selection
// must be taken with a real time, not CurrentTime).
Time OwnerThread::server_time() {
    Display* d = c_->display();
    XChangeProperty(d, window_, time_probe_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    (void)c_->sync_error();  // the event has arrived once the server answered
    XEvent e;
    const auto is_probe = [](Display*, XEvent* ev, XPointer self) -> int {
        const auto* o = reinterpret_cast<const OwnerThread*>(self);
        return ev->type == PropertyNotify && ev->xproperty.window == o->window_ &&
               ev->xproperty.atom == o->time_probe_;
    };
    if (!c_->lost() && XCheckIfEvent(d, &e, is_probe, reinterpret_cast<XPointer>(this)))
        return e.xproperty.time;
    return CurrentTime;
}

Status OwnerThread::take_selection(Content content) {
    Display* d = c_->display();
    const Time now = server_time();
    XSetSelectionOwner(d, clipboard_, window_, now);
    const bool owner = XGetSelectionOwner(d, clipboard_) == window_;
    if (c_->lost()) return Error{kConnectionLostText};
    release_content();
    if (!owner) return Error{kNotOwnerText};
    content_ = std::move(content);
    owned_since_ = now;
    start_making(content_.stream);
    start_making(content_.png);
    return {};
}

void OwnerThread::serve(const XSelectionRequestEvent& r) {
    // Requestors older than the current conventions name no property: the target stands in for it.
    const Request request{r.requestor, r.selection, r.target, r.property != kXNone ? r.property : r.target,
                          r.time};
    const bool ours =
        r.selection == clipboard_ && content_.pixels && (r.time == CurrentTime || r.time >= owned_since_);
    Made* made = r.target == qpx_ ? &content_.stream : r.target == png_ ? &content_.png : nullptr;
    if (ours && made && made->format.offered() && !made->format.data()) {
        start_making(*made);  // again, after a failed PNG
        if (made->format.being_made()) {
            try {
                made->waiting.push_back(request);
                return;  // answered when it is made
            } catch (const std::bad_alloc&) {
            }
        }
    }
    notify(request,
           ours && answer(request.requestor, request.property, r.target) ? request.property : kXNone);
}

// Sends the request its SelectionNotify: the data is in `property`, or refused when it is None.
void OwnerThread::notify(const Request& r, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = c_->display();
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = property;
    XSendEvent(c_->display(), r.requestor, kXFalse, NoEventMask, &reply);
    if (c_->sync_error()) end_transfers(r.requestor, true);  // the requestor has gone
}

bool OwnerThread::answer(Window requestor, Atom property, Atom target) {
    Display* d = c_->display();
    if (target == targets_) {
        long atoms[5] = {long(targets_), long(timestamp_)};  // format 32 is long
        int count = 2;
        if (content_.stream.format.offered()) atoms[count++] = long(qpx_);
        if (content_.png.format.offered()) atoms[count++] = long(png_);
        atoms[count++] = long(bmp_);
        XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms), count);
        return true;
    }
    if (target == timestamp_) {
        const long time = long(owned_since_);
        XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    Payload data;
    if (target == qpx_) data.head = content_.stream.format.data();
    if (target == png_) data.head = content_.png.format.data();
    if (target == bmp_ && content_.pixels) data = {content_.bmp_headers, content_.pixels};
    if (!data.head) return false;
    const size_t size = data.size();
    if (size <= chunk_) {
        XChangeProperty(d, requestor, property, target, 8, PropModeReplace, data.bytes(0, size, scratch_),
                        int(size));
        return true;
    }
    XSelectInput(d, requestor, PropertyChangeMask);  // to see the requestor delete each chunk
    const long total = long(size);
    XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&total), 1);
    transfers_.push_back({requestor, property, target, data, 0, Clock::now()});
    return true;
}

// Starts making a format on a thread of its own, unless it is made, being made, or not offered. A
// thread that cannot start leaves the requests for it refused.
void OwnerThread::start_making(Made& made) {
    MakerContext context{shared_->makers_running, [wake = wake_] { wake->wake(); }};
    made.format.start(content_.pixels, content_.width, content_.height, context);
}

// Joins the maker threads that have ended and hands on what the content's makers made.
void OwnerThread::collect_jobs() {
    stopped_makers_.join_ended();
    collect(content_.stream);
    collect(content_.png);
}

// A format once made answers the requests that waited for it. One that could not be made refuses
// them: a stream is then offered no more and its failure kept for take_failure(); a PNG's failure goes
// to standard error, and the next request tries again.
void OwnerThread::collect(Made& made) {
    const std::optional<Status> made_now = made.format.collect();
    if (!made_now) return;
    if (!*made_now) {
        if (&made == &content_.stream) {
            made.format.stop_offering();
            std::lock_guard lock(shared_->mutex);
            shared_->failure = made_now->error();
        } else {
            std::fprintf(stderr, "[clipboard] %s: %s\n", made.format.what().c_str(),
                         made_now->error().c_str());
        }
    }
    for (const Request& r : std::exchange(made.waiting, {})) {
        notify(r, made.format.data() && answer(r.requestor, r.property, r.target) ? r.property : kXNone);
    }
}

// Stops a format still being made and refuses the requests waiting for it; one not yet made is
// offered no more. The stopped thread is joined once it has ended.
void OwnerThread::give_up(Made& made) {
    made.format.give_up(stopped_makers_);
    for (const Request& r : std::exchange(made.waiting, {})) notify(r, kXNone);
}

// Forgets the content, giving up what is still being made for it first.
void OwnerThread::release_content() {
    give_up(content_.stream);
    give_up(content_.png);
    content_ = {};
}

void OwnerThread::continue_transfer(const XPropertyEvent& e) {
    if (e.state != PropertyDelete) return;
    auto t = std::find_if(transfers_.begin(), transfers_.end(),
                          [&](const Transfer& x) { return x.requestor == e.window && x.property == e.atom; });
    if (t == transfers_.end()) return;
    const size_t n = std::min(chunk_, t->data.size() - t->offset);
    XChangeProperty(c_->display(), t->requestor, t->property, t->type, 8, PropModeReplace,
                    t->data.bytes(t->offset, n, scratch_), int(n));
    t->offset += n;
    t->last_activity = Clock::now();
    const Window requestor = t->requestor;
    if (n == 0) transfers_.erase(t);  // the empty chunk ends the transfer
    const bool gone = c_->sync_error().has_value();
    end_transfers(requestor, gone);
}

// Forgets the requestor's transfers (all of them, or none when some are still running) and stops
// watching its properties once none is left.
void OwnerThread::end_transfers(Window requestor, bool all) {
    const auto of = [&](const Transfer& t) { return t.requestor == requestor; };
    if (all) std::erase_if(transfers_, of);
    if (std::any_of(transfers_.begin(), transfers_.end(), of)) return;
    XSelectInput(c_->display(), requestor, NoEventMask);
    (void)c_->sync_error();  // BadWindow when it has gone: nothing to undo
}

void OwnerThread::drop_stale_transfers() {
    const Clock::time_point now = Clock::now();
    std::vector<Window> stale;
    for (const Transfer& t : transfers_) {
        if (now - t.last_activity > kTransferTimeout) stale.push_back(t.requestor);
    }
    for (Window w : stale) end_transfers(w, true);
}

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(std::string display_name) : display_name_(std::move(display_name)) {}

    Status offer(ClipboardImage image) override {
        if (!image.stream) return Error{"剪贴板数据为空"};
        Content content;
        try {
            Result<std::vector<uint8_t>> headers = make_bmp_headers(image.bitmap);
            if (!headers) return headers.err();
            content.bmp_headers = std::make_shared<const std::vector<uint8_t>>(std::move(*headers));
            content.width = image.bitmap.width;
            content.height = image.bitmap.height;
            // The pixels are taken, not copied: the first writes to a fresh copy would delay the Copy.
            auto bitmap = std::make_shared<const BgraBuffer>(std::move(image.bitmap));
            content.pixels = Bytes(bitmap, &bitmap->pixels);
            content.stream.format = MadeFormat(std::move(image.stream), "QPXImage");
            content.png.format = MadeFormat(std::move(image.png), "image/png");
        } catch (const std::bad_alloc&) {
            return Error{kOutOfMemoryText};
        }
        std::lock_guard lock(mutex_);
        // A thread whose display went away is replaced by a fresh one.
        if (owner_ && owner_->closed()) owner_.reset();
        if (!owner_) {
            Result<std::unique_ptr<OwnerThread>> started = OwnerThread::start(display_name_, shared_);
            if (!started) return started.err();
            owner_ = std::move(*started);
        }
        return owner_->offer(std::move(content));
    }

    void stop_making() override {
        std::lock_guard lock(mutex_);
        if (owner_) owner_->stop_making();
    }

    bool making() override { return shared_->makers_running->load() > 0; }

    std::optional<std::string> take_failure() override {
        std::lock_guard lock(shared_->mutex);
        return std::exchange(shared_->failure, std::nullopt);
    }

private:
    std::string display_name_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::mutex mutex_;  // one offer at a time
    std::unique_ptr<OwnerThread> owner_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(std::string display_name) {
    return std::make_unique<X11Clipboard>(std::move(display_name));
}

}  // namespace qpx::platform
