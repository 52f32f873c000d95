// The Qt image plugin for PCX and DCX: libqpcxflt.so in imageformats/.
#pragma once

#include <QImageIOPlugin>

namespace pcxflt::desktop {

class PcxPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "pcxflt.json")

  public:
    // "pcx" and "dcx" read and write; with no format named, files whose
    // first bytes are a PCX header or the DCX magic read.
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace pcxflt::desktop
