// What the image options mean for one conversion's threads and PNG writer.
#include "convert/jobs/settings.h"

#include <algorithm>
#include <thread>

namespace pcxflt::convert {

unsigned ConvertSettings::threads() const {
    return fileThreads != 0 ? fileThreads : std::max(1u, std::thread::hardware_concurrency());
}

PngSettings ConvertSettings::png() const {
    PngSettings png;
    png.level = pngLevel;
    png.threads = threads();
    return png;
}

}  // namespace pcxflt::convert
