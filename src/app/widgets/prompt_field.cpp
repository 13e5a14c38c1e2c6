#include "widgets/prompt_field.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include "widgets/field_hint.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"

namespace {

constexpr int glyphSize = 17;
constexpr int clearSize = 28;

// The cross that empties the field: the Tab stop right after the field while it shows.
class ClearButton : public QAbstractButton
{
public:
    explicit ClearButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("clearButton"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Clear"));
        resize(clearSize, clearSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        KorvIcons::paint(painter, QRectF(rect()).center(), KorvIcons::close, 16,
                         underMouse() || hasFocus() ? KorvColors::text2() : KorvColors::muted());
        if (FocusRing::shows(*this)) {
            FocusRing::paintWithin(painter, QRectF(rect()), clearSize / 2.0);
        }
    }
};

} // namespace

PromptField::PromptField(const QString& text, QWidget* parent)
    : QLineEdit(text, parent)
{
    setFrame(false);
    applyLook();
}

void PromptField::applyLook()
{
    m_applying = true;
    m_look = buildKorvTheme(KorvTheme::brightness()).input;
    // The rounded box below is the field's only background; texts take the palette, not the window's.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, KorvColors::text());
    // The hint is painted here in its own style (ui 13.5), whatever font the field's text takes.
    colours.setColor(QPalette::PlaceholderText, Qt::transparent);
    colours.setColor(QPalette::Highlight, KorvColors::accent());
    colours.setColor(QPalette::HighlightedText, KorvColors::onAccent());
    setPalette(colours);
    applyMargins();
    m_applying = false;
    update();
}

void PromptField::applyMargins()
{
    const int across = qRound(m_look.paddingHorizontal);
    const int down = qRound(m_look.paddingVertical);
    const int left = m_glyph ? across + glyphSize + 8 : across;
    const int right = m_clear && !m_clear->isHidden() ? clearSize + 4 : across;
    setTextMargins(left, down, right, down);
}

void PromptField::setLeadingGlyph(char32_t glyph)
{
    m_glyph = glyph;
    applyMargins();
    update();
}

void PromptField::setClearable(bool clearable)
{
    if (clearable == (m_clear != nullptr)) {
        return;
    }
    if (!clearable) {
        delete m_clear;
        m_clear = nullptr;
        applyMargins();
        return;
    }
    m_clear = new ClearButton(this);
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        clear();
        setFocus(Qt::OtherFocusReason);
    });
    const auto follow = [this] {
        m_clear->setVisible(!text().isEmpty());
        applyMargins();
    };
    connect(this, &QLineEdit::textChanged, m_clear, follow);
    follow();
    placeClear();
}

void PromptField::placeClear()
{
    if (m_clear) {
        m_clear->move(width() - clearSize - 4, (height() - clearSize) / 2);
    }
}

void PromptField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeClear();
}

void PromptField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_applying) {
        applyLook();
    }
}

void PromptField::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const KorvThemeData::Outline& outline = hasFocus() ? m_look.focusedBorder : m_look.enabledBorder;
        const qreal half = outline.width / 2;
        painter.setPen(QPen(outline.color, outline.width));
        painter.setBrush(m_look.fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), outline.radius - half,
                                outline.radius - half);
        if (m_glyph) {
            KorvIcons::paint(painter, QPointF(m_look.paddingHorizontal + glyphSize / 2.0, height() / 2.0), m_glyph,
                             glyphSize, KorvColors::muted());
        }
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    FieldHint::paint(*this, painter);
}

void PromptField::keyPressEvent(QKeyEvent* event)
{
    // Escape empties a clearable field first; an empty one leaves Escape to what holds it.
    if (m_clear && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !text().isEmpty()) {
        clear();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PromptField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    update();
}

void PromptField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update();
}
