#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace ravolin::sound {

// Lets go of `handle` on a thread of its own and waits for that at most `limit`: ending a
// client or a stream waits on its server, which a frozen server holds for as long as it stays
// frozen. Past the limit the ending finishes there on its own.
template <class T> void releaseWithin(std::shared_ptr<T> handle, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([handle = std::move(handle), done]() mutable {
        handle.reset();
        done->set_value();
    }).detach();
    finished.wait_for(limit);
}

} // namespace ravolin::sound
