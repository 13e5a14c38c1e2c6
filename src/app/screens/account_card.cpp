#include "screens/account_card.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "screens/quota_texts.h"
#include "screens/settings_pages.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/flag_text.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/row_list.h"

namespace {

constexpr int padding = 16;
constexpr int avatar = 48;
constexpr int avatarGap = 13;
constexpr int copyPx = 12;
constexpr int deviceIndent = 21;
// Room around the device rows for the ring of a "Sign out" at the list's edge.
constexpr int ringRoom = 5;

QFont nameFont()
{
    return KorvText::ui(15, {.weight = 600}).font;
}
QFont usernameFont()
{
    return KorvText::mono(11.5).font;
}
QFont daysFont()
{
    return KorvText::mono(11).font;
}
QFont usageFont()
{
    return KorvText::ui(11.5).font;
}
QFont ownerFont()
{
    return KorvText::ui(11).font;
}
QFont deviceUsageFont()
{
    return KorvText::ui(11.5, {.weight = 500}).font;
}
QFont deviceFont()
{
    return KorvText::ui(10.5).font;
}
QFont linkFont()
{
    return KorvText::ui(10.5, {.weight = 600}).font;
}
QFont initialsFont()
{
    return KorvText::display(16, 600).font;
}

qreal lineOf(const QFont& font)
{
    return QFontMetricsF(font).height();
}

int deviceRowHeight()
{
    // The link's 2 px above and below, and 2 px to the next line.
    return static_cast<int>(std::ceil(lineOf(deviceFont()))) + 4 + 2;
}

QRectF linkRect(const QRectF& row)
{
    const qreal width = QFontMetricsF(linkFont()).horizontalAdvance(QStringLiteral("Sign out")) + 12;
    return {row.right() - width, row.top(), width, row.height() - 2};
}

QColor alpha(QColor colour, qreal a)
{
    colour.setAlphaF(a);
    return colour;
}

bool sameDevices(const QList<ClientDevice>& a, const QList<ClientDevice>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ClientDevice& x, const ClientDevice& y) {
        return x.id() == y.id() && x.name() == y.name() && x.platform() == y.platform();
    });
}

} // namespace

struct AccountCard::Geometry
{
    int identityHeight = 0;
    int pillTop = 0;
    int quotaTop = 0;
    int usageTop = 0;
    int deviceUsageTop = 0;
    int devicesTop = 0;
    int height = 0;
};

AccountCard::AccountCard(std::function<void(const QString&)> onCopyUsername,
                         std::function<void(const ClientDevice&)> onRelease, QWidget* parent)
    : QWidget(parent)
    , m_onRelease(std::move(onRelease))
{
    setObjectName(QStringLiteral("accountCard"));
    m_copy = glyphButton(
        SettingsGlyph::copy, copyPx, &KorvColors::muted, QStringLiteral("Copy username"),
        [this, onCopyUsername = std::move(onCopyUsername)] {
            if (m_profile && onCopyUsername) {
                onCopyUsername(m_profile->username());
            }
        },
        this);
    m_copy->setObjectName(QStringLiteral("copyUsernameButton"));
    m_pill = new StatusPill(QString(), KorvColors::accent(), false, SettingsGlyph::verifiedUser, this);
    m_quota = new QuotaBar(0, 4, this);
    m_devices = new KorvRowList(
        {.rowHeight = deviceRowHeight(),
         .paintRow =
             [this](QPainter& painter, int index, const QRectF& rect, const QPainterPath&) {
                 const QRectF link = linkRect(rect);
                 const QFont font = deviceFont();
                 const QFontMetricsF metrics(font);
                 const qreal baseline = rect.top() + 2 + metrics.ascent();
                 painter.setFont(font);
                 painter.setPen(KorvColors::muted());
                 painter.drawText(QPointF(rect.left(), baseline),
                                  m_deviceLines[index].fitted(font, std::max<qreal>(0, link.left() - 6 - rect.left())));
                 painter.setFont(linkFont());
                 painter.setPen(KorvColors::accent());
                 painter.drawText(QPointF(link.left() + 6, baseline), QStringLiteral("Sign out"));
             },
         .buttons = [](int, const QRectF& rect) -> QList<QRectF> { return {linkRect(rect)}; },
         .onButton =
             [this](int index, int) {
                 if (m_profile && index < m_profile->devices().size() && m_onRelease) {
                     const ClientDevice device = m_profile->devices()[index];
                     m_onRelease(device);
                 }
             },
         .toolTip =
             [this](int index, int button) {
                 if (button == 0) {
                     return QStringLiteral("Sign out");
                 }
                 return index < m_deviceLines.size() ? plainToolTip(m_deviceLines[index].source()) : QString();
             },
         .ringRoom = ringRoom},
        this);
    m_devices->setObjectName(QStringLiteral("deviceList"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AccountCard::~AccountCard() = default;

QString AccountCard::deviceLine(const ClientDevice& device)
{
    QString line = device.name().isEmpty() ? QStringLiteral("Unknown device") : device.name();
    if (!device.platform().isEmpty()) {
        line += QStringLiteral(" · ") + device.platform();
    }
    return line;
}

QString AccountCard::deviceUsage(const Profile& profile)
{
    const int limit = profile.ipLimit();
    if (!profile.devicesInUse()) {
        return QStringLiteral("Up to %1 device%2 at a time").arg(limit).arg(limit == 1 ? "" : "s");
    }
    return QStringLiteral("Devices %1 of %2").arg(*profile.devicesInUse()).arg(limit);
}

QString AccountCard::trafficUsage(const Profile& profile)
{
    if (profile.unlimited()) {
        return QStringLiteral("Unlimited data");
    }
    return QStringLiteral("%1 of %2 GB used")
        .arg(QString::number(profile.trafficUsedGb(), 'f', 2), QString::number(profile.trafficLimitGb(), 'f', 0));
}

bool AccountCard::deviceUsageWarns() const
{
    return m_profile && m_profile->atDeviceLimit();
}

void AccountCard::applyPill(const Profile& profile)
{
    m_pill->setLook(profile.status(), profile.canConnect() ? KorvColors::accent() : KorvColors::warn(), false,
                    SettingsGlyph::verifiedUser);
}

void AccountCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The pill keeps the colour it was given: a brightness switch gives it the other one.
    if (event->type() == QEvent::PaletteChange && m_profile) {
        applyPill(*m_profile);
    }
}

void AccountCard::setProfile(const Profile& profile)
{
    // The pill's colour follows the theme, so it is set even when the account is the same.
    applyPill(profile);
    if (m_profile && m_profile->toJson() == profile.toJson()) {
        return;
    }
    const QString name = profile.name().isEmpty() ? profile.username() : profile.name();
    m_initials = initialsOf(name);
    m_name.setText(name);
    m_username.setText(profile.username());
    m_days.setText(profile.daysLeft() ? QStringLiteral("%1 days left").arg(*profile.daysLeft()) : QString());
    m_usage.setText(trafficUsage(profile));
    m_owner.setText(profile.owner() ? QStringLiteral("via ") + *profile.owner() : QString());
    m_deviceUsage.setText(profile.ipLimit() > 0 ? deviceUsage(profile) : QString());
    m_quota->setPercent(quotaPercent(profile));
    const bool devicesChanged = !m_profile || !sameDevices(m_profile->devices(), profile.devices())
        || m_profile->ipLimit() != profile.ipLimit();
    m_profile = profile;
    if (devicesChanged) {
        m_deviceLines.clear();
        if (profile.ipLimit() > 0) {
            for (const ClientDevice& device : profile.devices()) {
                m_deviceLines.append(ElidedLine(deviceLine(device)));
            }
        }
        m_devices->setCount(static_cast<int>(m_deviceLines.size()));
        updateGeometry();
    }
    place();
    update();
}

AccountCard::Geometry AccountCard::geometryFor(int) const
{
    Geometry g;
    const int nameLine = static_cast<int>(std::ceil(lineOf(nameFont())));
    const int userLine = static_cast<int>(std::ceil(std::max<qreal>(lineOf(usernameFont()), copyPx)));
    const int pillHeight = m_pill->sizeHint().height();
    g.pillTop = padding + nameLine + 3 + userLine + 6;
    g.identityHeight = std::max(avatar, nameLine + 3 + userLine + 6 + pillHeight);
    g.quotaTop = padding + g.identityHeight + 14;
    g.usageTop = g.quotaTop + 4 + 7;
    int bottom = g.usageTop + static_cast<int>(std::ceil(lineOf(usageFont())));
    if (m_profile && m_profile->ipLimit() > 0) {
        g.deviceUsageTop = bottom + 9;
        bottom = g.deviceUsageTop + static_cast<int>(std::ceil(std::max<qreal>(lineOf(deviceUsageFont()), 14)));
        if (!m_deviceLines.isEmpty()) {
            g.devicesTop = bottom + 5;
            bottom = g.devicesTop + static_cast<int>(m_deviceLines.size()) * deviceRowHeight() - 2;
        }
    }
    g.height = bottom + padding;
    return g;
}

int AccountCard::heightForWidth(int width) const
{
    return geometryFor(width).height;
}

QSize AccountCard::sizeHint() const
{
    return {360, heightForWidth(360)};
}

void AccountCard::resizeEvent(QResizeEvent* event)
{
    place();
    QWidget::resizeEvent(event);
}

void AccountCard::place()
{
    const Geometry g = geometryFor(width());
    const int left = padding + avatar + avatarGap;
    const QSize pill = m_pill->sizeHint();
    m_pill->setGeometry(left, g.pillTop, pill.width(), pill.height());
    const QFont userFont = usernameFont();
    const int right = width() - padding;
    const qreal userWidth = std::min<qreal>(QFontMetricsF(userFont).horizontalAdvance(m_username.source()),
                                            std::max(0, right - left - 6 - copyPx));
    const QSize copy = m_copy->sizeHint();
    const int userTop = padding + static_cast<int>(std::ceil(lineOf(nameFont()))) + 3;
    const int userLine = static_cast<int>(std::ceil(std::max<qreal>(lineOf(userFont), copyPx)));
    const int copyCentreX = left + static_cast<int>(std::ceil(userWidth)) + 6 + copyPx / 2;
    m_copy->setGeometry(copyCentreX - copy.width() / 2, userTop + userLine / 2 - copy.height() / 2, copy.width(),
                        copy.height());
    m_quota->setGeometry(padding, g.quotaTop, std::max(0, width() - 2 * padding), 4);
    m_devices->setVisible(g.devicesTop > 0);
    if (g.devicesTop > 0) {
        // The list reaches past its rows by the room its links' focus ring takes.
        m_devices->setGeometry(padding + deviceIndent - ringRoom, g.devicesTop - ringRoom,
                               std::max(0, width() - 2 * padding - deviceIndent) + 2 * ringRoom, m_devices->height());
    }
}

void AccountCard::paintEvent(QPaintEvent*)
{
    if (!m_profile) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient wash(box.topLeft(), box.bottomRight());
    wash.setColorAt(0, alpha(KorvColors::accent(), 0.12));
    wash.setColorAt(1, alpha(KorvColors::upload(), 0.1));
    painter.setPen(QPen(alpha(KorvColors::accent(), 0.2), 1));
    painter.setBrush(wash);
    painter.drawRoundedRect(box, 21.5, 21.5);

    const Geometry g = geometryFor(width());
    const QRectF circle(padding, padding + (g.identityHeight - avatar) / 2.0, avatar, avatar);
    painter.setPen(Qt::NoPen);
    painter.setBrush(alpha(KorvColors::accent(), 0.2));
    painter.drawEllipse(circle);
    painter.setFont(initialsFont());
    painter.setPen(KorvColors::accent());
    drawTextWithFlags(painter, circle, Qt::AlignCenter, m_initials);

    const qreal left = padding + avatar + avatarGap;
    const qreal right = width() - padding;
    const qreal span = std::max<qreal>(0, right - left);
    const QFont name = nameFont();
    painter.setFont(name);
    painter.setPen(KorvColors::text());
    drawTextWithFlags(painter, QPointF(left, padding + QFontMetricsF(name).ascent()), m_name.fitted(name, span));

    const QFont user = usernameFont();
    const QFontMetricsF userMetrics(user);
    const qreal userTop = padding + std::ceil(lineOf(name)) + 3;
    const qreal userLine = std::ceil(std::max<qreal>(userMetrics.height(), copyPx));
    painter.setFont(user);
    painter.setPen(KorvColors::text2());
    painter.drawText(QPointF(left, userTop + (userLine - userMetrics.height()) / 2 + userMetrics.ascent()),
                     m_username.fitted(user, std::max<qreal>(0, span - 6 - copyPx)));

    if (!m_days.source().isEmpty()) {
        const QFont days = daysFont();
        const QFontMetricsF metrics(days);
        const qreal x = m_pill->geometry().right() + 1 + 8;
        painter.setFont(days);
        painter.setPen(KorvColors::muted());
        painter.drawText(QPointF(x, m_pill->geometry().center().y() - metrics.height() / 2 + metrics.ascent()),
                         m_days.fitted(days, std::max<qreal>(0, right - x)));
    }

    const QFont usage = usageFont();
    const QFont owner = ownerFont();
    const qreal ownerWidth = m_owner.source().isEmpty()
        ? 0
        : std::min<qreal>(QFontMetricsF(owner).horizontalAdvance(m_owner.source()), (right - padding) / 2);
    painter.setFont(usage);
    painter.setPen(KorvColors::text2());
    painter.drawText(QPointF(padding, g.usageTop + QFontMetricsF(usage).ascent()),
                     m_usage.fitted(usage, std::max<qreal>(0, right - padding - ownerWidth - 8)));
    if (ownerWidth > 0) {
        const QString shown = m_owner.fitted(owner, ownerWidth);
        painter.setFont(owner);
        painter.setPen(KorvColors::muted());
        const qreal width = QFontMetricsF(owner).horizontalAdvance(shown);
        painter.drawText(QPointF(right - width, g.usageTop + QFontMetricsF(usage).ascent()), shown);
    }

    if (g.deviceUsageTop > 0) {
        const bool warns = deviceUsageWarns();
        const QFont font = deviceUsageFont();
        const QFontMetricsF metrics(font);
        const qreal line = std::max<qreal>(metrics.height(), 14);
        KorvIcons::paint(painter, QPointF(padding + 7, g.deviceUsageTop + line / 2), SettingsGlyph::devices, 14,
                         warns ? KorvColors::warn() : KorvColors::muted());
        painter.setFont(font);
        painter.setPen(warns ? KorvColors::warn() : KorvColors::text2());
        painter.drawText(QPointF(padding + 14 + 7, g.deviceUsageTop + (line - metrics.height()) / 2 + metrics.ascent()),
                         m_deviceUsage.fitted(font, std::max<qreal>(0, right - padding - 21)));
    }
}
