#include "widgets/plain_label.h"

#include <QLabel>
#include <QTextDocument>

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Auto-detection would read "<img src=…>" in a server name as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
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
