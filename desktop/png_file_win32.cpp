// PNG writing on Windows through the system's imaging component (WIC), which every Windows has;
// libpng has no build for it here. Compiled only on Windows and free of Qt.
#include "desktop/png_file.hpp"

#include "platform/errors.hpp"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <string>
#include <vector>

namespace feltwise::desktop {
namespace {

// Releases a COM interface at the end of its scope.
template <typename T> class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

// COM for this thread for the length of one write, when the thread has not initialised it.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }

  private:
    HRESULT result_;
};

std::wstring wide_path(const std::filesystem::path& path) {
    return path.wstring();
}

// Throws with the step that failed and its HRESULT.
void check(HRESULT result, const char* step, const std::filesystem::path& path) {
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        throw RuntimeError("Could not write " + path.string() + ": " + step + " failed (" + code +
                           ")");
    }
}

} // namespace

void write_png(const RgbImage& image, const std::filesystem::path& path, int /*compression*/) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw RuntimeError("The captured image is empty.");
    }
    const ComScope com;
    ComRef<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())),
          "the imaging component", path);
    ComRef<IWICStream> stream;
    check(factory->CreateStream(stream.out()), "the file stream", path);
    check(stream->InitializeFromFilename(wide_path(path).c_str(), GENERIC_WRITE), "opening", path);
    ComRef<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()), "the encoder",
          path);
    check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "the encoder", path);
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    check(encoder->CreateNewFrame(frame.out(), options.out()), "the frame", path);
    // No row filters, as with libpng: the file only lives until the reader has decoded it.
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = WICPngFilterNone;
    options->Write(1, &option, &value); // an encoder without the option keeps its default
    check(frame->Initialize(options.get()), "the frame", path);
    check(frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height)),
          "the frame size", path);
    // 8-bit RGB in the file; WIC takes the rows in blue, green, red order.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    check(frame->SetPixelFormat(&format), "the pixel format", path);
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        throw RuntimeError("Could not write " + path.string() +
                           ": the encoder does not take 24-bit pixels");
    }
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    const std::size_t stride = (row + 3) & ~static_cast<std::size_t>(3);
    std::vector<BYTE> bgr(stride * static_cast<std::size_t>(image.height), 0);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.pixels.data() + row * static_cast<std::size_t>(y);
        BYTE* to = bgr.data() + stride * static_cast<std::size_t>(y);
        for (int x = 0; x < image.width; ++x) {
            to[x * 3 + 0] = from[x * 3 + 2];
            to[x * 3 + 1] = from[x * 3 + 1];
            to[x * 3 + 2] = from[x * 3 + 0];
        }
    }
    check(frame->WritePixels(static_cast<UINT>(image.height), static_cast<UINT>(stride),
                             static_cast<UINT>(bgr.size()), bgr.data()),
          "writing the rows", path);
    check(frame->Commit(), "finishing the frame", path);
    check(encoder->Commit(), "finishing the file", path);
    check(stream->Commit(STGC_DEFAULT), "finishing the file", path);
}

} // namespace feltwise::desktop
