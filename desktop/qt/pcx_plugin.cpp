/*
 * Tells Qt which formats the plugin handles, by name or by the device's first bytes, and makes a
 * PcxHandler bound to the device and to a lower-case format name.
 */
#include "pcx_plugin.h"

#include "pcx_handler.h"

namespace pcxflt::desktop {

QImageIOPlugin::Capabilities PcxPlugin::capabilities(QIODevice* device,
                                                     const QByteArray& format) const {
    const QByteArray name = format.toLower();
    if (name == "pcx" || name == "dcx") return CanRead | CanWrite;
    // An unknown name gets nothing, even when the device holds PCX data.
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    Capabilities found;
    if (device->isReadable() && PcxHandler::canRead(device)) found |= CanRead;
    return found;
}

QImageIOHandler* PcxPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new PcxHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pcx") : format.toLower());
    return handler;
}

}  // namespace pcxflt::desktop
