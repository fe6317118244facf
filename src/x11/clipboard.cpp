// The CLIPBOARD selection's owner on X11: one long-lived thread with a connection of its own answers
// other programs' requests, so a copy stays available after the capture that made it has ended.
//
//   target     type       format  content
//   TARGETS    ATOM       32      TARGETS, TIMESTAMP, QPXImage, image/png (when a PNG maker came with
//                                 the offer), image/bmp
//   TIMESTAMP  INTEGER    32      the server time at which the selection was taken
//   QPXImage   QPXImage   8       the QPX stream, byte for byte
//   image/png  image/png  8       an opaque PNG of the bitmap, made by the offer's maker on a thread
//                                 of its own from the moment the selection is taken, and kept
//   image/bmp  image/bmp  8       the BMP file (platform/bitmap_file.h)
//
// Data longer than one chunk goes out incrementally: the property first holds type INCR with the
// total length; each time the requestor deletes the property the next chunk replaces it, and an empty
// chunk ends the transfer. Refused (property None): requests for other targets (MULTIPLE included),
// with a time before we took the selection, or while we own nothing.
//
// The owner's loop never makes the PNG. A request for image/png that comes before the PNG is made is
// kept (requestor, property, time) and answered when it is: the requestor waits for its
// SelectionNotify, and every other request is answered meanwhile. The kept requests are refused when
// the PNG cannot be made (the next request starts it again), when stop_png() gives it up, and when the
// content is replaced or the selection lost before it was made; its thread is then stopped (the maker
// asks its stop test after every row) and joined once it has ended, never waited for.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bitmap_file.h"
#include "platform/threads.h"
#include "x11/connection.h"
#include "x11/x11_capture.h"

namespace qpx::platform {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;

// Below the core protocol's 256 KiB request limit, so no chunk needs the big-requests extension.
constexpr size_t kMaxChunk = 256 * 1024 - 1024;
// A requestor that stops taking chunks (it died, or forgot) is given up after this long.
constexpr std::chrono::seconds kTransferTimeout{30};
constexpr int kTransferCheckMs = 1000;

constexpr const char* kNoDisplayText = "无法连接显示服务器";
constexpr const char* kNotOwnerText = "剪贴板被占用";
constexpr const char* kOutOfMemoryText = "内存分配失败";

// One PNG made on a thread of its own from the content's shared, read-only pixels. The owner sets
// `stop` when the PNG is no longer wanted, and joins the thread once `done` says it has ended.
struct PngJob {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Result<std::vector<uint8_t>> made = Error{"not made"};  // written by the thread before `done`
    std::thread thread;
};

// A request as its SelectionNotify answers it; property is where the data goes.
struct Request {
    Window requestor = 0;
    Atom selection = 0, target = 0, property = 0;
    Time time = CurrentTime;
};

struct Content {
    Bytes qpx, bmp;
    PngMaker make_png;  // empty: no image/png
    uint32_t width = 0, height = 0;
    Bytes png;                             // once made
    std::unique_ptr<PngJob> job;           // while being made
    std::vector<Request> waiting_for_png;  // answered when the job ends
};

// One incremental transfer in progress; it keeps its own share of the data, so a newer offer can
// replace the content without cutting it short.
struct Transfer {
    Window requestor = 0;
    Atom property = 0, type = 0;
    Bytes data;
    size_t offset = 0;
    Clock::time_point last_activity;
};

// Hands an offer from offer()'s thread to the owner thread, and the requests to stop the PNG or the
// owner.
struct Mailbox {
    std::mutex mutex;
    std::optional<std::pair<Content, std::promise<Status>>> offer;
    bool stop = false;
    bool stop_png = false;
    bool closed = false;  // the owner thread has left its loop and answers nothing more
    int wake_fd = -1;

    void wake() const {
        const uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
    }
};

class OwnerThread {
public:
    // Connects, makes the owner window and starts the thread. Errors: no display, thread start.
    static Result<std::unique_ptr<OwnerThread>> start(const std::string& display_name);
    ~OwnerThread() {
        {
            std::lock_guard lock(mailbox_.mutex);
            mailbox_.stop = true;
        }
        mailbox_.wake();
        if (thread_.joinable()) thread_.join();
        c_.reset();  // the thread closes its connection itself; this one never started
        close(mailbox_.wake_fd);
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
        mailbox_.wake();
        return answer.get();
    }

    void stop_png() {
        {
            std::lock_guard lock(mailbox_.mutex);
            mailbox_.stop_png = true;
        }
        mailbox_.wake();
    }

private:
    explicit OwnerThread(std::unique_ptr<XConnection> c) : c_(std::move(c)) {}
    void run();
    Status take_selection(Content content);
    Time server_time();
    void serve(const XSelectionRequestEvent& request);
    bool answer(Window requestor, Atom property, Atom target);
    void notify(const Request& r, Atom property);
    void start_png();
    void collect_png_jobs();
    void give_up_png();
    void release_content();
    void continue_transfer(const XPropertyEvent& e);
    void end_transfers(Window requestor, bool all);
    void drop_stale_transfers();

    std::unique_ptr<XConnection> c_;
    Mailbox mailbox_;
    std::thread thread_;
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, qpx_ = 0, png_ = 0, bmp_ = 0,
         time_probe_ = 0;
    size_t chunk_ = kMaxChunk;
    Content content_;  // empty while we do not own the selection
    Time owned_since_ = CurrentTime;
    std::vector<Transfer> transfers_;
    std::vector<std::unique_ptr<PngJob>> stopped_jobs_;  // joined once they have ended
};

Result<std::unique_ptr<OwnerThread>> OwnerThread::start(const std::string& display_name) {
    Result<std::unique_ptr<XConnection>> connection = XConnection::open(display_name);
    if (!connection) return Error{kNoDisplayText};
    std::unique_ptr<OwnerThread> o(new OwnerThread(std::move(*connection)));
    Display* d = o->c_->display();
    o->mailbox_.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (o->mailbox_.wake_fd < 0) return Error{"剪贴板线程无法启动"};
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
        o->thread_ = std::thread([p = o.get()] { p->run(); });
    } catch (const std::system_error&) {
        return Error{"剪贴板线程无法启动"};
    }
    return o;
}

void OwnerThread::run() {
    Display* d = c_->display();
    for (;;) {
        std::optional<std::pair<Content, std::promise<Status>>> offer;
        bool stop_png = false;
        {
            std::lock_guard lock(mailbox_.mutex);
            if (mailbox_.stop || c_->lost()) break;
            offer = std::exchange(mailbox_.offer, std::nullopt);
            stop_png = std::exchange(mailbox_.stop_png, false);
        }
        if (stop_png) give_up_png();
        if (offer) offer->second.set_value(take_selection(std::move(offer->first)));
        while (!c_->lost() && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
            if (e.type == PropertyNotify) continue_transfer(e.xproperty);
            if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) release_content();
        }
        collect_png_jobs();
        drop_stale_transfers();
        c_->wait_for_input(transfers_.empty() ? -1 : kTransferCheckMs, mailbox_.wake_fd);
        uint64_t count = 0;
        (void)!read(mailbox_.wake_fd, &count, sizeof count);
    }
    {
        std::lock_guard lock(mailbox_.mutex);
        mailbox_.closed = true;
        if (mailbox_.offer) mailbox_.offer->second.set_value(Error{kConnectionLostText});
        mailbox_.offer.reset();
    }
    // Each stopped maker ends at its next row.
    release_content();
    for (const std::unique_ptr<PngJob>& job : stopped_jobs_) job->thread.join();
    stopped_jobs_.clear();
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
    start_png();
    return {};
}

void OwnerThread::serve(const XSelectionRequestEvent& r) {
    // Requestors older than the current conventions name no property: the target stands in for it.
    const Request request{r.requestor, r.selection, r.target, r.property != kXNone ? r.property : r.target,
                          r.time};
    const bool ours =
        r.selection == clipboard_ && content_.qpx && (r.time == CurrentTime || r.time >= owned_since_);
    if (ours && r.target == png_ && content_.make_png && !content_.png) {
        start_png();  // again, after a PNG that could not be made
        if (content_.job) {
            try {
                content_.waiting_for_png.push_back(request);
                return;  // answered when the PNG is made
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
        long atoms[5] = {long(targets_), long(timestamp_), long(qpx_)};  // format 32 is long
        int count = 3;
        if (content_.make_png) atoms[count++] = long(png_);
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
    const Bytes data = target == qpx_   ? content_.qpx
                       : target == bmp_ ? content_.bmp
                       : target == png_ ? content_.png
                                        : nullptr;
    if (!data) return false;
    if (data->size() <= chunk_) {
        XChangeProperty(d, requestor, property, target, 8, PropModeReplace, data->data(), int(data->size()));
        return true;
    }
    XSelectInput(d, requestor, PropertyChangeMask);  // to see the requestor delete each chunk
    const long total = long(data->size());
    XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&total), 1);
    transfers_.push_back({requestor, property, target, data, 0, Clock::now()});
    return true;
}

// Starts making the content's PNG on a thread of its own, unless it is made, being made, or not
// offered. A thread that cannot start leaves the requests for the PNG refused.
void OwnerThread::start_png() {
    if (!content_.make_png || content_.png || content_.job) return;
    try {
        auto job = std::make_unique<PngJob>();
        job->thread = std::thread([this, job = job.get(), make = content_.make_png, bmp = content_.bmp,
                                   width = content_.width, height = content_.height] {
            lower_thread_priority();  // a worker's work, below the window's priority
            constexpr size_t kHeaders = kBmpFileHeaderSize + kBmpInfoHeaderSize;
            const std::span<const uint8_t> pixels(bmp->data() + kHeaders, bmp->size() - kHeaders);
            try {
                job->made =
                    make(pixels, width, height, [job] { return job->stop.load(std::memory_order_relaxed); });
            } catch (const std::bad_alloc&) {
                job->made = Error{kOutOfMemoryText};
            }
            job->done.store(true, std::memory_order_release);
            mailbox_.wake();
        });
        content_.job = std::move(job);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[clipboard] image/png: %s\n", kOutOfMemoryText);
    } catch (const std::system_error&) {
        std::fprintf(stderr, "[clipboard] image/png: 线程无法启动\n");
    }
}

// Joins the PNG threads that have ended. The content's PNG, once made, answers the requests that
// waited for it; one that could not be made refuses them (its error goes to standard error).
void OwnerThread::collect_png_jobs() {
    std::erase_if(stopped_jobs_, [](const std::unique_ptr<PngJob>& job) {
        if (!job->done.load(std::memory_order_acquire)) return false;
        job->thread.join();
        return true;
    });
    if (!content_.job || !content_.job->done.load(std::memory_order_acquire)) return;
    content_.job->thread.join();
    Result<std::vector<uint8_t>> made = std::move(content_.job->made);
    content_.job.reset();
    if (made) {
        try {
            content_.png = std::make_shared<const std::vector<uint8_t>>(std::move(*made));
        } catch (const std::bad_alloc&) {
            made = Error{kOutOfMemoryText};
        }
    }
    if (!made) std::fprintf(stderr, "[clipboard] image/png: %s\n", made.error().c_str());
    for (const Request& r : std::exchange(content_.waiting_for_png, {})) {
        notify(r, content_.png && answer(r.requestor, r.property, r.target) ? r.property : kXNone);
    }
}

// Stops the content's unfinished PNG and refuses the requests waiting for it; a PNG not yet made is
// offered no more. The stopped thread is joined once it has ended.
void OwnerThread::give_up_png() {
    if (!content_.png) content_.make_png = {};
    if (std::unique_ptr<PngJob> job = std::move(content_.job)) {
        job->stop.store(true, std::memory_order_relaxed);
        try {
            stopped_jobs_.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            job->thread.join();  // it ends at its next row
        }
    }
    for (const Request& r : std::exchange(content_.waiting_for_png, {})) notify(r, kXNone);
}

// Forgets the content, giving up its PNG first.
void OwnerThread::release_content() {
    give_up_png();
    content_ = {};
}

void OwnerThread::continue_transfer(const XPropertyEvent& e) {
    if (e.state != PropertyDelete) return;
    auto t = std::find_if(transfers_.begin(), transfers_.end(),
                          [&](const Transfer& x) { return x.requestor == e.window && x.property == e.atom; });
    if (t == transfers_.end()) return;
    const size_t n = std::min(chunk_, t->data->size() - t->offset);
    XChangeProperty(c_->display(), t->requestor, t->property, t->type, 8, PropModeReplace,
                    t->data->data() + t->offset, int(n));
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
        if (image.qpx_stream.empty()) return Error{"剪贴板数据为空"};
        Content content;
        try {
            Result<std::vector<uint8_t>> bmp = make_bmp_file(image.bitmap);
            if (!bmp) return bmp.err();
            content.bmp = std::make_shared<const std::vector<uint8_t>>(std::move(*bmp));
            content.qpx = std::make_shared<const std::vector<uint8_t>>(std::move(image.qpx_stream));
            content.make_png = std::move(image.png);
            content.width = image.bitmap.width;
            content.height = image.bitmap.height;
        } catch (const std::bad_alloc&) {
            return Error{kOutOfMemoryText};
        }
        std::lock_guard lock(mutex_);
        // A thread whose display went away is replaced by a fresh one.
        if (owner_ && owner_->closed()) owner_.reset();
        if (!owner_) {
            Result<std::unique_ptr<OwnerThread>> started = OwnerThread::start(display_name_);
            if (!started) return started.err();
            owner_ = std::move(*started);
        }
        return owner_->offer(std::move(content));
    }

    void stop_png() override {
        std::lock_guard lock(mutex_);
        if (owner_) owner_->stop_png();
    }

private:
    std::string display_name_;
    std::mutex mutex_;  // one offer at a time
    std::unique_ptr<OwnerThread> owner_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(std::string display_name) {
    return std::make_unique<X11Clipboard>(std::move(display_name));
}

}  // namespace qpx::platform
