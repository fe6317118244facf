// One region capture at a time in the whole program: every way of starting a capture (the hotkey,
// the tab bar's button, the viewer's toolbar) enters through this gate, so two overlays never run
// together and a running capture's result is never replaced by a second one.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace qpx::platform {

class CaptureGate {
public:
    // Held by a running capture; the gate opens again when the pass is destroyed (or released).
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                release();
                busy_ = std::exchange(other.busy_, nullptr);
            }
            return *this;
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { release(); }

        bool held() const { return busy_ != nullptr; }
        void release() {
            if (busy_) std::exchange(busy_, nullptr)->store(false);
        }

    private:
        friend class CaptureGate;
        explicit Pass(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
        std::shared_ptr<std::atomic<bool>> busy_;
    };

    // A held pass when no capture runs; an empty one (held() false) while another capture holds it.
    // A pass may outlive the gate. Safe from any thread.
    Pass try_enter() {
        if (busy_->exchange(true)) return Pass();
        return Pass(busy_);
    }

    bool busy() const { return busy_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qpx::platform
