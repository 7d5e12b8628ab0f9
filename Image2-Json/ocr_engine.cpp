#include "Image2-Json/ocr_engine.hpp"

#include "platform/errors.hpp"

#include <tesseract/baseapi.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <vector>

namespace feltwise::readers {

namespace {

std::atomic<std::uint64_t> g_calls{0};

// OMP_THREAD_LIMIT only counts when it is in the environment before the OpenMP runtime starts;
// the runtime loads with libtesseract, before main, so for this process the variable is too late
// and only helps programs we might start. Within the process, a maximum of zero active parallel
// levels makes every parallel region of the calling thread run on that thread alone. The
// function is looked up at run time so that a Tesseract built without OpenMP needs nothing.
void limit_openmp_for_this_thread() {
    prepare_ocr_process();
    using SetLevels = void (*)(int);
    static const auto set_levels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_levels != nullptr) {
        set_levels(0);
    }
}

std::atomic<std::uint64_t> g_engines_started{0};

struct Engine {
    tesseract::TessBaseAPI api;
    bool ready = false;

    Engine() {
        prepare_ocr_process();
        ready = api.Init(nullptr, "eng") == 0;
        if (ready) {
            g_engines_started.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~Engine() {
        if (ready) {
            api.End();
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
};

// Engines whose threads have ended, waiting for the next thread that reads. Each calculation of
// the desktop runs on a thread of its own; without this list every one would pay Tesseract's
// start-up again. Never destroyed: a detached thread may still hand its engine back while the
// process exits.
struct IdleEngines {
    std::mutex lock;
    std::vector<std::unique_ptr<Engine>> engines;
};

IdleEngines& idle_engines() {
    static auto* idle = new IdleEngines;
    return *idle;
}

std::unique_ptr<Engine> take_idle_engine() {
    IdleEngines& idle = idle_engines();
    const std::lock_guard<std::mutex> guard(idle.lock);
    if (idle.engines.empty()) {
        return nullptr;
    }
    std::unique_ptr<Engine> engine = std::move(idle.engines.back());
    idle.engines.pop_back();
    return engine;
}

// The engine a thread holds; handed to the idle list when the thread ends.
struct ThreadEngine {
    std::unique_ptr<Engine> engine;
    bool openmp_limited = false;

    ~ThreadEngine() {
        if (engine && engine->ready) {
            IdleEngines& idle = idle_engines();
            const std::lock_guard<std::mutex> guard(idle.lock);
            idle.engines.push_back(std::move(engine));
        }
    }
};

// This thread's engine: its own, else one left by an ended thread, else a new one. A failed
// initialisation is retried on the next request. Every recognition sets its page mode and
// whitelist and the English data is LSTM only (nothing adapts from page to page), so an engine
// that served another thread reads as a fresh one.
Engine& thread_engine() {
    thread_local ThreadEngine slot;
    if (!slot.openmp_limited) {
        limit_openmp_for_this_thread(); // a per-thread setting, also for an engine taken over
        slot.openmp_limited = true;
    }
    if (!slot.engine || !slot.engine->ready) {
        slot.engine = take_idle_engine();
        if (!slot.engine) {
            slot.engine = std::make_unique<Engine>();
        }
    }
    return *slot.engine;
}

} // namespace

void prepare_ocr_process() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Changes the environment: only safe while no other thread may read it.
        setenv("OMP_THREAD_LIMIT", "1", 0);
        // debug_file is one process-wide Tesseract variable, so it is set once here rather than
        // by each engine. Tesseract prints nothing but noise for images without a resolution
        // otherwise.
        tesseract::TessBaseAPI settings;
        settings.SetVariable("debug_file", "/dev/null");
    });
}

std::string ocr_image(const cv::Mat& gray, PageSegMode mode, const std::string& whitelist) {
    if (gray.type() != CV_8UC1) {
        throw RuntimeError("OCR needs an 8-bit one-channel image");
    }
    if (gray.empty()) {
        return {};
    }
    Engine& engine = thread_engine();
    if (!engine.ready) {
        throw RuntimeError("Tesseract OCR could not be initialised (English language data "
                           "missing?)");
    }
    g_calls.fetch_add(1, std::memory_order_relaxed);
    const cv::Mat pixels = gray.isContinuous() ? gray : gray.clone();
    auto& api = engine.api;
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(static_cast<int>(mode)));
    api.SetVariable("tessedit_char_whitelist", whitelist.c_str());
    api.SetImage(pixels.data, pixels.cols, pixels.rows, 1, static_cast<int>(pixels.step));
    // The engine assumes 70 dpi for images without a resolution; say so to keep it quiet.
    api.SetSourceResolution(70);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw RuntimeError("Tesseract OCR failed to recognise the image");
    }
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.Clear();
    return text ? std::string(text.get()) : std::string();
}

bool ocr_engine_available() {
    return thread_engine().ready;
}

std::string ocr_engine_version() {
    return tesseract::TessBaseAPI::Version();
}

std::uint64_t ocr_call_count() {
    return g_calls.load(std::memory_order_relaxed);
}

std::uint64_t ocr_engines_started() {
    return g_engines_started.load(std::memory_order_relaxed);
}

std::size_t idle_ocr_engine_count() {
    IdleEngines& idle = idle_engines();
    const std::lock_guard<std::mutex> guard(idle.lock);
    return idle.engines.size();
}

void release_idle_ocr_engines() {
    std::vector<std::unique_ptr<Engine>> released;
    {
        IdleEngines& idle = idle_engines();
        const std::lock_guard<std::mutex> guard(idle.lock);
        released.swap(idle.engines);
    }
}

} // namespace feltwise::readers
