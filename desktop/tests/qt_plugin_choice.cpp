// Guards what the README says of pcxflt's Qt plugin beside another PCX
// plugin: Qt reads .pcx with the plugin it meets first in QT_PLUGIN_PATH
// (within one folder, the first by file name), .dcx always with pcxflt's,
// and the format "dcx" picks pcxflt's for plain PCX files as well.
//   qt_plugin_choice ours|other   (which plugin .pcx files must get)
#include <QCoreApplication>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop_fixtures.h"
#include "support/temp_dir.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

QSize read_size(const std::string& path, const char* format) {
    QImageReader reader(QString::fromStdString(path), format);
    return reader.read().size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool oursForPcx = std::strcmp(argv[1], "ours") == 0;
    setenv("PCXFLT_MODULE", PCXFLT_MODULE_PATH, 1);
    QCoreApplication app(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/pcxflt-qt-choice-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return 2;
    const auto& kind = pcxflt::desktop_test::page_kinds()[7];  // 24 bits, 61 x 19
    const std::string pcx = dir + "/page.pcx";
    const std::string dcx = dir + "/book.dcx";
    pcxflt::test::write_file(pcx, kind.build());
    pcxflt::test::write_file(dcx, pcxflt::desktop_test::three_page_book());
    const QSize page(kind.width, kind.height);
    const QSize other(1, 1);

    check(read_size(pcx, "") == (oursForPcx ? page : other),
          std::string(".pcx is read by ") + (oursForPcx ? "pcxflt's plugin" : "the other plugin"));
    check(read_size(dcx, "") == QSize(64, 40), ".dcx is read by pcxflt's plugin");
    check(read_size(pcx, "dcx") == page, "the format dcx reads a plain PCX file with pcxflt's");
    std::remove(pcx.c_str());
    std::remove(dcx.c_str());
    std::remove(dir.c_str());
    std::printf("%d passed, %d failed\n", 3 - failures, failures);
    return failures == 0 ? 0 : 1;
}
