#include "Image2-Json/image_decoders.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// libpng and libjpeg report an error by jumping (longjmp) back to a point set with setjmp. A
// jump skips C++ destructors, so every function below that sets such a point holds only plain
// pointers and numbers, and every object needing cleanup (the library's state, the pixel
// buffers) lives in its caller, which the jump never crosses.

namespace feltwise::readers {

namespace {

// --- PNG through libpng --------------------------------------------------------------------

struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
    char message[256];
};

void png_fail(png_structp png, png_const_charp text) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", text != nullptr ? text : "");
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->pos) {
        png_error(png, "the file is cut short");
    }
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
}

// Reads the chunks before the pixels; false when libpng gave up.
bool read_png_info(png_structp png, png_infop info, PngSource* source) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, source, &png_read_bytes);
    png_read_info(png, info);
    return true;
}

// The transformations OpenCV's PNG decoder sets for an image of `channels` channels, except
// that 16-bit samples are scaled to 8 bits as the rows are decoded (so the 16-bit picture is
// never held), then every row into `rows` and the chunks after them. `row_bytes` is the length
// of one row of `rows`; anything else from libpng is refused.
bool read_png_rows(png_structp png, png_infop info, png_infop end, png_bytepp rows,
                   std::size_t row_bytes, int channels) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    const int bit_depth = png_get_bit_depth(png, info);
    const int colour_type = png_get_color_type(png, info);
    if (bit_depth == 16) {
        png_set_scale_16(png); // rounds v * 255 / 65535
    }
    if (channels < 4) {
        png_set_strip_alpha(png);
    } else {
        png_set_tRNS_to_alpha(png);
    }
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    const bool colour = channels > 1;
    if ((colour_type & PNG_COLOR_MASK_COLOR) != 0 && colour) {
        png_set_bgr(png);
    } else if (colour) {
        png_set_gray_to_rgb(png);
    } else {
        png_set_rgb_to_gray(png, 1, 0.299, 0.587);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != row_bytes) {
        png_error(png, "unexpected row length");
    }
    png_read_image(png, rows);
    png_read_end(png, end);
    return true;
}

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    PngState(const PngState&) = delete;
    PngState& operator=(const PngState&) = delete;
    PngState() = default;
    ~PngState() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, &info, &end);
        }
    }
};

// --- JPEG through libjpeg ------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr base; // first, so libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpeg_ignore_message(j_common_ptr) {}

// A progressive file may repeat its scans without end, each one a pass over the whole image:
// past this many (real files have about ten) the file is refused, as libjpeg-turbo's own tools
// do. Called by libjpeg as it reads the scans.
constexpr int JPEG_MAX_SCANS = 500;

void jpeg_count_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JPEG_MAX_SCANS) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans",
                      JPEG_MAX_SCANS);
        std::longjmp(errors->jump, 1);
    }
}

bool create_jpeg(jpeg_decompress_struct* cinfo, JpegErrors* errors) {
    cinfo->err = jpeg_std_error(&errors->base);
    errors->base.error_exit = &jpeg_fail;
    errors->base.output_message = &jpeg_ignore_message;
    if (setjmp(errors->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    return true;
}

// Reads the markers before the pixels and the output size at full scale.
bool read_jpeg_header(jpeg_decompress_struct* cinfo, JpegErrors* errors, const unsigned char* data,
                      unsigned long size) {
    if (setjmp(errors->jump) != 0) {
        return false;
    }
    jpeg_mem_src(cinfo, data, size);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

// Decodes every row, in `space` with `components` samples a pixel, into `rows` (each
// `width` pixels long).
bool read_jpeg_rows(jpeg_decompress_struct* cinfo, JpegErrors* errors, J_COLOR_SPACE space,
                    int components, JSAMPROW* rows, JDIMENSION width, JDIMENSION height) {
    if (setjmp(errors->jump) != 0) {
        return false;
    }
    cinfo->out_color_space = space;
    cinfo->out_color_components = components;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != width || cinfo->output_height != height ||
        cinfo->output_components != components) {
        return false;
    }
    while (cinfo->output_scanline < height) {
        if (jpeg_read_scanlines(cinfo, rows + cinfo->output_scanline, 1) != 1) {
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

struct JpegState {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    JpegState() = default;
    JpegState(const JpegState&) = delete;
    JpegState& operator=(const JpegState&) = delete;
    ~JpegState() { jpeg_destroy_decompress(&cinfo); }
};

// OpenCV's CMYK to BGR (libjpeg gives the samples as stored, Adobe's inverted CMYK).
void cmyk_to_bgr(const cv::Mat& cmyk, cv::Mat& bgr) {
    for (int y = 0; y < cmyk.rows; ++y) {
        const auto* in = cmyk.ptr<cv::Vec4b>(y);
        auto* out = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < cmyk.cols; ++x) {
            const int k = in[x][3];
            const auto ink = [k](int v) { return static_cast<uchar>(k - ((255 - v) * k >> 8)); };
            out[x] = cv::Vec3b(ink(in[x][2]), ink(in[x][1]), ink(in[x][0]));
        }
    }
}

// --- BMP checks ----------------------------------------------------------------------------

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

constexpr std::uint32_t BMP_RGB = 0;
constexpr std::uint32_t BMP_RLE8 = 1;
constexpr std::uint32_t BMP_RLE4 = 2;
constexpr std::uint32_t BMP_BITFIELDS = 3;

} // namespace

cv::Mat decode_png(const std::string& bytes, std::string& error) {
    PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}};
    PngState state;
    state.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, &png_fail, &png_ignore_warning);
    if (state.png == nullptr) {
        error = "libpng could not start";
        return {};
    }
    state.info = png_create_info_struct(state.png);
    state.end = png_create_info_struct(state.png);
    if (state.info == nullptr || state.end == nullptr ||
        !read_png_info(state.png, state.info, &source)) {
        error = source.message[0] != '\0' ? source.message : "libpng could not start";
        return {};
    }
    const auto width = png_get_image_width(state.png, state.info);
    const auto height = png_get_image_height(state.png, state.info);
    const int colour_type = png_get_color_type(state.png, state.info);
    if (width == 0 || height == 0 || width > std::numeric_limits<int>::max() / 8 ||
        height > static_cast<png_uint_32>(std::numeric_limits<int>::max())) {
        error = "it has no pixels";
        return {};
    }
    // The channels OpenCV gives for the colour type: transparency (an alpha channel or a tRNS
    // chunk) makes four, colour three, gray one.
    int channels = 1;
    if (colour_type == PNG_COLOR_TYPE_RGB || colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_bytep trans = nullptr;
        int count = 0;
        png_color_16p values = nullptr;
        png_get_tRNS(state.png, state.info, &trans, &count, &values);
        channels = count > 0 ? 4 : 3;
    } else if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ||
               colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        channels = 4;
    }
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(CV_8U, channels));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.ptr(static_cast<int>(y));
    }
    if (!read_png_rows(state.png, state.info, state.end, rows.data(), image.cols * image.elemSize(),
                       channels)) {
        error = source.message[0] != '\0' ? source.message : "libpng failed";
        return {};
    }
    return image;
}

cv::Mat decode_jpeg(const std::string& bytes, std::string& error) {
    JpegState state;
    const bool created = create_jpeg(&state.cinfo, &state.errors);
    // Set after creation, which clears the whole structure.
    state.progress.progress_monitor = &jpeg_count_scans;
    state.cinfo.progress = &state.progress;
    if (!created || !read_jpeg_header(&state.cinfo, &state.errors,
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<unsigned long>(bytes.size()))) {
        error = state.errors.message[0] != '\0' ? state.errors.message : "no image in the file";
        return {};
    }
    const JDIMENSION width = state.cinfo.output_width;
    const JDIMENSION height = state.cinfo.output_height;
    if (width == 0 || height == 0 || width > static_cast<JDIMENSION>(1 << 20) ||
        height > static_cast<JDIMENSION>(1 << 20)) {
        error = "it has no pixels";
        return {};
    }
    // OpenCV: one component is gray, four are CMYK turned into BGR, anything else is asked of
    // libjpeg as BGR.
    const int components = state.cinfo.num_components;
    const bool cmyk = components == 4;
    const bool gray = components == 1;
    const J_COLOR_SPACE space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const int samples = gray ? 1 : cmyk ? 4 : 3;
    cv::Mat decoded(static_cast<int>(height), static_cast<int>(width), CV_8UC(samples),
                    cv::Scalar::all(0));
    std::vector<JSAMPROW> rows(height);
    for (JDIMENSION y = 0; y < height; ++y) {
        rows[y] = decoded.ptr(static_cast<int>(y));
    }
    if (!read_jpeg_rows(&state.cinfo, &state.errors, space, samples, rows.data(), width, height)) {
        error = state.errors.message[0] != '\0' ? state.errors.message : "libjpeg failed";
        return {};
    }
    if (!cmyk) {
        return decoded;
    }
    cv::Mat bgr(decoded.rows, decoded.cols, CV_8UC3);
    cmyk_to_bgr(decoded, bgr);
    return bgr;
}

bool webp_fits_opencv(const std::string& bytes) {
    return bytes.size() >= 32;
}

std::string bmp_for_opencv(const std::string& bytes) {
    // File header (14 bytes), then an info header whose first field is its own size.
    if (bytes.size() < 26) {
        return {};
    }
    const std::uint64_t size = bytes.size();
    const std::uint64_t offset = little_endian(bytes, 10, 4);
    const std::uint64_t header = little_endian(bytes, 14, 4);
    if (header == 0 || header > 0x7FFFFFFF || (header != 12 && header < 36) || 14 + header > size) {
        return {};
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bpp = 0;
    std::uint32_t compression = BMP_RGB;
    std::uint64_t colours = 0;
    std::uint64_t after_header = 0; // bytes read after the info header
    if (header == 12) {
        width = little_endian(bytes, 18, 2);
        height = little_endian(bytes, 20, 2);
        bpp = little_endian(bytes, 24, 2);
        after_header = bpp <= 8 ? 3ULL << bpp : 0;
    } else {
        width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
        height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
        bpp = little_endian(bytes, 28, 2);
        compression = little_endian(bytes, 30, 4);
        colours = little_endian(bytes, 46, 4);
        if (compression > BMP_BITFIELDS || (bpp <= 8 && colours > 256)) {
            return {};
        }
        if (bpp <= 8) {
            after_header = (colours == 0 ? 1ULL << bpp : colours) * 4;
        } else if (bpp == 16 && compression == BMP_BITFIELDS) {
            after_header = 12;
        }
    }
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min() ||
        bpp == 0 || bpp > 32 || 14 + header + after_header > size || offset > size) {
        return {};
    }
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (compression == BMP_RLE8 || compression == BMP_RLE4) {
        // A run of at most 255 literal bytes, then at most two end-of-line codes a line.
        std::string padded = bytes;
        padded.append(static_cast<std::size_t>(260 + 4 * rows + 16), '\0');
        return padded;
    }
    const std::uint64_t bits = bpp == 15 ? 16 : bpp;
    const std::uint64_t pitch = ((static_cast<std::uint64_t>(width) * bits + 7) / 8 + 3) & ~3ULL;
    if (offset + pitch * rows > size) {
        return {};
    }
    return bytes;
}

} // namespace feltwise::readers
