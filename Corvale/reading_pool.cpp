#include "Corvale/reading_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace feltwise::pipeline {

void name_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

ReadingPool::ReadingPool(int readings, int queue)
    : places_(static_cast<std::size_t>(std::max(1, readings) + std::max(0, queue))) {
    for (int i = 0; i < std::max(1, readings); ++i) {
        threads_.emplace_back([this] {
            name_thread("corvale-read");
            run_jobs();
        });
    }
}

ReadingPool::~ReadingPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

bool ReadingPool::admit() {
    const std::lock_guard lock(mutex_);
    if (taken_ >= places_) {
        return false;
    }
    ++taken_;
    return true;
}

void ReadingPool::leave() {
    const std::lock_guard lock(mutex_);
    --taken_;
}

void ReadingPool::run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    done.get();
}

void ReadingPool::run_jobs() {
    while (true) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty()) {
                return;
            }
            task = std::move(jobs_.front());
            jobs_.pop_front();
        }
        task();
    }
}

} // namespace feltwise::pipeline
