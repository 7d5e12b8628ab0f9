#pragma once
// Tesseract OCR in-process, shared by the card recognizer and the text reader.
//
// Each thread holds one initialised engine (English, default engine mode) from its first
// recognition on: initialising costs about 90 ms (several times that on a busy machine), a
// recognition of one character 1 to 2 ms. When the thread ends its engine goes on an idle list
// and the next thread that reads takes it over, so that programs reading on a new thread each
// time (the desktop's worker) pay the start-up once. Tesseract's OpenMP parallelism is held to one
// thread per engine; on two cores it otherwise makes each call several times slower.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace feltwise::readers {

// The process-wide set-up of the OCR (the OpenMP thread limit in the environment and
// Tesseract's global debug output), done once. The first engine does it when nobody did before,
// which is fine for a single thread; a program that reads on several threads calls this before
// it starts them, since changing the environment while another thread reads it is not allowed.
void prepare_ocr_process();

// Tesseract page segmentation modes the readers use.
enum class PageSegMode : int {
    single_line = 7,  // one text line
    single_char = 10, // one character
};

// Recognises an 8-bit one-channel image and returns the engine's text as it comes (UTF-8,
// usually ending in a line feed). `whitelist` restricts the characters through
// tessedit_char_whitelist; empty means no restriction. Throws RuntimeError when the engine
// cannot be initialised or the recognition fails.
std::string ocr_image(const cv::Mat& gray, PageSegMode mode, const std::string& whitelist = {});

// True when this thread's engine is (or can now be) initialised. Also readies the engine, so a
// thread that calls it and ends leaves a started engine for the next reader.
bool ocr_engine_available();

// The linked Tesseract library's version text.
std::string ocr_engine_version();

// Number of recognitions run by the process so far (all threads), for benchmarks and tests.
std::uint64_t ocr_call_count();

// Number of engines initialised by the process so far, and of those waiting on the idle list.
std::uint64_t ocr_engines_started();
std::size_t idle_ocr_engine_count();

// Frees the engines waiting on the idle list (the next thread then starts a new one).
void release_idle_ocr_engines();

} // namespace feltwise::readers
