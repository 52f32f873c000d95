// pcxtool info: what fltInfo reports for every page, where each page lies
// in the file and how it is stored (the library's inspection), as text or
// as one JSON document. What is wrong with a page is said in the words
// convert says it in, once, on stderr.
#include <algorithm>
#include <cstdio>
#include <new>

#include "commands.h"
#include "convert/files/file_kind.h"
#include "convert/files/held_input.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/coded_data_check.h"
#include "convert/pcx/page_inspection.h"
#include "convert/pcx/page_layout.h"
#include "convert/pcx/pcx_probe.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/report/json.h"

namespace pcxtool {
namespace {

struct PageInfo {
    PageInspection report;
    int32_t status = 0;  // fltInfo's
    FileInfo info{};
    std::optional<std::string> error;   // why convert would refuse the page
    std::vector<std::string> warnings;  // the damage it would convert with
    [[nodiscard]] bool described() const { return status == STATUS_OK || report.read_as_rgb(); }
};

constexpr const char* kReadAsRgb = "read as RGB from its first three planes";

struct FileReport {
    std::string path;
    std::string error;  // why the file could not be described at all
    bool dcx = false;
    std::vector<PageInfo> pages;
    [[nodiscard]] bool ok() const {
        if (!error.empty()) return false;
        return std::none_of(pages.begin(), pages.end(),
                            [](const PageInfo& p) { return p.error.has_value(); });
    }
};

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
        if (dir.pages.empty()) {
            report.error = "the DCX directory lists no pages";
            return report;
        }
        for (uint32_t p = 1; p <= dir.pages.size(); ++p) {
            PageInfo page;
            page.report = inspect_page(path, dir, p);
            // Convert's verdict, without its pixel limit, which is its own.
            page.error = page_refusal(page.report, UINT64_MAX);
            if (!dir.dcx && !page.report.pcx_header()) {
                // A plain file without a PCX header is no PCX file at all.
                report.error = *page.error;
                return report;
            }
            const PageProbe probe = probe_page(module, path, p);
            page.status = probe.status;
            page.info = probe.info;
            if (!page.error) page.warnings = page_warnings(page.report);
            report.pages.push_back(std::move(page));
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

// "; coded data to byte ..." and the like, after a page's byte range.
std::string extent_part(const PageInspection& r) {
    return r.extent ? "; " + extent_text(*r.extent, r.range) : std::string();
}

std::string bytes_part(const PageInspection& r) {
    return "bytes " + std::to_string(r.range.start) + "-" + std::to_string(r.range.end) + " (" +
           plural(r.range.end - r.range.start, "byte") + ")";
}

void print_text(const FileReport& report) {
    if (!report.error.empty()) return;
    std::printf("%s: %s file, %s\n", report.path.c_str(), report.dcx ? "DCX" : "PCX",
                plural(report.pages.size(), "page").c_str());
    for (const PageInfo& page : report.pages) {
        const PageInspection& r = page.report;
        const FileInfo& i = page.info;
        const std::string layout = r.layout ? " (" + layout_text(*r.layout) + ")" : "";
        if (!page.described()) {
            // What is wrong is said on stderr.
            std::printf("  page %u of %zu: unreadable%s, %s%s\n", r.page, report.pages.size(),
                        layout.c_str(), bytes_part(r).c_str(), extent_part(r).c_str());
            continue;
        }
        const std::string bits = plural(static_cast<uint64_t>(std::max(i.BitsPerPixel, 0)), "bit");
        if (r.read_as_rgb()) {
            std::printf("  page %u of %zu: %d x %d pixels, %s per pixel%s, %s, %s%s\n", r.page,
                        report.pages.size(), i.Width, i.Height, bits.c_str(), layout.c_str(),
                        kReadAsRgb, bytes_part(r).c_str(), extent_part(r).c_str());
            continue;
        }
        std::printf("  page %u of %d: %d x %d pixels, %s per pixel%s, %d x %d dpi, %s, %s%s\n",
                    r.page, i.TotalPages, i.Width, i.Height, bits.c_str(), layout.c_str(),
                    i.XResolution, i.YResolution, i.Compression, bytes_part(r).c_str(),
                    extent_part(r).c_str());
    }
}

// The inspection's part of a page object after its layout: bytes, extent,
// and the columns its plane lines leave out.
std::string json_bytes(const PageInspection& r) {
    std::string out = ", \"start\": " + std::to_string(r.range.start);
    out += ", \"end\": " + std::to_string(r.range.end);
    if (r.extent) out += extent_json(*r.extent, r.range);
    if (r.header) out += ", \"missing_columns\": " + std::to_string(r.missing_columns());
    return out;
}

std::string json_page(const PageInfo& page, size_t pageCount) {
    const PageInspection& r = page.report;
    const FileInfo& i = page.info;
    std::string out = "{\"page\": " + std::to_string(r.page);
    if (!page.described()) {
        return out + ", \"error\": " + json_string(page.error.value_or("")) + "}";
    }
    if (r.read_as_rgb()) {
        out += ", \"page_count\": " + std::to_string(pageCount);
        out += ", \"width\": " + std::to_string(i.Width);
        out += ", \"height\": " + std::to_string(i.Height);
        out += ", \"bits_per_pixel\": " + std::to_string(i.BitsPerPixel);
        if (r.layout) out += layout_json(*r.layout);
        out += ", \"note\": " + json_string(kReadAsRgb);
        out += json_bytes(r);
    } else {
        out += ", \"page_count\": " + std::to_string(i.TotalPages);
        out += ", \"width\": " + std::to_string(i.Width);
        out += ", \"height\": " + std::to_string(i.Height);
        out += ", \"bits_per_pixel\": " + std::to_string(i.BitsPerPixel);
        if (r.layout) out += layout_json(*r.layout);
        out += ", \"x_dpi\": " + std::to_string(i.XResolution);
        out += ", \"y_dpi\": " + std::to_string(i.YResolution);
        out += ", \"compression\": " + json_string(i.Compression);
        out += ", \"decoded_bytes\": " + std::to_string(i.SizeMem);
        out += json_bytes(r);
    }
    if (page.error) out += ", \"error\": " + json_string(*page.error);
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

// Each message once, on stderr, as convert says it.
void report_problems(const FileReport& described) {
    if (!described.error.empty()) report(described.path + ": " + described.error);
    for (const PageInfo& page : described.pages) {
        if (page.error) report(described.path + ": " + *page.error);
        for (const std::string& warning : page.warnings) {
            report(described.path + ": warning: " + warning);
        }
    }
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
        report_problems(described);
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
