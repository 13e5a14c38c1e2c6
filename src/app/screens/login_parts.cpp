#include "screens/login_parts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "base/colour_mix.h"
#include "screens/source_texts.h"
#include "theme.h"
#include "widgets/activation_keys.h"
#include "widgets/common.h"
#include "widgets/elided_label.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"

namespace {

constexpr int captionHeight = 26;
constexpr int deviceRowHeight = 36;
constexpr int dividerGap = 10;
constexpr qreal buttonPad = 10;

QFont rowFont()
{
    return KorvText::ui(12.5).font;
}

QFont buttonFont()
{
    return KorvText::ui(12, {.weight = 600}).font;
}

} // namespace

QValidator::State NoSpaceValidator::validate(QString& input, int& position) const
{
    QString kept;
    kept.reserve(input.size());
    int at = position;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input.at(i).isSpace()) {
            if (i < position) {
                --at;
            }
            continue;
        }
        kept.append(input.at(i));
    }
    input = kept;
    position = std::clamp(at, 0, int(kept.size()));
    return Acceptable;
}

TrailedField::TrailedField(const QString& text, QWidget* trailing, QWidget* parent)
    : PromptField(text, parent)
    , m_trailing(trailing)
{
    m_trailing->setParent(this);
    place();
}

void TrailedField::place()
{
    const QSize size = m_trailing->sizeHint();
    m_trailing->setGeometry(width() - size.width() - 6, (height() - size.height()) / 2, size.width(), size.height());
    QMargins margins = textMargins();
    margins.setRight(size.width() + 10);
    setTextMargins(margins);
}

void TrailedField::resizeEvent(QResizeEvent* event)
{
    PromptField::resizeEvent(event);
    place();
}

void TrailedField::changeEvent(QEvent* event)
{
    PromptField::changeEvent(event);
    // The field's look sets its margins again on a palette change.
    if (event->type() == QEvent::PaletteChange) {
        place();
    }
}

SwitchRow::SwitchRow(const QString& text, bool value, QWidget* parent)
    : QAbstractButton(parent)
    , m_switch(new KorvSwitch(
          value, [this](bool) { emit flipRequested(); }, this))
{
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    setFont(KorvText::ui(13).font);
    m_switch->move(2, (32 - 23) / 2);
    // The row is the stop; its switch is only its picture and its click.
    m_switch->setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &SwitchRow::flipRequested);
}

bool SwitchRow::value() const
{
    return m_switch->value();
}

void SwitchRow::setValue(bool value)
{
    m_switch->setValue(value);
}

void SwitchRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const QRectF textBox(52, 0, metrics.horizontalAdvance(text()) + 2, height());
    if (FocusRing::shows(*this)) {
        FocusRing::paintWithin(painter, QRectF(0, 0, std::min<qreal>(width(), textBox.right() + 7.5), height()), 10);
    }
    painter.setFont(font());
    painter.setPen(KorvColors::text2());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text());
}

WordDivider::WordDivider(const QString& word, QWidget* parent)
    : QWidget(parent)
    , m_word(word)
{
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WordDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont font = KorvText::ui(12).font;
    const qreal word = QFontMetricsF(font).horizontalAdvance(m_word) + 24;
    const qreal mid = height() / 2.0;
    const qreal left = (width() - word) / 2;
    painter.setPen(QPen(KorvColors::border(), 1));
    painter.drawLine(QPointF(0, mid), QPointF(left, mid));
    painter.drawLine(QPointF(left + word, mid), QPointF(width(), mid));
    painter.setFont(font);
    painter.setPen(KorvColors::muted());
    painter.drawText(QRectF(left, 0, word, height()), Qt::AlignCenter, m_word);
}

DeviceSlots::DeviceSlots(std::function<void(const ClientDevice&)> onRelease, QWidget* parent)
    : QWidget(parent)
    , m_onRelease(std::move(onRelease))
{
    setObjectName(QStringLiteral("deviceSlots"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DeviceSlots::setDevices(const QList<ClientDevice>& devices)
{
    m_devices = devices;
    m_lines.clear();
    for (const ClientDevice& device : devices) {
        m_lines.append(ElidedLine(SourceTexts::deviceRow(device)));
    }
    m_current = std::clamp(m_current, 0, std::max(0, int(devices.size()) - 1));
    m_hovered = -1;
    m_pressed = -1;
    setVisible(!devices.isEmpty());
    updateGeometry();
    update();
}

void DeviceSlots::setReleasing(const QSet<QString>& ids)
{
    if (ids != m_releasing) {
        m_releasing = ids;
        update();
    }
}

int DeviceSlots::heightForWidth(int) const
{
    return m_devices.isEmpty() ? 0 : dividerGap + captionHeight + int(m_devices.size()) * deviceRowHeight;
}

QSize DeviceSlots::sizeHint() const
{
    return {300, heightForWidth(300)};
}

QRectF DeviceSlots::rowRect(int row) const
{
    return QRectF(0, dividerGap + captionHeight + row * deviceRowHeight, width(), deviceRowHeight);
}

QString DeviceSlots::buttonText(int row) const
{
    return m_releasing.contains(m_devices.value(row, ClientDevice({})).id()) ? QStringLiteral("Signing out\u2026")
                                                                             : QStringLiteral("Sign out");
}

bool DeviceSlots::buttonEnabled(int row) const
{
    return row >= 0 && row < m_devices.size() && !m_releasing.contains(m_devices[row].id());
}

QRect DeviceSlots::buttonRect(int row) const
{
    const QRectF line = rowRect(row);
    const qreal wide = QFontMetricsF(buttonFont()).horizontalAdvance(buttonText(row)) + 2 * buttonPad;
    return QRectF(line.right() - wide, line.top() + 4, wide, line.height() - 8).toAlignedRect();
}

QString DeviceSlots::rowText(int row) const
{
    if (row < 0 || row >= m_lines.size()) {
        return {};
    }
    const qreal room = buttonRect(row).left() - 10;
    return m_lines[row].fitted(rowFont(), std::max<qreal>(0, room));
}

int DeviceSlots::rowAt(QPoint at) const
{
    for (int row = 0; row < m_devices.size(); ++row) {
        if (buttonRect(row).contains(at)) {
            return row;
        }
    }
    return -1;
}

void DeviceSlots::press(int row)
{
    if (buttonEnabled(row) && m_onRelease) {
        // A copy: the callback may replace the list.
        const ClientDevice device = m_devices[row];
        m_onRelease(device);
    }
}

void DeviceSlots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(KorvColors::danger(), 0.3), 1));
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    const KorvTextStyle caption = KorvText::label({.size = 11});
    painter.setFont(caption.font);
    painter.setPen(KorvColors::muted());
    painter.drawText(QRectF(0, dividerGap, width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("SIGNED IN ON"));
    const QFont text = rowFont();
    const QFont button = buttonFont();
    for (int row = 0; row < m_devices.size(); ++row) {
        const QRectF line = rowRect(row);
        painter.setFont(text);
        painter.setPen(KorvColors::text());
        painter.drawText(QRectF(line.left(), line.top(), line.width(), line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         rowText(row));
        const QRectF box = buttonRect(row);
        const bool enabled = buttonEnabled(row);
        if (enabled && (row == m_hovered || row == m_pressed)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(KorvColors::tint(row == m_pressed ? 0.1 : 0.05));
            painter.drawRoundedRect(box, 8, 8);
        }
        if (FocusRing::shows(*this) && row == m_current) {
            FocusRing::paintWithin(painter, box, 8);
        }
        painter.setFont(button);
        painter.setPen(enabled ? KorvColors::accent() : KorvColors::muted());
        painter.drawText(box, Qt::AlignCenter, buttonText(row));
    }
}

void DeviceSlots::mouseMoveEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    if (row != m_hovered) {
        m_hovered = row;
        setCursor(buttonEnabled(row) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void DeviceSlots::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = rowAt(event->position().toPoint());
        if (m_pressed >= 0) {
            m_current = m_pressed;
        }
        update();
    }
}

void DeviceSlots::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int pressed = std::exchange(m_pressed, -1);
    update();
    if (pressed >= 0 && rowAt(event->position().toPoint()) == pressed) {
        press(pressed);
    }
}

void DeviceSlots::keyPressEvent(QKeyEvent* event)
{
    if (m_devices.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        m_current = std::clamp(m_current + step, 0, int(m_devices.size()) - 1);
        update();
        return;
    }
    if (isPress(event)) {
        press(m_current);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceSlots::leaveEvent(QEvent* event)
{
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

ErrorBox::ErrorBox(QWidget* below, QWidget* parent)
    : ErrorBox(Look{}, below, parent)
{ }

ErrorBox::ErrorBox(Look look, QWidget* below, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
    , m_label(new ElidedLabel({}, KorvText::ui(12.5, {.height = 1.4}).font,
                              look.dangerText ? KorvColors::danger() : KorvColors::text(), 24, 1.4, this))
{
    setObjectName(QStringLiteral("errorBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(look.glyph ? 40 : 14, 12, 14, 12);
    column->setSpacing(0);
    column->addWidget(m_label);
    if (below) {
        below->setParent(this);
        column->addWidget(below);
    }
}

void ErrorBox::setText(const QString& text)
{
    m_label->setText(SourceTexts::boxText(text));
}

QString ErrorBox::text() const
{
    return m_label->text();
}

void ErrorBox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_label->setColour(m_look.dangerText ? KorvColors::danger() : KorvColors::text());
    }
}

void ErrorBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor danger = KorvColors::danger();
    painter.setPen(QPen(withAlpha(danger, m_look.border), 1));
    painter.setBrush(withAlpha(danger, m_look.fill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    if (m_look.glyph) {
        KorvIcons::paint(painter, QPointF(22, 12 + 10), KorvIcons::errorOutline, 18, danger);
    }
}
