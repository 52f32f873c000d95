// `info`'s report of a file, built once and shown as text or JSON.
#include "convert/info/file_report.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "convert/files/file_kind.h"
#include "convert/files/held_input.h"
#include "convert/pcx/code_extent.h"
#include "convert/pcx/page_layout.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"
#include "convert/report/json.h"

namespace pcxflt::convert {
namespace {

// Builds one report per file and renders it in two ways. describe_file holds the input, checks its
// kind, reads the page directory, then inspects and probes each page in order, and turns the
// ToolErrors and memory shortages it meets into text in the report. The text and JSON functions
// only read that finished report, so both show the same findings. report_problems sends the errors
// and damage warnings separately as messages. A file-level error takes precedence: the text is
// then empty and the JSON holds only the path and the error, even if some pages were already
// collected.
constexpr const char* kReadAsRgb = "read as RGB from its first three planes";

// Only exactly 1 takes the singular: 0 gives "0 pages", 1 gives "1 page", 2 gives "2 pages".
std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// printf into a string: the text lines keep the widths they always had.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // The first call writes nothing and only returns the length needed. The arguments pass through
    // C varargs, so each must match its conversion exactly, and strings must come in as c_str().
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0) return {};
    // One byte more than the text, because snprintf also writes a terminating NUL; the resize
    // below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    (void)std::snprintf(out.data(), out.size(), pattern, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

// "; coded data to byte ..." and the like, after a page's byte range.
std::string extent_part(const PageInspection& r) {
    return r.extent ? "; " + extent_text(*r.extent, r.range) : std::string();
}

// The end is exclusive, so the length is a plain difference: start 128 and end 1000 give "bytes
// 128-1000 (872 bytes)".
std::string bytes_part(const PageInspection& r) {
    return "bytes " + std::to_string(r.range.start) + "-" + std::to_string(r.range.end) + " (" +
           plural(r.range.end - r.range.start, "byte") + ")";
}

// The inspection's part of a page object after its layout: bytes, extent,
// and the columns its plane lines leave out.
std::string json_bytes(const PageInspection& r) {
    // Begins with a comma, so it can only be appended to an object that already has a member.
    std::string out = ", \"start\": " + std::to_string(r.range.start);
    out += ", \"end\": " + std::to_string(r.range.end);
    if (r.extent) out += extent_json(*r.extent, r.range);
    // Without a header the member is left out altogether rather than given as 0.
    if (r.header) out += ", \"missing_columns\": " + std::to_string(r.missing_columns());
    return out;
}

std::string json_page(const PageReport& page, size_t pageCount) {
    const PageInspection& r = page.inspection;
    const FileInfo& i = page.info;
    std::string out = "{\"page\": " + std::to_string(r.page);
    if (!page.described()) {
        // The probe can fail on a page that page_refusal accepts; the error member is then present
        // but empty.
        return out + ", \"error\": " + json_string(page.error.value_or("")) + "}";
    }
    if (r.read_as_rgb()) {
        // The count comes from the page list here, while the other branch takes TotalPages from
        // the probe.
        out += ", \"page_count\": " + std::to_string(pageCount);
        out += ", \"width\": " + std::to_string(i.Width);
        out += ", \"height\": " + std::to_string(i.Height);
        out += ", \"bits_per_pixel\": " + std::to_string(i.BitsPerPixel);
        if (r.layout) out += layout_json(*r.layout);
        out += ", \"note\": " + json_string(kReadAsRgb);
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
    }
    out += json_bytes(r);
    // A page can be described and still be refused, so the error may follow a full set of members.
    if (page.error) out += ", \"error\": " + json_string(*page.error);
    return out + "}";
}

}  // namespace

bool FileReport::ok() const {
    if (!error.empty()) return false;
    // True for an empty list too, which is why describe_file sets an error when the directory
    // lists no pages.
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
        if (dir.pages.empty()) {
            report.error = "the DCX directory lists no pages";
            return report;
        }
        // Pages are numbered from 1 here, as inspect_page and probe_page are given them.
        for (uint32_t p = 1; p <= dir.pages.size(); ++p) {
            PageReport page;
            page.inspection = inspect_page(path, dir, p);
            // Convert's verdict, without its pixel limit, which is convert's own.
            page.error = page_refusal(page.inspection, UINT64_MAX);
            // In a DCX, a page without a PCX header stays a problem of that page alone, and the
            // loop goes on to the next.
            if (!dir.dcx && !page.inspection.pcx_header()) {
                // A plain file without a PCX header is no PCX file at all.
                report.error = *page.error;
                return report;
            }
            const PageProbe probe = probe_page(module, path, p);
            page.status = probe.status;
            page.info = probe.info;
            // Warnings are gathered only for pages that are not refused, so a page has an error or
            // warnings, never both.
            if (!page.error) page.warnings = page_warnings(page.inspection);
            report.pages.push_back(std::move(page));
        }
    } catch (const ToolError& e) {
        // Pages finished before the failure stay in the report, and report_problems still reports
        // them after the file's error.
        report.error = e.detail();
    } catch (const std::bad_alloc&) {
        report.error = "out of memory";
    }
    return report;
}

void report_problems(const FileReport& report) {
    if (!report.error.empty()) {
        // Page 0 and row -1 mark a message about the whole file; a refusal below gives its page
        // with row -1, and a warning gives its own row too.
        deliver(Message{MessageKind::Error, report.path, 0, -1, report.path + ": " + report.error});
    }
    for (const PageReport& page : report.pages) {
        if (page.error) {
            deliver(Message{MessageKind::Error, report.path, page.inspection.page, -1,
                            report.path + ": " + *page.error});
        }
        for (const DamageWarning& warning : page.warnings) {
            deliver(Message{MessageKind::CutData, report.path, page.inspection.page, warning.row,
                            report.path + ": warning: " + warning.text});
        }
    }
}

std::string file_report_text(const FileReport& report) {
    if (!report.error.empty()) return {};
    std::string out = format("%s: %s file, %s\n", report.path.c_str(), report.dcx ? "DCX" : "PCX",
                             plural(report.pages.size(), "page").c_str());
    for (const PageReport& page : report.pages) {
        const PageInspection& r = page.inspection;
        const FileInfo& i = page.info;
        const std::string layout = r.layout ? " (" + layout_text(*r.layout) + ")" : "";
        if (!page.described()) {
            // What is wrong is said on stderr, once.
            out += format("  page %u of %zu: unreadable%s, %s%s\n", r.page, report.pages.size(),
                          layout.c_str(), bytes_part(r).c_str(), extent_part(r).c_str());
            continue;
        }
        const std::string bits =
            plural(static_cast<uint64_t>(std::max(i.BitsPerPixel, 0)), "bit");
        if (r.read_as_rgb()) {
            out += format("  page %u of %zu: %d x %d pixels, %s per pixel%s, %s, %s%s\n", r.page,
                          report.pages.size(), i.Width, i.Height, bits.c_str(), layout.c_str(),
                          kReadAsRgb, bytes_part(r).c_str(), extent_part(r).c_str());
            continue;
        }
        // TotalPages is a signed int and takes %d, where the lines above print a size_t with %zu;
        // changing the source of the count means changing the conversion too.
        out += format("  page %u of %d: %d x %d pixels, %s per pixel%s, %d x %d dpi, %s, %s%s\n",
                      r.page, i.TotalPages, i.Width, i.Height, bits.c_str(), layout.c_str(),
                      i.XResolution, i.YResolution, i.Compression, bytes_part(r).c_str(),
                      extent_part(r).c_str());
    }
    return out;
}

std::string file_report_json(const FileReport& report) {
    std::string out = "    {\"file\": " + json_string(report.path);
    if (!report.error.empty()) return out + ", \"error\": " + json_string(report.error) + "}";
    out += std::string(", \"format\": ") + (report.dcx ? "\"DCX\"" : "\"PCX\"");
    out += ", \"page_count\": " + std::to_string(report.pages.size()) + ", \"pages\": [";
    for (size_t i = 0; i < report.pages.size(); ++i) {
        // The separator goes before each page, so the first gets only a line break and no comma
        // trails the last.
        out +=
            (i == 0 ? "\n      " : ",\n      ") + json_page(report.pages[i], report.pages.size());
    }
    return out + "\n    ]}";
}

// The objects are joined as they are, so each must already be valid, indented JSON. An empty list
// still gives a valid document with an empty array.
std::string json_document(const std::vector<std::string>& fileObjects) {
    std::string document = "{\n  \"files\": [\n";
    for (size_t f = 0; f < fileObjects.size(); ++f) {
        document += fileObjects[f] + (f + 1 < fileObjects.size() ? ",\n" : "\n");
    }
    return document + "  ]\n}\n";
}

}  // namespace pcxflt::convert
