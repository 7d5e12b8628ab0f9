#pragma once
// How one local reading treats its image, chosen by the caller (local_analyzer.hpp). A header of
// its own, so that the pipeline and the desktop can pass the options without the reader's
// headers.

#include <string>

namespace feltwise::readers {

struct LocalReadOptions {
    bool skip_crop = false;   // the image is the client's window: no table detection
    bool debug = false;       // write the debug images and "[DEBUG]" lines (write_debug_output)
    std::string debug_folder; // where they go: the user's own folder, mode 0700; empty: a new
                              // one beside the image
};

} // namespace feltwise::readers
