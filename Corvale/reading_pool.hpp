#pragma once
// The threads of the HTTP service that run readings, and the places for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace feltwise::pipeline {

// Names the calling thread (at most 15 characters), so that per-thread figures tell them apart.
void name_thread(const char* name);

// Asks the scheduler to run the calling thread in short slices. The threads that read heads and
// answer cheap requests call it: a woken thread with a short slice gets the next turn on a core
// that a reading holds, so /health answers promptly while every place reads, and its share of
// the CPU stays the same. Kernels before 6.12 take the request and keep their usual slices.
void ask_for_short_slices();

// The threads that run readings, and the places for them: `readings` run at once and `queue`
// more wait. A request takes a place before its body is read, so that a full service refuses
// it at once; each thread keeps its own OCR engine, so there are never more engines than
// threads.
class ReadingPool {
  public:
    ReadingPool(int readings, int queue);
    ~ReadingPool();
    ReadingPool(const ReadingPool&) = delete;
    ReadingPool& operator=(const ReadingPool&) = delete;

    // Takes a place, or returns false when all are taken.
    bool admit();
    void leave();

    // Runs `job` on a reading thread and waits for it; its exception comes back here.
    void run(std::function<void()> job);

  private:
    void run_jobs();

    const std::size_t places_;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::vector<std::thread> threads_;
};

// A place in the reading pool, given back when the request ends.
class ReadingPlace {
  public:
    explicit ReadingPlace(ReadingPool& pool) : pool_(pool), held_(pool.admit()) {}
    ~ReadingPlace() {
        if (held_) {
            pool_.leave();
        }
    }
    ReadingPlace(const ReadingPlace&) = delete;
    ReadingPlace& operator=(const ReadingPlace&) = delete;
    bool held() const { return held_; }

  private:
    ReadingPool& pool_;
    bool held_;
};

} // namespace feltwise::pipeline
