// Renders an SVG into an ICO file holding one 32-bpp PNG image per size. Qt's ICO writer stores only one
// image, and Windows wants them all in one group.
//
// usage: korv_make_icons MARK.svg OUT.ico

#include <cstdio>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

namespace {

// Renders the SVG anew at each size, encodes the results as PNG in memory and assembles the ICO by
// hand: a header, one directory entry per image, then the image data in the same order. The
// directory loop pairs images[i] with sizes[i], so main must append the images in the order of
// this array. The output file is opened after the whole icon has been built.
constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256};

QByteArray png(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has to finish before the image is converted and saved, hence the block.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // Painting is done with premultiplied alpha; the image is converted to straight alpha, still
    // 32 bits per pixel, before encoding.
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return data;
}

void append16(QByteArray& out, quint16 value)
{
    // ICO fields are little-endian whatever the byte order of the host.
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void append32(QByteArray& out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

} // namespace

int main(int argc, char** argv)
{
    const QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: korv_make_icons MARK.svg OUT.ico\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "korv_make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    QList<QByteArray> images;
    for (const int size : sizes) {
        images.append(png(renderer, size));
    }

    QByteArray ico;
    append16(ico, 0); // reserved
    append16(ico, 1); // icon
    append16(ico, static_cast<quint16>(images.size()));
    // Image data starts after the 6-byte header and the 16-byte entries: with seven sizes the
    // first offset is 6 + 16 * 7 = 118. Each entry then moves it on by the length of its image.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        ico.append(static_cast<char>(size >= 256 ? 0 : size)); // 0 means 256
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0'); // no palette
        ico.append('\0');
        append16(ico, 1); // planes
        append16(ico, 32); // bits per pixel
        append32(ico, static_cast<quint32>(images[i].size()));
        append32(ico, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images) {
        ico.append(image);
    }

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    // QSaveFile replaces the target at commit, so a failed open or a short write leaves an
    // existing icon untouched.
    if (!out.open(QIODevice::WriteOnly) || out.write(ico) != ico.size() || !out.commit()) {
        std::fprintf(stderr, "korv_make_icons: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
