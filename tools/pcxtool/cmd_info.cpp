// pcxtool info: what fltInfo reports for every page, and where each page
// lies in the file, as text or as one JSON document.
#include <algorithm>
#include <cstdio>
#include <new>

#include "convert/pcx/code_extent.h"
#include "commands.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/files/file_kind.h"
#include "convert/files/held_input.h"
#include "convert/report/json.h"
#include "convert/pcx/page_layout.h"
#include "convert/pcx/pcx_load.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/pcx/status_text.h"

namespace pcxtool {
namespace {

struct PageReport {
    uint32_t page = 0;
    int32_t status = 0;
    FileInfo info{};
    PageRange range;
    std::optional<CodedExtent> extent;  // where its coded data ends
    std::optional<PageLayout> layout;   // planes, version, encoding, palette
    // A depth fltInfo refuses but the load reads, as RGB from the first
    // three planes: the probe gives its size and depth only.
    bool readAsRgb = false;
    [[nodiscard]] bool ok() const { return status == STATUS_OK || readAsRgb; }
};

constexpr const char* kReadAsRgb = "read as RGB from its first three planes";

struct FileReport {
    std::string path;
    std::string error;  // why the file could not be described at all
    bool dcx = false;
    std::vector<PageReport> pages;
    [[nodiscard]] bool ok() const {
        if (!error.empty()) return false;
        for (const PageReport& p : pages) {
            if (!p.ok()) return false;
        }
        return true;
    }
};

std::string page_error(const PageReport& page) {
    if (page.status == ERR_FILE_FORMAT) {
        return status_message(page.status) + "; it has " + std::to_string(page.info.BitsPerPixel) +
               " bits per pixel";
    }
    return status_message(page.status);
}

FileReport describe(const Module& module, const std::string& path) {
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

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void print_text(const FileReport& report) {
    if (!report.error.empty()) return;
    std::printf("%s: %s file, %s\n", report.path.c_str(), report.dcx ? "DCX" : "PCX",
                plural(report.pages.size(), "page").c_str());
    for (const PageReport& page : report.pages) {
        const FileInfo& i = page.info;
        const std::string layout = page.layout ? " (" + layout_text(*page.layout) + ")" : "";
        if (page.readAsRgb) {
            std::printf(
                "  page %u of %zu: %d x %d pixels, %s per pixel%s, %s, bytes %u-%u (%s)%s\n",
                page.page, report.pages.size(), i.Width, i.Height,
                plural(static_cast<uint64_t>(std::max(i.BitsPerPixel, 0)), "bit").c_str(),
                layout.c_str(), kReadAsRgb, page.range.start, page.range.end,
                plural(page.range.end - page.range.start, "byte").c_str(),
                page.extent ? ("; " + extent_text(*page.extent, page.range)).c_str() : "");
            continue;
        }
        if (page.status != STATUS_OK) {
            std::printf("  page %u: %s\n", page.page, page_error(page).c_str());
            continue;
        }
        std::printf(
            "  page %u of %d: %d x %d pixels, %s per pixel%s, %d x %d dpi, %s, "
            "bytes %u-%u (%s)%s\n",
            page.page, i.TotalPages, i.Width, i.Height,
            plural(static_cast<uint64_t>(std::max(i.BitsPerPixel, 0)), "bit").c_str(),
            layout.c_str(), i.XResolution, i.YResolution, i.Compression, page.range.start,
            page.range.end, plural(page.range.end - page.range.start, "byte").c_str(),
            page.extent ? ("; " + extent_text(*page.extent, page.range)).c_str() : "");
    }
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

std::string json_file(const FileReport& report) {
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

}  // namespace

int run_info(ModuleRef& module, const ParsedArgs& parsed) {
    if (parsed.operands.empty()) throw UsageError("info needs at least one FILE");
    const bool json = parsed.has("--json");
    const Module& m = module.get();

    bool allOk = true;
    std::string document = "{\n  \"files\": [\n";
    for (size_t f = 0; f < parsed.operands.size(); ++f) {
        const FileReport described = describe(m, parsed.operands[f]);
        allOk = allOk && described.ok();
        if (!described.error.empty()) report(described.path + ": " + described.error);
        for (const PageReport& page : described.pages) {
            if (!page.ok()) {
                report(described.path + ": page " + std::to_string(page.page) + ": " +
                       page_error(page));
            }
        }
        if (json) {
            document += json_file(described) + (f + 1 < parsed.operands.size() ? ",\n" : "\n");
        } else {
            print_text(described);
        }
    }
    if (json) std::printf("%s  ]\n}\n", document.c_str());
    return allOk ? kExitOk : kExitFailed;
}

}  // namespace pcxtool
