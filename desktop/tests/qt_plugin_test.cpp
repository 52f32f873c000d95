// Guards the Qt image plugin through the real QImageReader and QImageWriter:
// every page kind reads equal to pcxtool's decode, from a file and from a
// buffer; a DCX book's pages are counted, sized and jumped to; PCX and DCX
// written by QImageWriter read back through the module.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "desktop_fixtures.h"
#include "support/temp_dir.h"

namespace pcxflt::desktop_test {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Compares row by row because QImage pads each scan line to a multiple of 4 bytes while the
// reference rows are packed: at a width of 61 a row has 183 bytes of pixels in a 184-byte line, so
// only the first 183 are compared. The size is asserted first, which keeps memcmp inside both
// buffers. A failed ASSERT leaves this helper only; the calling test goes on.
void expect_pixels(const QImage& image, const Rgb8& reference) {
    ASSERT_FALSE(image.isNull());
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(rgb.width(), reference.width);
    ASSERT_EQ(rgb.height(), reference.height);
    const size_t row = size_t(reference.width) * 3;
    for (int y = 0; y < reference.height; ++y) {
        ASSERT_EQ(0, std::memcmp(rgb.constScanLine(y), reference.rgb.data() + y * row, row))
            << "row " << y;
    }
}

TEST(QtPlugin, IsTheOneQtLoads) {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    EXPECT_TRUE(formats.contains("dcx"));
    EXPECT_TRUE(formats.contains("pcx"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("dcx"));
}

// The kind is borrowed, not copied: it points into the list page_kinds() returns, so that list
// must stay alive and unmoved until the tests have run.
struct ReadCase {
    const PageKind* kind;
    bool fromBuffer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase; otherwise a failure prints the struct as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.kind->name << (c.fromBuffer ? " from a buffer" : " from a file");
}

class QtRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(QtRead, EqualsPcxtoolsDecode) {
    const PageKind& kind = *GetParam().kind;
    TempDir dir("pcxflt-qt");
    const std::string path = dir.file(std::string(kind.name) + (kind.pages > 1 ? ".dcx" : ".pcx"));
    const Bytes file = kind.build();
    write_file(path, file);
    // Page 1 is the reference even for a book, since a reader that has not jumped reads the first
    // page.
    const Rgb8 reference = pcxtool_pixels(path, 1, dir.path());

    QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()));
    // QBuffer works on bytes without copying it, and the reader keeps a pointer to the buffer.
    // Declared in this order they are destroyed in reverse, so neither outlives what it points to.
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (GetParam().fromBuffer) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);  // the content tells the format
    } else {
        reader.setFileName(q(path));
    }
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    // Size, page count and text are asked for before read(), so the plugin has to answer them with
    // no image decoded yet.
    EXPECT_EQ(reader.size(), QSize(kind.width, kind.height));
    EXPECT_EQ(reader.imageCount(), kind.pages);
    if (kind.xDpi > 0) {
        EXPECT_EQ(reader.text(QStringLiteral("x-dpi")).toInt(), kind.xDpi);
    }
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    expect_pixels(image, reference);
    if (kind.xDpi > 0) {
        // QImage holds whole dots per metre, so the dpi comes back slightly off: 200 dpi is kept
        // as 7874, and 7874 * 0.0254 is 199.9996. Hence the tolerance of half a dot.
        EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, kind.xDpi, 0.5);
        EXPECT_NEAR(image.dotsPerMeterY() * 0.0254, kind.yDpi, 0.5);
    }
}

std::vector<ReadCase> read_cases() {
    std::vector<ReadCase> cases;
    // Taken by reference, as the address is stored: a copy would leave each case pointing at a
    // dead loop variable.
    for (const PageKind& kind : page_kinds()) {
        cases.push_back({&kind, false});
        cases.push_back({&kind, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PageKinds, QtRead, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& p) {
                             // GoogleTest wants unique test names made of letters, digits and
                             // underscores, so a kind's name must keep to these. The suffix tells
                             // the two cases of one kind apart.
                             return std::string(p.param.kind->name) +
                                    (p.param.fromBuffer ? "_buffer" : "_file");
                         });

TEST(QtBook, CountsSizesAndJumpsToEachPage) {
    TempDir dir("pcxflt-qt-book");
    const std::string path = dir.file("book.dcx");
    write_file(path, three_page_book());
    const auto& pages = three_page_book_pages();
    QImageReader reader(q(path));
    ASSERT_EQ(reader.imageCount(), 3);
    // Backwards, so that each jump moves somewhere new.
    for (int i = 2; i >= 0; --i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        EXPECT_EQ(reader.currentImageNumber(), i);
        EXPECT_EQ(reader.size(), QSize(pages[size_t(i)].width, pages[size_t(i)].height));
        const QImage image = reader.read();
        // Qt counts pages from 0 and pcxtool_pixels from 1, hence i + 1.
        expect_pixels(image, pcxtool_pixels(path, i + 1, dir.path()));
        EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, pages[size_t(i)].xDpi, 0.5);
    }
    EXPECT_FALSE(reader.jumpToImage(3));
    // QImageReader keeps the text it read first: a reader per page.
    for (int i = 0; i < 3; ++i) {
        QImageReader fresh(q(path));
        ASSERT_TRUE(fresh.jumpToImage(i));
        EXPECT_EQ(fresh.text(QStringLiteral("x-dpi")).toInt(), pages[size_t(i)].xDpi);
        EXPECT_EQ(fresh.text(QStringLiteral("pages")).toInt(), 3);
    }
}

// Gives every pixel its own colour at the sizes used here: green differs from row to row, and red,
// even after wrapping at 256, differs along a row. At 45 x 17 that makes 765 colours, more than a
// 256-entry palette can hold, so the automatic depth has to be 3 planes of 8 bits. The two
// resolutions differ so that swapped axes show.
QImage rgb_picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = static_cast<uchar>(x * 7 + y);
            p[1] = static_cast<uchar>(y * 11);
            p[2] = static_cast<uchar>(x ^ (y * 3));
        }
    }
    image.setDotsPerMeterX(qRound(200 / 0.0254));
    image.setDotsPerMeterY(qRound(100 / 0.0254));
    return image;
}

// The modulo keeps each index inside the table: with 5 colours, x = 3 and y = 4 give 11 % 5 = 1.
// Table values may leave 0 to 255, as qRgb keeps the low 8 bits: entry 7 has green 255 - 280 =
// -25, stored as 231.
QImage indexed_picture(int width, int height, int colours) {
    QImage image(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < colours; ++i) table.append(qRgb(i * 50, 255 - i * 40, (i * 90) % 256));
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x + 2 * y) % colours);
    }
    return image;
}

// Drops the scan line padding, so that the result can be compared whole with what pcxtool_pixels
// returns.
Rgb8 rgb_of(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Rgb8 out{rgb.width(), rgb.height(), {}};
    for (int y = 0; y < rgb.height(); ++y) {
        out.rgb.insert(out.rgb.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3);
    }
    return out;
}

struct WriteCase {
    const char* name;
    // Called in the test body, so a picture is built only when its case runs. A plain function
    // pointer is enough because the lambdas below capture nothing.
    QImage (*picture)();
    const char* subType;  // "" for the automatic depth
    int planeBits;        // header byte 3 of the saved page
    int planes;           // header byte 65
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class QtWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(QtWrite, PcxReadsBackThroughTheModule) {
    const WriteCase& c = GetParam();
    TempDir dir("pcxflt-qt-write");
    const std::string path = dir.file("written.pcx");
    const QImage picture = c.picture();
    QImageWriter writer(q(path), "pcx");
    if (*c.subType != '\0') writer.setSubType(c.subType);
    ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    const SavedDepth depth = saved_depth(read_file(path));
    EXPECT_EQ(depth.bitsPerPlane, c.planeBits);
    EXPECT_EQ(depth.planes, c.planes);
    if (*c.subType == '\0') {
        // The automatic depth is the conversion library's: pcxtool gives
        // the picture, as PNG, the same.
        const std::string png = dir.file("written.png");
        ASSERT_TRUE(QImageWriter(q(png), "png").write(picture));
        const SavedDepth pcxtools = pcxtool_saved_depth(png, dir.path());
        EXPECT_EQ(depth.bitsPerPlane, pcxtools.bitsPerPlane);
        EXPECT_EQ(depth.planes, pcxtools.planes);
    }
    const Rgb8 back = pcxtool_pixels(path, 1, dir.path());
    const Rgb8 expected = rgb_of(picture);
    EXPECT_EQ(back.width, expected.width);
    EXPECT_TRUE(back.rgb == expected.rgb) << "the written page decodes to other colours";
    // And through the plugin itself, with the dpi.
    const QImage read = QImageReader(q(path)).read();
    EXPECT_TRUE(rgb_of(read).rgb == expected.rgb);
    // The resolution passes through whole dpi, so the expected value is rounded the same way: 7874
    // becomes 200 dpi and then 7874 again, but 3779 would become 96 dpi and return as 3780.
    EXPECT_EQ(read.dotsPerMeterX(), picture.dotsPerMeterX() > 0
                                        ? qRound(qRound(picture.dotsPerMeterX() * 0.0254) / 0.0254)
                                        : 0);
}

// The case at 4 bits uses 12 colours because one plane of 4 bits holds 16, so the exact colour
// comparison can still pass.
INSTANTIATE_TEST_SUITE_P(
    Pictures, QtWrite,
    ::testing::Values(WriteCase{"rgb", [] { return rgb_picture(45, 17); }, "", 8, 3},
                      WriteCase{"indexed", [] { return indexed_picture(33, 9, 5); }, "", 8, 1},
                      WriteCase{"indexed_at_4_bits", [] { return indexed_picture(33, 9, 12); }, "4",
                                4, 1},
                      WriteCase{"black_and_white",
                                [] {
                                    // The table is made pure black and white before the
                                    // conversion, so going down to one bit changes no pixel.
                                    QImage mono = indexed_picture(40, 6, 2);
                                    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
                                    return mono.convertToFormat(QImage::Format_Mono);
                                },
                                "", 1, 1},
                      // Its own palette is kept, and that holds colours.
                      WriteCase{"black_and_white_of_a_larger_palette",
                                [] {
                                    // The pixels use only indices 0 and 1, black and white; the
                                    // two further entries are what calls for 8 bits.
                                    QImage image = indexed_picture(40, 6, 2);
                                    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255),
                                                         qRgb(200, 10, 10), qRgb(5, 5, 200)});
                                    return image;
                                },
                                "", 8, 1}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

TEST(QtWriteBook, EachImageWrittenIsAFurtherPage) {
    TempDir dir("pcxflt-qt-book");
    const std::string path = dir.file("written.dcx");
    const std::vector<QImage> pictures = {rgb_picture(20, 10), indexed_picture(31, 7, 9),
                                          rgb_picture(5, 40)};
    {
        // One writer takes all the pictures, and the block ends its life, closing the file, before
        // the reader opens it.
        QImageWriter writer(q(path), "dcx");
        for (const QImage& picture : pictures) {
            ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
        }
    }
    QImageReader reader(q(path));
    ASSERT_EQ(reader.imageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const Rgb8 back = pcxtool_pixels(path, i + 1, dir.path());
        EXPECT_TRUE(back.rgb == rgb_of(pictures[size_t(i)]).rgb) << "page " << i + 1;
    }
}

}  // namespace
}  // namespace pcxflt::desktop_test

// The environment is set before QCoreApplication exists, since Qt takes its plugin folders from
// it. A last argument of 0 keeps a value the caller has set, while 1 replaces it.
int main(int argc, char** argv) {
    // The build's plugin, unless QT_PLUGIN_PATH names another (an installed
    // one), and the build's module.
    setenv("QT_PLUGIN_PATH", PCXFLT_QT_PLUGIN_PATH, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // An installed plugin is tested with the module it finds by itself.
    if (std::getenv("PCXFLT_TEST_INSTALLED") == nullptr) {
        setenv("PCXFLT_MODULE", PCXFLT_MODULE_PATH, 1);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
