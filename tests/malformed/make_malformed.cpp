// Writes the malformed-file corpus to a directory, one file per case, and a
// manifest the pcxtool check reads: for each file, its page and whether the
// module's probe and load refuse it.
//
//   make_malformed OUT_DIR   ->  OUT_DIR/<name>.pcx|.dcx, OUT_DIR/manifest.tsv
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "malformed/malformed_files.h"
#include "pcxflt/host.h"
#include "support/pcx_builder.h"

// pcxtool converts pages of four or more 8-bit planes although fltInfo
// refuses their depth: fltLoad reads RGB from their first three planes.
bool tool_reads_as_rgb(const pcxflt::test::Bytes& bytes, uint32_t page) {
    size_t start = 0;
    const std::vector<uint32_t> list = pcxflt::test::DcxList(bytes);
    if (!list.empty()) {
        if (page == 0 || page > list.size()) return false;
        start = list[page - 1];
    }
    if (start + 66 > bytes.size()) return false;
    return bytes[start] == 0x0A && bytes[start + 3] == 8 &&
           static_cast<int8_t>(bytes[start + 65]) >= 4;
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace pcxflt::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path dir(argv[1]);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream manifest(dir / "manifest.tsv");
    manifest << "# file\tpage\tprobe_refuses\tload_refuses\ttool_reads_as_rgb\n";
    for (const MalformedFile& m : MalformedFiles()) {
        const Bytes bytes = m.build();
        const std::string name = std::string(m.name) + MalformedExtension(bytes);
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        manifest << name << '\t' << m.page << '\t' << (m.infoStatus != STATUS_OK ? 1 : 0) << '\t'
                 << (m.loadStatus != STATUS_OK ? 1 : 0) << '\t'
                 << (tool_reads_as_rgb(bytes, m.page) ? 1 : 0) << '\n';
    }
    std::printf("%zu malformed files written to %s\n", MalformedFiles().size(), argv[1]);
    return 0;
}
