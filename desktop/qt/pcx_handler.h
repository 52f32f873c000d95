// Reading and writing PCX and DCX through QImageReader and QImageWriter.
// Pages of 1 to 8 bits read as QImage::Format_Indexed8 with their palette,
// 24-bit pages (and those of four 8-bit planes) as Format_RGB888. A DCX
// file's pages are its images: imageCount() and jumpToImage(). The size,
// the format and the text keys "pages", "x-dpi" and "y-dpi" come without
// decoding. Writing "pcx" writes one page; every image written to one
// "dcx" writer is a further page of the book, which the device holds
// whole after each write (it must be seekable from the second page on).
// The sub-type "1", "4", "8" or "24" picks the depth; without one, the
// depth follows the picture (1 bit for black and white, 8 for up to 256
// colours, else 24).
#pragma once

#include <QImageIOHandler>
#include <QSize>
#include <memory>
#include <string>

#include "pcx_pages.h"
#include "scratch_file.h"

namespace pcxflt::desktop {

class PcxHandler : public QImageIOHandler {
  public:
    PcxHandler();
    ~PcxHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    int imageCount() const override;
    bool jumpToImage(int imageNumber) override;
    bool jumpToNextImage() override;
    int currentImageNumber() const override;

    // Whether the device's next bytes start a PCX page or a DCX file.
    static bool canRead(QIODevice* device);

  private:
    [[nodiscard]] const FilterModule* module() const;
    // The name the module reads the device's data by.
    [[nodiscard]] bool source() const;
    [[nodiscard]] bool describe(int imageNumber) const;

    mutable std::unique_ptr<ScratchFile> copy_;  // the data of a device that is no file
    mutable std::string path_;
    mutable bool sourced_ = false;
    mutable PageInfo info_;
    mutable int described_ = -1;  // the image info_ describes
    int current_ = 0;
    QByteArray subType_;
    std::unique_ptr<ScratchFile> book_;  // a DCX written page by page
    int pagesWritten_ = 0;
};

}  // namespace pcxflt::desktop
