// `info`'s report of a file, built once and shown as text or JSON.
#include "convert/info/file_report.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "convert/files/file_kind.h"
#include "convert/files/held_input.h"
#include "convert/pcx/pcx_load.h"
#include "convert/pcx/status_text.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/report/json.h"

namespace pcxflt::convert {
namespace {

constexpr const char* kReadAsRgb = "read as RGB from its first three planes";

std::string page_error(const PageReport& page) {
    if (page.status == ERR_FILE_FORMAT) {
        return status_message(page.status) + "; it has " + std::to_string(page.info.BitsPerPixel) +
               " bits per pixel";
    }
    return status_message(page.status);
}

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// printf into a string: the text lines keep the widths they always had.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    (void)std::snprintf(out.data(), out.size(), pattern, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string json_page(const PageReport& page, size_t pageCount) {
    const FileInfo& i = page.info;
    std::string out = "{\"page\": " + std::to_string(page.page);
    if (page.readAsRgb) {
        out += ", \"page_count\": " + std::to_string(pageCount);
        out += ", \"width\": " + std::to_string(i.Width);
        out += ", \"height\": " + std::to_string(i.Height);
        out += ", \"bits_per_pixel\": " + std::to_string(i.BitsPerPixel);
        if (page.layout) out += layout_json(*page.layout);
        out += ", \"note\": " + json_string(kReadAsRgb);
        out += ", \"start\": " + std::to_string(page.range.start);
        out += ", \"end\": " + std::to_string(page.range.end);
        if (page.extent) out += extent_json(*page.extent, page.range);
        return out + "}";
    }
    if (page.status != STATUS_OK) {
        return out + ", \"error\": " + json_string(page_error(page)) + "}";
    }
    out += ", \"page_count\": " + std::to_string(i.TotalPages);
    out += ", \"width\": " + std::to_string(i.Width);
    out += ", \"height\": " + std::to_string(i.Height);
    out += ", \"bits_per_pixel\": " + std::to_string(i.BitsPerPixel);
    if (page.layout) out += layout_json(*page.layout);
    out += ", \"x_dpi\": " + std::to_string(i.XResolution);
    out += ", \"y_dpi\": " + std::to_string(i.YResolution);
    out += ", \"compression\": " + json_string(i.Compression);
    out += ", \"decoded_bytes\": " + std::to_string(i.SizeMem);
    out += ", \"start\": " + std::to_string(page.range.start);
    out += ", \"end\": " + std::to_string(page.range.end);
    if (page.extent) out += extent_json(*page.extent, page.range);
    return out + "}";
}

}  // namespace

bool FileReport::ok() const {
    if (!error.empty()) return false;
    return std::all_of(pages.begin(), pages.end(), [](const PageReport& p) { return p.ok(); });
}

FileReport describe_file(const Module& module, const std::string& path) {
    FileReport report;
    report.path = path;
    try {
        const auto held = hold_input(path);  // every look below sees one version
        const FileKind kind = sniff_file(path);
        if (kind != FileKind::Pcx && kind != FileKind::Dcx) {
            report.error = kind == FileKind::Unknown
                               ? "not a PCX or DCX file"
                               : std::string("a ") + kind_name(kind) + " file, not PCX or DCX";
            return report;
        }
        const PageDirectory dir = read_page_directory(path);
        report.dcx = dir.dcx;
        const PageProbe first = probe_page(module, path, 1);
        const uint32_t count = first.status == STATUS_OK
                                   ? static_cast<uint32_t>(std::max(first.info.TotalPages, 0))
                                   : static_cast<uint32_t>(dir.pages.size());
        if (count == 0) {
            report.error = "the DCX directory lists no pages";
            return report;
        }
        for (uint32_t p = 1; p <= count; ++p) {
            const PageProbe probe = p == 1 ? first : probe_page(module, path, p);
            PageReport page;
            page.page = p;
            page.status = probe.status;
            page.info = probe.info;
            if (p <= dir.pages.size()) {
                page.range = dir.pages[p - 1];
                page.extent = find_coded_extent(path, page.range, dir.fileSize);
                page.layout = read_page_layout(path, page.range, page.extent);
            }
            page.readAsRgb = read_as_rgb(path, p, probe);
            report.pages.push_back(page);
        }
    } catch (const ToolError& e) {
        report.error = e.detail();
    } catch (const std::bad_alloc&) {
        report.error = "out of memory";
    }
    return report;
}

void report_problems(const FileReport& report) {
    if (!report.error.empty()) {
        deliver(Message{MessageKind::Error, report.path, 0, -1, report.path + ": " + report.error});
    }
    for (const PageReport& page : report.pages) {
        if (page.ok()) continue;
        deliver(Message{MessageKind::Error, report.path, page.page, -1,
                        report.path + ": page " + std::to_string(page.page) + ": " +
                            page_error(page)});
    }
}

std::string file_report_text(const FileReport& report) {
    if (!report.error.empty()) return {};
    std::string out = format("%s: %s file, %s\n", report.path.c_str(), report.dcx ? "DCX" : "PCX",
                             plural(report.pages.size(), "page").c_str());
    for (const PageReport& page : report.pages) {
        const FileInfo& i = page.info;
        const std::string layout = page.layout ? " (" + layout_text(*page.layout) + ")" : "";
        const std::string extent =
            page.extent ? "; " + extent_text(*page.extent, page.range) : std::string();
        const std::string bits =
            plural(static_cast<uint64_t>(std::max(i.BitsPerPixel, 0)), "bit");
        const std::string bytes = plural(page.range.end - page.range.start, "byte");
        if (page.readAsRgb) {
            out += format(
                "  page %u of %zu: %d x %d pixels, %s per pixel%s, %s, bytes %u-%u (%s)%s\n",
                page.page, report.pages.size(), i.Width, i.Height, bits.c_str(), layout.c_str(),
                kReadAsRgb, page.range.start, page.range.end, bytes.c_str(), extent.c_str());
            continue;
        }
        if (page.status != STATUS_OK) {
            out += format("  page %u: %s\n", page.page, page_error(page).c_str());
            continue;
        }
        out += format(
            "  page %u of %d: %d x %d pixels, %s per pixel%s, %d x %d dpi, %s, "
            "bytes %u-%u (%s)%s\n",
            page.page, i.TotalPages, i.Width, i.Height, bits.c_str(), layout.c_str(),
            i.XResolution, i.YResolution, i.Compression, page.range.start, page.range.end,
            bytes.c_str(), extent.c_str());
    }
    return out;
}

std::string file_report_json(const FileReport& report) {
    std::string out = "    {\"file\": " + json_string(report.path);
    if (!report.error.empty()) return out + ", \"error\": " + json_string(report.error) + "}";
    out += std::string(", \"format\": ") + (report.dcx ? "\"DCX\"" : "\"PCX\"");
    out += ", \"page_count\": " + std::to_string(report.pages.size()) + ", \"pages\": [";
    for (size_t i = 0; i < report.pages.size(); ++i) {
        out +=
            (i == 0 ? "\n      " : ",\n      ") + json_page(report.pages[i], report.pages.size());
    }
    return out + "\n    ]}";
}

std::string json_document(const std::vector<std::string>& fileObjects) {
    std::string document = "{\n  \"files\": [\n";
    for (size_t f = 0; f < fileObjects.size(); ++f) {
        document += fileObjects[f] + (f + 1 < fileObjects.size() ? ",\n" : "\n");
    }
    return document + "  ]\n}\n";
}

}  // namespace pcxflt::convert
