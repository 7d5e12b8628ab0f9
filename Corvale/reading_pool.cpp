#include "Corvale/reading_pool.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace feltwise::pipeline {

void name_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

namespace {

// The argument of Linux's sched_setattr (glibc has no wrapper for it), in the layout of its
// first version.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t sched_policy = 0; // SCHED_OTHER
    std::uint64_t sched_flags = 0;
    std::int32_t sched_nice = 0;
    std::uint32_t sched_priority = 0;
    std::uint64_t sched_runtime = 0; // for SCHED_OTHER: the slice asked for
    std::uint64_t sched_deadline = 0;
    std::uint64_t sched_period = 0;
};
static_assert(sizeof(SchedulingAttributes) == 48);

} // namespace

void ask_for_short_slices() {
    // The shortest slice the scheduler grants (0.1 ms); the usual one is a few milliseconds.
    constexpr std::uint64_t SLICE_NS = 100'000;
    SchedulingAttributes attr;
    attr.sched_runtime = SLICE_NS;
    // Keeps the thread's nice value; a refusal leaves the thread as it was.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    attr.sched_nice = errno == 0 ? nice : 0;
    ::syscall(SYS_sched_setattr, 0, &attr, 0);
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
