/*
 * Reads and writes PCX and DCX pages for Qt through the filter module, which works on named files.
 * For reading, source() settles once on a path for the device, describe() keeps the PageInfo of
 * the page last asked about, and read() decodes that page into a QImage. The const queries go
 * through describe() as well, so info_ belongs to page described_, which need not be current_. For
 * writing, a page is saved into a scratch file and copied to the device; the scratch file of a DCX
 * book is kept between calls, since each further page rewrites the whole book.
 */
#include "pcx_handler.h"

#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QVariant>
#include <QtGlobal>
#include <cstring>
#include <vector>

#ifndef PCXFLT_DESKTOP_MODULE_FROM_ADAPTER
#define PCXFLT_DESKTOP_MODULE_FROM_ADAPTER ""
#endif
#ifndef PCXFLT_DESKTOP_MODULE_INSTALLED
#define PCXFLT_DESKTOP_MODULE_INSTALLED ""
#endif

namespace pcxflt::desktop {
namespace {

// The handler's methods report failure as a bare false or an empty value, so the reason goes to
// this category.
Q_LOGGING_CATEGORY(lcPcx, "pcxflt.imageformat")

constexpr double kMetresPerInch = 0.0254;
// The depths a save can be asked for, as text; write() turns the chosen one into a number.
const QList<QByteArray> kSubTypes = {"1", "4", "8", "24"};

// Writes rows straight into the QImage, which must outlive the sink and already have the format
// that matches the page: Indexed8 for indexed pages, RGB888 for the others.
class ImageSink final : public RowSink {
  public:
    explicit ImageSink(QImage* image) : image_(image) {}

    // Only the first `colours` entries go into the colour table, so a page of 16 colours gets a
    // table of 16. The size comparison matters to row(), which copies bytes_ bytes into a scan
    // line without checking the width.
    bool begin(const PageInfo& info, const std::array<Rgb, 256>& palette,
               int32_t colours) override {
        if (info.indexed()) {
            QVector<QRgb> table;
            for (int32_t i = 0; i < colours; ++i) {
                const Rgb& c = palette[static_cast<size_t>(i)];
                table.append(qRgb(c.r, c.g, c.b));
            }
            image_->setColorTable(table);
        }
        bytes_ = static_cast<size_t>(info.width) * (info.indexed() ? 1 : 3);
        return image_->width() == info.width && image_->height() == info.height;
    }

    bool row(int32_t y, const uint8_t* pixels) override {
        if (y < 0 || y >= image_->height()) return false;
        // Copies the pixels and not the padding: an RGB row 5 pixels wide is 15 bytes in a scan
        // line of 16.
        std::memcpy(image_->scanLine(y), pixels, bytes_);
        return true;
    }

  private:
    QImage* image_;
    size_t bytes_ = 0;
};

// Converts back to dots per inch, with 0 for a result outside 1 to 32767: 11811 dots per metre is
// 299.9994 and gives 300, while 10 rounds to 0.
int dpi_of(int dotsPerMetre) {
    const int dpi = qRound(dotsPerMetre * kMetresPerInch);
    return dpi >= 1 && dpi <= 32767 ? dpi : 0;
}

}  // namespace

PcxHandler::PcxHandler() = default;
PcxHandler::~PcxHandler() = default;

const FilterModule* PcxHandler::module() const {
    std::string why;
    const FilterModule* found =
        filter_module(PCXFLT_DESKTOP_MODULE_FROM_ADAPTER, PCXFLT_DESKTOP_MODULE_INSTALLED, &why);
    if (found == nullptr) qCWarning(lcPcx, "%s", why.c_str());
    return found;
}

bool PcxHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    // Peeking leaves the bytes in the device for the reader that follows.
    const QByteArray head = device->peek(4);
    if (head.size() < 4) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(head.constData());
    // Put together byte by byte, so the host's byte order does not matter: B1 68 DE 3A gives
    // 0x3ADE68B1.
    const uint32_t magic =
        uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    if (magic == DCX_MAGIC) return true;
    // Manufacturer 10, version 0 to 5, encoding 0 or 1, bits per plane.
    return b[0] == 0x0A && b[1] <= 5 && b[2] <= 1 &&
           (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8);
}

bool PcxHandler::canRead() const {
    if (!canRead(device())) return false;
    const QByteArray head = device()->peek(4);
    // The first byte is enough here, since the check above let through only the DCX magic or a
    // header starting with 0x0A.
    const bool dcx = static_cast<uint8_t>(head[0]) == 0xB1;
    const_cast<PcxHandler*>(this)->setFormat(dcx ? "dcx" : "pcx");
    return true;
}

// Runs once per handler. sourced_ is set before the attempt, so a failure is remembered as an
// empty path_ and the device is not read a second time.
bool PcxHandler::source() const {
    if (sourced_) return !path_.empty();
    sourced_ = true;
    QIODevice* dev = device();
    if (dev == nullptr || !dev->isReadable()) return false;
    // A file read from its start is read where it lies; any other device
    // (a buffer, a resource, a socket) is copied into a file in memory.
    auto* file = qobject_cast<QFile*>(dev);
    // The module opens the path from its first byte, so the shortcut holds only at position 0; a
    // file already read in part is copied from where it stands.
    if (file != nullptr && file->handle() >= 0 && dev->pos() == 0 && !dev->isSequential()) {
        path_ = "/proc/self/fd/" + std::to_string(file->handle());
        if (QFile::exists(QString::fromStdString(path_))) return true;
        // Must be empty again, or a failed copy below would look like a usable source on the next
        // call.
        path_.clear();
    }
    copy_ = std::make_unique<ScratchFile>();
    std::string why;
    if (!copy_->create(&why)) {
        qCWarning(lcPcx, "%s", why.c_str());
        return false;
    }
    std::vector<char> block(256 * 1024);
    for (;;) {
        // Zero ends the copy and a negative count fails it, with path_ still empty.
        const qint64 n = dev->read(block.data(), static_cast<qint64>(block.size()));
        if (n < 0) return false;
        if (n == 0) break;
        if (!copy_->append(block.data(), static_cast<size_t>(n), &why)) {
            qCWarning(lcPcx, "%s", why.c_str());
            return false;
        }
    }
    // Set last, when all the bytes are in. copy_ has to stay alive as long as the path is used.
    path_ = copy_->name();
    return true;
}

// Keeps one page's description, so repeated queries do not go back to the module. Qt counts images
// from 0 and the module counts pages from 1: image 2 is page 3. On failure info_ and described_
// keep the earlier page.
bool PcxHandler::describe(int imageNumber) const {
    if (described_ == imageNumber) return true;
    const FilterModule* filter = module();
    if (filter == nullptr || !source()) return false;
    PageInfo info;
    const Outcome outcome =
        describe_page(*filter, path_, static_cast<uint32_t>(imageNumber) + 1, &info);
    if (!outcome.ok()) {
        qCWarning(lcPcx, "%s", outcome.message.c_str());
        return false;
    }
    info_ = info;
    described_ = imageNumber;
    return true;
}

// Assigns *image only after everything has succeeded, so a failed load leaves the caller's image
// alone. current_ does not move; the caller steps on with the jump methods.
bool PcxHandler::read(QImage* image) {
    const FilterModule* filter = module();
    // describe() also fills path_ through source(), which load_page needs below.
    if (filter == nullptr || !describe(current_)) return false;
    const QImage::Format format = info_.indexed() ? QImage::Format_Indexed8 : QImage::Format_RGB888;
    QImage page;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's allocation limit (QImageReader::setAllocationLimit) holds too.
    if (!QImageIOHandler::allocateImage(QSize(info_.width, info_.height), format, &page)) {
        qCWarning(lcPcx, "the page is larger than Qt's allocation limit");
        return false;
    }
#else
    page = QImage(info_.width, info_.height, format);
#endif
    if (page.isNull()) {
        qCWarning(lcPcx, "not enough memory for a page of %d x %d", info_.width, info_.height);
        return false;
    }
    ImageSink sink(&page);
    const Outcome outcome = load_page(*filter, path_, info_, sink);
    if (!outcome.ok()) {
        qCWarning(lcPcx, "%s", outcome.message.c_str());
        return false;
    }
    if (info_.xDpi > 0 && info_.yDpi > 0) {
        // 300 dpi becomes 11811 dots per metre, which dpi_of turns back into 300 on saving.
        page.setDotsPerMeterX(qRound(info_.xDpi / kMetresPerInch));
        page.setDotsPerMeterY(qRound(info_.yDpi / kMetresPerInch));
    }
    page.setText(QStringLiteral("pages"), QString::number(info_.pageCount));
    *image = page;
    return true;
}

bool PcxHandler::write(const QImage& source) {
    const FilterModule* filter = module();
    if (filter == nullptr || source.isNull()) return false;
    QIODevice* dev = device();
    if (dev == nullptr || !dev->isWritable()) return false;
    const bool dcx = format() == "dcx";

    // Indexed pictures keep their indices and palette; others go as RGB,
    // or RGBA when they have alpha (put onto white by the save).
    QImage picture;
    std::vector<Rgb> palette;
    PictureView view;
    if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono ||
        source.format() == QImage::Format_MonoLSB) {
        // Brings the one-bit formats to one byte per pixel, which is what a view of one channel
        // holds.
        picture = source.convertToFormat(QImage::Format_Indexed8);
        for (const QRgb c : picture.colorTable()) {
            palette.push_back(Rgb{static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                                  static_cast<uint8_t>(qBlue(c))});
        }
        view.channels = 1;
        // Points into the vector, so this comes after the last push_back, and the vector is
        // declared outside the branch to last until the save.
        view.palette = palette.data();
        view.colours = static_cast<int32_t>(palette.size());
    } else if (source.hasAlphaChannel()) {
        picture = source.convertToFormat(QImage::Format_RGBA8888);
        view.channels = 4;
    } else {
        picture = source.convertToFormat(QImage::Format_RGB888);
        view.channels = 3;
    }
    if (picture.isNull()) return false;
    view.width = picture.width();
    view.height = picture.height();
    // The view borrows the pixels of `picture`, which stays in scope until the save is done.
    view.pixels = picture.constBits();
    view.stride = picture.bytesPerLine();
    view.xDpi = dpi_of(picture.dotsPerMeterX());
    view.yDpi = dpi_of(picture.dotsPerMeterY());
    // 0 stands for no depth asked for. setOption lets only the listed depths in, so toInt has a
    // number to read.
    const int32_t depth = subType_.isEmpty() ? 0 : subType_.toInt();

    std::string why;
    ScratchFile single;
    ScratchFile* target = &single;
    // book_ outlives this call, so the next page is saved into the file that holds the earlier
    // ones. If it cannot be made it is reset, which leaves `target` null here and lets a later
    // call try again.
    if (dcx) {
        if (!book_) {
            book_ = std::make_unique<ScratchFile>();
            if (!book_->create(&why)) book_.reset();
        }
        target = book_.get();
    } else if (!single.create(&why)) {
        target = nullptr;
    }
    if (target == nullptr) {
        qCWarning(lcPcx, "%s", why.c_str());
        return false;
    }
    const Outcome outcome = save_page(*filter, target->name(), view, depth, dcx);
    // The module wrote by name, so the size has to be fetched before the copy loop relies on it.
    if (!outcome.ok() || !target->refresh_size()) {
        qCWarning(lcPcx, "%s", outcome.ok() ? "the saved page is lost" : outcome.message.c_str());
        if (dcx) book_.reset();  // what it holds is no longer what the device has
        return false;
    }
    // A book is written whole each time: its directory at the start grows.
    if (dcx && pagesWritten_ > 0 && (dev->isSequential() || !dev->seek(0))) {
        qCWarning(lcPcx, "a DCX file of several pages needs a device that can seek");
        return false;
    }
    std::vector<char> block(256 * 1024);
    for (uint64_t at = 0; at < target->size();) {
        const size_t n = target->read_at(at, block.data(), block.size());
        // A read of 0 bytes before the end would loop for ever, so it fails like a short write.
        if (n == 0 || dev->write(block.data(), static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            return false;
        }
        at += n;
    }
    // Counts pages that reached the device in full; from the second page of a book on, the device
    // is wound back to 0 first.
    ++pagesWritten_;
    return true;
}

QVariant PcxHandler::option(ImageOption option) const {
    switch (option) {
        case Size:
            if (!describe(current_)) return {};
            return QSize(info_.width, info_.height);
        case ImageFormat:
            if (!describe(current_)) return {};
            return info_.indexed() ? QImage::Format_Indexed8 : QImage::Format_RGB888;
        case Description: {
            if (!describe(current_)) return {};
            // Each entry is a "key: value" pair, with a blank line between pairs: "pages: 3",
            // "x-dpi: 300", "y-dpi: 300".
            QString text = QStringLiteral("pages: %1").arg(info_.pageCount);
            if (info_.xDpi > 0 && info_.yDpi > 0) {
                text +=
                    QStringLiteral("\n\nx-dpi: %1\n\ny-dpi: %2").arg(info_.xDpi).arg(info_.yDpi);
            }
            return text;
        }
        case SubType: return subType_;
        case SupportedSubTypes: return QVariant::fromValue(kSubTypes);
        default: return {};
    }
}

void PcxHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == SubType) {
        const QByteArray wanted = value.toByteArray();
        // A depth outside the list, such as "16", is ignored and the earlier choice stays; an
        // empty value clears the choice.
        if (wanted.isEmpty() || kSubTypes.contains(wanted)) subType_ = wanted;
    }
}

// Has to list the same options that option() answers.
bool PcxHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Description || option == SubType ||
           option == SupportedSubTypes;
}

int PcxHandler::imageCount() const {
    // This leaves the first page in info_; a later describe(current_) fetches the current page
    // again if that is another one.
    if (!describe(0)) return 0;
    return info_.pageCount;
}

bool PcxHandler::jumpToImage(int imageNumber) {
    // A file that cannot be described counts 0 images, so each jump in it fails. A refused jump
    // leaves current_ where it was.
    if (imageNumber < 0 || imageNumber >= imageCount()) return false;
    current_ = imageNumber;
    return true;
}

bool PcxHandler::jumpToNextImage() {
    // Fails on the last page: with 3 pages and current_ at 2, image 3 is out of range.
    return jumpToImage(current_ + 1);
}

int PcxHandler::currentImageNumber() const {
    return current_;
}

}  // namespace pcxflt::desktop
