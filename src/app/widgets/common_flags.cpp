#include <memory>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include "services/assets.h"
#include "theme.h"
#include "widgets/common.h"

namespace {

enum class FlagShape { roundedRect, circle };

QString normalisedCode(const QString& code)
{
    return code.trimmed().toUpper();
}

// One renderer per code for the life of the process; none for a code without a usable file.
QSvgRenderer* rendererFor(const QString& code)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const auto found = renderers.constFind(code);
    if (found != renderers.constEnd()) {
        return found->get();
    }
    std::shared_ptr<QSvgRenderer> renderer;
    const QString file = Assets::flagFile(code);
    if (!file.isEmpty()) {
        renderer = std::make_shared<QSvgRenderer>(file);
        if (!renderer->isValid()) {
            renderer.reset();
        }
    }
    renderers.insert(code, renderer);
    return renderer.get();
}

// The flag drawn stretched into `image` (in the target's coordinates), cut to `target`'s shape. The pixmap's
// own edge clips what a flag draws outside its view box, which QtSvg does not clip.
std::optional<QPixmap> flagPixmap(const QString& code, const QRectF& target, const QRectF& image, FlagShape shape,
                                  qreal radius, qreal dpr)
{
    const QString key = QStringLiteral("korv-flag:%1:%2x%3:%4x%5:%6:%7:%8")
                            .arg(code)
                            .arg(target.width())
                            .arg(target.height())
                            .arg(image.width())
                            .arg(image.height())
                            .arg(shape == FlagShape::circle ? 1 : 0)
                            .arg(radius)
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    QSvgRenderer* renderer = rendererFor(code);
    if (!renderer) {
        return std::nullopt;
    }
    pixmap = QPixmap((target.size() * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-target.topLeft());
        renderer->render(&painter, image);
    }
    // An anti-aliased mask over the whole pixmap (Qt's clip paths are not anti-aliased): DestinationIn keeps the
    // flag only where the mask is.
    QImage mask(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(dpr);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shapePath;
        const QRectF local(QPointF(), target.size());
        if (shape == FlagShape::circle) {
            shapePath.addEllipse(local);
        } else {
            shapePath.addRoundedRect(local, radius, radius);
        }
        painter.fillPath(shapePath, Qt::black);
    }
    {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPointF(), mask);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

bool CountryFlagBox::hasFlag(const QString& code)
{
    const QString normal = normalisedCode(code);
    return normal.size() == 2 && Assets::hasFlag(normal);
}

QString CountryFlagBox::fallbackLetters(const QString& code, const QString& name)
{
    QString letters;
    for (const QChar c : code.isEmpty() ? name : code) {
        if (letters.size() == 2) {
            break;
        }
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            letters.append(c.toUpper());
        }
    }
    return letters.isEmpty() ? QStringLiteral("?") : letters;
}

CountryFlagBox::CountryFlagBox(Options options, QWidget* parent)
    : QWidget(parent)
{
    setOptions(std::move(options));
}

void CountryFlagBox::setOptions(Options options)
{
    m_options = std::move(options);
    setFixedSize(static_cast<int>(std::ceil(m_options.width)), static_cast<int>(std::ceil(m_options.height)));
    update();
}

QString CountryFlagBox::text() const
{
    return hasFlag(m_options.code) ? QString() : fallbackLetters(m_options.code, m_options.name);
}

void CountryFlagBox::paint(QPainter& painter, const QRectF& box, const Options& options)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = options.radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::elev());
    painter.drawRoundedRect(box, radius, radius);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString code = normalisedCode(options.code);
    std::optional<QPixmap> flag;
    if (hasFlag(code)) {
        flag = flagPixmap(code, QRectF(QPointF(), box.size()), QRectF(QPointF(), box.size()), FlagShape::roundedRect,
                          radius, dpr);
    }
    if (flag) {
        painter.drawPixmap(box.topLeft(), *flag);
    } else {
        const QFont font = KorvText::mono(box.height() > 22 ? 11.5 : 10, {.weight = 600}).font;
        painter.setFont(font);
        painter.setPen(options.selected ? KorvColors::accent() : KorvColors::text2());
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, fallbackLetters(options.code, options.name));
    }
    painter.setPen(QPen(options.selected ? KorvColors::accent() : KorvColors::borderSoft(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

void CountryFlagBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, m_options.width, m_options.height), m_options);
}

FlagChip::FlagChip(const QString& code, const QString& name, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_code(code)
    , m_name(name)
    , m_size(size)
{
    const int edge = static_cast<int>(std::ceil(size));
    setFixedSize(edge, edge);
}

QString FlagChip::text() const
{
    return CountryFlagBox::hasFlag(m_code) ? QString() : CountryFlagBox::fallbackLetters(m_code, m_name);
}

void FlagChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, m_size, m_size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::elev());
    painter.drawEllipse(circle);
    const QString code = normalisedCode(m_code);
    std::optional<QPixmap> flag;
    if (CountryFlagBox::hasFlag(code)) {
        // The flag at 1.5 : 1, as wide as needed for its height to cover the circle.
        const QRectF image(circle.center().x() - 0.75 * m_size, 0, 1.5 * m_size, m_size);
        flag = flagPixmap(code, circle, image, FlagShape::circle, 0, painter.device()->devicePixelRatioF());
    }
    if (flag) {
        painter.drawPixmap(circle.topLeft(), *flag);
    } else {
        painter.setFont(KorvText::mono(0.32 * m_size, {.weight = 600}).font);
        painter.setPen(KorvColors::text2());
        painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, CountryFlagBox::fallbackLetters(m_code, m_name));
    }
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}
