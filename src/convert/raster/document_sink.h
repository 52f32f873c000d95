// Writers of files that hold many pages (PDF, TIFF) take them one after
// the other through the row interface: each page as a RowSink takes an
// image (begin, every row, finish), then end_document once.
#pragma once

#include "convert/raster/image.h"

namespace pcxflt::convert {

class DocumentSink : public RowSink {
  public:
    // After the last page: completes the file. A document of no pages is
    // refused.
    virtual void end_document() = 0;
};

}  // namespace pcxflt::convert
