#include "widgets/field_hint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include "theme.h"

namespace {

// Lets the field paint itself first, then paints the hint over it while the field is empty.
class HintPainter : public QObject
{
public:
    HintPainter(QWidget* painted, QObject* parent, std::function<void(QPainter&)> paintHint)
        : QObject(parent)
        , m_painted(painted)
        , m_paintHint(std::move(paintHint))
    {
        painted->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_painted || event->type() != QEvent::Paint || m_painting) {
            return false;
        }
        m_painting = true;
        // Sent again, past this filter, so the widget paints itself first. A scroll area's viewport paints through
        // its scroll area's own filter on it, which a direct call of its event() would skip: its text never showed.
        QCoreApplication::sendEvent(m_painted, event);
        m_painting = false;
        QPainter painter(m_painted);
        m_paintHint(painter);
        return true;
    }

private:
    QWidget* m_painted;
    std::function<void(QPainter&)> m_paintHint;
    bool m_painting = false;
};

KorvTextStyle hintStyle()
{
    return buildKorvTheme(KorvTheme::brightness()).input.hint;
}

void hidePlaceholder(QWidget* widget)
{
    QPalette colours = widget->palette();
    colours.setColor(QPalette::PlaceholderText, Qt::transparent);
    widget->setPalette(colours);
}

} // namespace

namespace FieldHint {

void paint(QLineEdit& field, QPainter& painter)
{
    if (!field.text().isEmpty() || field.placeholderText().isEmpty()) {
        return;
    }
    const KorvTextStyle hint = hintStyle();
    // Where QLineEdit lays out its text: inside its frame and text margins, and its own 2 px either side.
    const int frame = field.hasFrame() ? 2 : 0;
    const QRect area =
        field.rect().adjusted(frame, frame, -frame, -frame).marginsRemoved(field.textMargins()).adjusted(2, 0, -2, 0);
    painter.setFont(hint.font);
    painter.setPen(hint.color.value_or(KorvColors::muted()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(hint.font).elidedText(field.placeholderText(), Qt::ElideRight, area.width()));
}

void attach(QLineEdit* field)
{
    hidePlaceholder(field);
    new HintPainter(field, field, [field](QPainter& painter) { paint(*field, painter); });
}

void attach(QPlainTextEdit* field)
{
    hidePlaceholder(field);
    QWidget* viewport = field->viewport();
    new HintPainter(viewport, field, [field, viewport](QPainter& painter) {
        if (!field->document()->isEmpty() || field->placeholderText().isEmpty()) {
            return;
        }
        const KorvTextStyle hint = hintStyle();
        const int margin = static_cast<int>(field->document()->documentMargin());
        painter.setFont(hint.font);
        painter.setPen(hint.color.value_or(KorvColors::muted()));
        painter.drawText(viewport->rect().adjusted(margin, margin, -margin, -margin),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, field->placeholderText());
    });
}

} // namespace FieldHint
