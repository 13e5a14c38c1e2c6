#include "widgets/soft_shadow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QRadialGradient>

namespace {

constexpr int profileStops = 32;
constexpr int profileSamples = 48;

qreal sigmaOf(qreal blurRadius)
{
    return std::max<qreal>(0, blurRadius) / 2;
}

// Coverage, 0 to 1, of a unit-weight disc of radius `radius` blurred by `sigma`, at `distance` from its centre:
// the Gaussian across each chord is an erf, integrated along the axis by Simpson's rule.
qreal blurredDiscCoverage(qreal radius, qreal sigma, qreal distance)
{
    const qreal from = std::max(-radius, distance - 4 * sigma);
    const qreal to = std::min(radius, distance + 4 * sigma);
    if (to <= from) {
        return 0;
    }
    const qreal step = (to - from) / profileSamples;
    const qreal norm = 1 / (sigma * std::sqrt(2 * M_PI));
    qreal sum = 0;
    for (int i = 0; i <= profileSamples; ++i) {
        const qreal x = from + i * step;
        const qreal chord = std::sqrt(std::max<qreal>(0, radius * radius - x * x));
        const qreal across = std::erf(chord / (sigma * M_SQRT2));
        const qreal along = norm * std::exp(-(x - distance) * (x - distance) / (2 * sigma * sigma));
        const int weight = (i == 0 || i == profileSamples) ? 1 : (i % 2 ? 4 : 2);
        sum += weight * along * across;
    }
    return std::clamp<qreal>(sum * step / 3, 0, 1);
}

using DiscProfile = std::array<float, profileStops + 1>;

// A blurred disc's coverage at each gradient stop. A pulse paints a new radius every frame and each profile costs
// 1,600 erf and exp, so profiles are kept by radius and blur rounded to 1/64 px, far below what a pixel shows.
const DiscProfile& discProfile(qreal radius, qreal sigma)
{
    constexpr qreal steps = 64;
    const auto radiusSteps = static_cast<quint32>(std::max<qint64>(1, qRound64(radius * steps)));
    const auto sigmaSteps = static_cast<quint32>(std::max<qint64>(1, qRound64(sigma * steps)));
    const quint64 key = (quint64(radiusSteps) << 32) | sigmaSteps;
    thread_local QHash<quint64, DiscProfile> profiles;
    if (const auto found = profiles.constFind(key); found != profiles.cend()) {
        return *found;
    }
    if (profiles.size() >= 1024) {
        profiles.clear();
    }
    const qreal keptRadius = radiusSteps / steps;
    const qreal keptSigma = sigmaSteps / steps;
    const qreal outer = keptRadius + 3 * keptSigma;
    DiscProfile profile;
    for (int i = 0; i <= profileStops; ++i) {
        const qreal at = static_cast<qreal>(i) / profileStops;
        profile[i] = static_cast<float>(blurredDiscCoverage(keptRadius, keptSigma, at * outer));
    }
    return *profiles.insert(key, profile);
}

std::vector<float> gaussianKernel(qreal sigma)
{
    const int half = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * half + 1);
    float total = 0;
    for (int i = -half; i <= half; ++i) {
        const float value = std::exp(-(i * i) / static_cast<float>(2 * sigma * sigma));
        kernel[i + half] = value;
        total += value;
    }
    for (float& value : kernel) {
        value /= total;
    }
    return kernel;
}

// One pass of a separable blur over a single-channel buffer, along rows (`stride` 1) or columns.
void blurPass(const std::vector<float>& in, std::vector<float>& out, int width, int height, bool alongRows,
              const std::vector<float>& kernel)
{
    const int half = static_cast<int>(kernel.size() / 2);
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i) {
            float sum = 0;
            const int first = std::max(0, i - half);
            const int last = std::min(length - 1, i + half);
            for (int j = first; j <= last; ++j) {
                const int index = alongRows ? line * width + j : j * width + line;
                sum += in[index] * kernel[j - i + half];
            }
            out[alongRows ? line * width + i : i * width + line] = sum;
        }
    }
}

QPixmap blurredRoundedRect(QSizeF size, qreal cornerRadius, qreal blurRadius, const QColor& colour, qreal dpr)
{
    const qreal reach = SoftShadow::reach(blurRadius);
    const QSize pixels = ((size + QSizeF(2 * reach, 2 * reach)) * dpr).toSize();
    QImage mask(pixels, QImage::Format_Alpha8);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(QPointF(reach, reach), size), cornerRadius, cornerRadius);
    }
    const int width = pixels.width();
    const int height = pixels.height();
    std::vector<float> a(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            a[static_cast<size_t>(y) * width + x] = line[x] / 255.0f;
        }
    }
    const qreal sigma = sigmaOf(blurRadius) * dpr;
    if (sigma > 0) {
        const std::vector<float> kernel = gaussianKernel(sigma);
        std::vector<float> b(a.size());
        blurPass(a, b, width, height, true, kernel);
        blurPass(b, a, width, height, false, kernel);
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float coverage = std::clamp(a[static_cast<size_t>(y) * width + x], 0.0f, 1.0f);
            const float alpha = coverage * colour.alphaF();
            line[x] = qRgba(qRound(colour.red() * alpha), qRound(colour.green() * alpha), qRound(colour.blue() * alpha),
                            qRound(255 * alpha));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace

qreal SoftShadow::reach(qreal blurRadius)
{
    return 3 * sigmaOf(blurRadius);
}

void SoftShadow::paintCircle(QPainter& painter, QPointF centre, qreal radius, qreal blurRadius, const QColor& colour,
                             qreal coveredRadius)
{
    if (radius <= 0 || colour.alpha() == 0) {
        return;
    }
    const qreal sigma = sigmaOf(blurRadius);
    painter.save();
    painter.setPen(Qt::NoPen);
    if (sigma <= 0) {
        painter.setBrush(colour);
        painter.drawEllipse(centre, radius, radius);
        painter.restore();
        return;
    }
    const qreal outer = radius + SoftShadow::reach(blurRadius);
    const DiscProfile& profile = discProfile(radius, sigma);
    QGradientStops stops(profileStops + 1);
    for (int i = 0; i <= profileStops; ++i) {
        QColor stop = colour;
        stop.setAlphaF(colour.alphaF() * profile[i]);
        stops[i] = {static_cast<qreal>(i) / profileStops, stop};
    }
    QRadialGradient gradient(centre, outer);
    gradient.setStops(stops);
    painter.setBrush(gradient);
    // The profile has faded to nothing at the disc's edge: an aliased edge looks the same and fills the disc as
    // one span a row rather than many anti-aliased edge spans.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (coveredRadius > 0) {
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(centre, outer, outer);
        ring.addEllipse(centre, coveredRadius, coveredRadius);
        painter.drawPath(ring);
    } else {
        painter.drawEllipse(centre, outer, outer);
    }
    painter.restore();
}

void SoftShadow::paintRoundedRect(QPainter& painter, const QRectF& rect, qreal cornerRadius, qreal blurRadius,
                                  const QColor& colour)
{
    if (rect.isEmpty() || colour.alpha() == 0) {
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("korv-soft-shadow:%1x%2:%3:%4:%5:%6")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(cornerRadius)
                            .arg(blurRadius)
                            .arg(colour.rgba(), 8, 16)
                            .arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = blurredRoundedRect(rect.size(), cornerRadius, blurRadius, colour, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    const qreal reach = SoftShadow::reach(blurRadius);
    painter.drawPixmap(rect.topLeft() - QPointF(reach, reach), pixmap);
}
