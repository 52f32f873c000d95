// A stand-in for another PCX plugin (KDE's kimg_pcx.so): it claims "pcx"
// and reads every file as one red pixel, so a test can tell whose reader
// Qt picked.
#include <QImage>
#include <QImageIOPlugin>

class StandInHandler : public QImageIOHandler {
  public:
    bool canRead() const override { return true; }
    bool read(QImage* image) override {
        *image = QImage(1, 1, QImage::Format_RGB32);
        image->fill(Qt::red);
        return true;
    }
};

class StandInPcxPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE
                          "stand_in_pcx_plugin.json")

  public:
    Capabilities capabilities(QIODevice*, const QByteArray& format) const override {
        return format == "pcx" ? Capabilities(CanRead) : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new StandInHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "stand_in_pcx_plugin.moc"
