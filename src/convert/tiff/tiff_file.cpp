// libtiff handles with their own message handlers, on files or in memory.
#include "convert/tiff/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "convert/report/error.h"

namespace pcxflt::convert {

struct TiffFile::Messages {
    std::string openName;  // libtiff puts it before its messages; the caller's name is said instead
    std::string firstError;
    bool seen = false;
};

// A growing file in memory, for libtiff's client procedures.
struct TiffFile::Memory {
    std::vector<uint8_t>& bytes;
    uint64_t at = 0;
};

namespace {

// Keeps the first error; libtiff is a C library, so nothing may be thrown
// back through it, and a failed copy just leaves the message out.
int keep_error(TIFF* /*tif*/, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffFile::Messages*>(user);
    if (m->seen) return 1;
    m->seen = true;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    try {
        std::string message = text;
        const std::string prefix = m->openName + ": ";
        for (size_t at = message.find(prefix); !m->openName.empty() && at != std::string::npos;
             at = message.find(prefix, at)) {
            message.erase(at, prefix.size());
        }
        m->firstError = std::move(message);
        (void)module;  // the function's name helps no one reading the message
    } catch (...) {
    }
    return 1;  // handled: libtiff's global handler stays quiet
}

// Warnings are about tags pcxtool does not use (unknown or private ones):
// silenced.
int drop_warning(TIFF* /*tif*/, void* /*user*/, const char* /*module*/, const char* /*fmt*/,
                 va_list /*ap*/) {
    return 1;
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    OpenOptions(TiffFile::Messages* messages, uint64_t maxAlloc) {
        if (options == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
        if (maxAlloc > 0) {
            const uint64_t cap = std::min<uint64_t>(
                maxAlloc, static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()));
            TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(cap));
        }
    }
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
};

tmsize_t memory_read(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<TiffFile::Memory*>(h);
    if (size < 0 || m->at >= m->bytes.size()) return 0;
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), m->bytes.size() - m->at);
    std::memcpy(buf, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<TiffFile::Memory*>(h);
    if (size < 0) return -1;
    const auto n = static_cast<uint64_t>(size);
    try {
        if (m->at + n > m->bytes.size()) m->bytes.resize(m->at + n);
    } catch (...) {
        return -1;  // out of memory: libtiff reports a write error
    }
    std::memcpy(m->bytes.data() + m->at, buf, n);
    m->at += n;
    return size;
}

toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffFile::Memory*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->at;
    if (whence == SEEK_END) base = m->bytes.size();
    m->at = base + offset;
    return m->at;
}

int memory_close(thandle_t /*h*/) {
    return 0;
}

toff_t memory_size(thandle_t h) {
    return static_cast<TiffFile::Memory*>(h)->bytes.size();
}

int no_map(thandle_t /*h*/, void** /*base*/, toff_t* /*size*/) {
    return 0;
}

void no_unmap(thandle_t /*h*/, void* /*base*/, toff_t /*size*/) {}

}  // namespace

TiffFile::TiffFile(const std::string& openName, const char* mode, std::string displayName,
                   uint64_t maxAlloc, const std::string& context)
    : name_(std::move(displayName)), messages_(std::make_unique<Messages>()) {
    messages_->openName = openName;
    const OpenOptions options(messages_.get(), maxAlloc);
    if (options.options == nullptr) throw ToolError(name_, "out of memory opening the TIFF file");
    // "m": no memory mapping.
    const std::string fullMode = std::string(mode) + "m";
    tiff_ = TIFFOpenExt(openName.c_str(), fullMode.c_str(), options.options);
    if (tiff_ == nullptr) {
        throw ToolError(name_, context + take_error("not a TIFF file libtiff can open"));
    }
}

TiffFile::TiffFile(std::vector<uint8_t>& bytes, std::string displayName)
    : name_(std::move(displayName)),
      messages_(std::make_unique<Messages>()),
      memory_(std::make_unique<Memory>(Memory{bytes, 0})) {
    messages_->openName = name_;
    const OpenOptions options(messages_.get(), 0);
    if (options.options == nullptr) throw ToolError(name_, "out of memory starting libtiff");
    tiff_ = TIFFClientOpenExt(name_.c_str(), "wm", memory_.get(), memory_read, memory_write,
                              memory_seek, memory_close, memory_size, no_map, no_unmap,
                              options.options);
    if (tiff_ == nullptr) throw ToolError(name_, take_error("libtiff cannot start"));
}

TiffFile::~TiffFile() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
}

std::string TiffFile::take_error(const char* fallback) {
    std::string text = messages_->seen && !messages_->firstError.empty()
                           ? std::move(messages_->firstError)
                           : std::string(fallback);
    messages_->firstError.clear();
    messages_->seen = false;
    return text;
}

void TiffFile::close() {
    if (tiff_ == nullptr) return;
    // TIFFClose cannot fail by its signature; TIFFFlush says whether the
    // last directory and data reached the file.
    const bool flushed = TIFFFlush(tiff_) == 1;
    TIFFClose(tiff_);
    tiff_ = nullptr;
    if (!flushed || messages_->seen)
        throw ToolError(name_, take_error("cannot write the TIFF file"));
}

}  // namespace pcxflt::convert
