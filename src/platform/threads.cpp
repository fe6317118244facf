// std::thread start-up with its failure turned into an error value.
#include "platform/threads.h"

#include <system_error>

namespace qpx::platform {

Result<std::thread> StdThreadSpawner::spawn(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }
}

}  // namespace qpx::platform
