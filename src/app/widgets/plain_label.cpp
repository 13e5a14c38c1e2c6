#include "widgets/plain_label.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>

namespace {

// A colour set on a widget's own palette is kept when the palette above it changes: this sets it again.
class TextColour : public QObject
{
public:
    TextColour(QLabel* label, QColor (*colour)())
        : QObject(label)
        , m_colour(colour)
    {
        setObjectName(QStringLiteral("textColour"));
        label->installEventFilter(this);
        apply(label);
    }
    void setColour(QLabel* label, QColor (*colour)())
    {
        m_colour = colour;
        apply(label);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            apply(static_cast<QLabel*>(watched));
        }
        return false;
    }

private:
    void apply(QLabel* label) const
    {
        const QColor wanted = m_colour();
        if (label->palette().color(QPalette::WindowText) != wanted
            || !(label->palette().resolveMask() & (1ULL << QPalette::WindowText))) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, wanted);
            label->setPalette(palette);
        }
    }

    QColor (*m_colour)();
};

} // namespace

void followTextColour(QLabel* label, QColor (*colour)())
{
    if (auto* kept = dynamic_cast<TextColour*>(
            label->findChild<QObject*>(QStringLiteral("textColour"), Qt::FindDirectChildrenOnly))) {
        kept->setColour(label, colour);
        return;
    }
    new TextColour(label, colour);
}

QLabel* plainLabel(const QString& text, const QFont& font, QColor (*colour)(), QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Auto-detection would read "<img src=…>" in a server name as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setFont(font);
    followTextColour(label, colour);
    return label;
}

QString plainToolTip(const QString& text)
{
    constexpr qsizetype longest = 600;
    QString shown = text.size() > longest ? text.left(longest) + QChar(0x2026) : text;
    for (QChar& c : shown) {
        // Controls other than line breaks and tabs would show as boxes.
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t')) {
            c = QLatin1Char(' ');
        }
    }
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}
