#include "screens/settings_dialogs.h"

#include <memory>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "screens/settings_pages.h"
#include "theme.h"
#include "widgets/field_hint.h"
#include "widgets/focus_ring.h"
#include "widgets/korv_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"
#include "widgets/thin_scroll.h"

namespace {

constexpr int boxPadding = 24;

struct Action
{
    QString text;
    KorvButton::Look look = KorvButton::Look::text;
    bool danger = false;
    KorvButton::Colour ink = nullptr;
};

// A dialog's box content: the title, then `body`, then the actions at the end of a row.
struct Dialog
{
    Dialog(const QString& title, qreal titleSize)
        : content(new QWidget)
        , column(new QVBoxLayout(content))
    {
        column->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
        column->setSpacing(0);
        auto* heading = plainLabel(title, KorvText::display(titleSize, 600).font, &KorvColors::text, content);
        heading->setObjectName(QStringLiteral("dialogTitle"));
        column->addWidget(heading);
        column->addSpacing(12);
    }

    // Opens it and completes with the index of the action pressed, or -1.
    QCoro::Task<int> run(QWidget* page, const QList<Action>& actions)
    {
        column->addSpacing(20);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto answer = std::make_shared<int>(-1);
        QList<KorvButton*> buttons;
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Action& action = actions[i];
            auto* button = new KorvButton(
                {.text = action.text, .look = action.look, .danger = action.danger, .inset = 1, .ink = action.ink},
                content);
            button->setObjectName(QStringLiteral("dialogButton%1").arg(i));
            if (i > 0) {
                row->addSpacing(8);
            }
            row->addWidget(button);
            buttons.append(button);
        }
        column->addLayout(row);
        const QPointer<ModalOverlay> overlay = ModalOverlay::open(page, content);
        // Without a window nothing opened, and the content is gone.
        if (!overlay) {
            co_return -1;
        }
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const int index = static_cast<int>(i);
            QObject::connect(buttons[i], &QAbstractButton::clicked, content, [answer, index, overlay] {
                *answer = index;
                if (overlay) {
                    overlay->dismiss();
                }
            });
        }
        co_await ModalOverlay::closed(overlay);
        co_return *answer;
    }

    QWidget* content;
    QVBoxLayout* column;
};

QLabel* message(QWidget* parent, const QString& text, qreal size, qreal height)
{
    return plainLabel(text, KorvText::ui(size, {.height = height}).font, &KorvColors::text2, parent);
}

// The box around a dialog's field in the theme's input look, outlined in the accent while the field has focus.
class FieldFrame : public QWidget
{
public:
    FieldFrame(QWidget* field, QMargins margins, QWidget* parent)
        : QWidget(parent)
        , m_field(field)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(margins);
        field->setParent(this);
        layout->addWidget(field);
        field->installEventFilter(this);
        QPalette colours = field->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, KorvColors::text());
        colours.setColor(QPalette::PlaceholderText, KorvColors::muted());
        colours.setColor(QPalette::Highlight, KorvColors::accent());
        colours.setColor(QPalette::HighlightedText, KorvColors::onAccent());
        field->setPalette(colours);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            update();
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        const KorvThemeData::Input look = buildKorvTheme(KorvTheme::brightness()).input;
        const KorvThemeData::Outline& outline = m_field->hasFocus() ? look.focusedBorder : look.enabledBorder;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal half = outline.width / 2;
        painter.setPen(outline.width > 0 ? QPen(outline.color, outline.width) : QPen(Qt::NoPen));
        painter.setBrush(look.fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), outline.radius - half,
                                outline.radius - half);
    }

private:
    QWidget* m_field;
};

} // namespace

QCoro::Task<bool> askConfirm(QWidget* page, QString title, QString text)
{
    Dialog dialog(title, 17);
    dialog.column->addWidget(message(dialog.content, text, 13, 1.5));
    const QList<Action> actions{{QStringLiteral("Cancel")},
                                {QStringLiteral("Confirm"), KorvButton::Look::filled, true}};
    const int pressed = co_await dialog.run(page, actions);
    co_return pressed == 1;
}

QCoro::Task<bool> askRestartElevated(QWidget* page)
{
    Dialog dialog(QStringLiteral("Restart with administrator rights?"), 17);
    dialog.column->addWidget(message(dialog.content,
                                     QStringLiteral("VPN mode creates a network device, which needs administrator "
                                                    "rights. Korvandish can restart itself now — you will see a "
                                                    "Windows permission prompt."),
                                     13, 1.55));
    const QList<Action> actions{{QStringLiteral("Later")}, {QStringLiteral("Restart now"), KorvButton::Look::filled}};
    const int pressed = co_await dialog.run(page, actions);
    co_return pressed == 1;
}

QCoro::Task<std::optional<QString>> askApplicationName(QWidget* page)
{
    Dialog dialog(QStringLiteral("Add application"), 17);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("applicationField"));
    field->setFrame(false);
    field->setFont(KorvText::mono(13).font);
    field->setPlaceholderText(QStringLiteral("chrome.exe"));
    dialog.column->addWidget(new FieldFrame(field, {12, 8, 12, 8}, dialog.content));
    FieldHint::attach(field);
    // The field lives as long as the dialog's content; read it before the overlay deletes that.
    auto typed = std::make_shared<QString>();
    QObject::connect(field, &QLineEdit::textChanged, dialog.content, [typed](const QString& text) { *typed = text; });
    const QList<Action> actions{{QStringLiteral("Cancel")}, {QStringLiteral("Add"), KorvButton::Look::filled}};
    const int pressed = co_await dialog.run(page, actions);
    if (pressed != 1) {
        co_return std::nullopt;
    }
    co_return *typed;
}

QCoro::Task<std::optional<QString>> askRules(QWidget* page, QString title, QString hint)
{
    Dialog dialog(title, 16);
    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("rulesField"));
    field->setFrameShape(QFrame::NoFrame);
    themeScrollBars(field);
    field->setFont(KorvText::mono(12.5).font);
    field->setPlaceholderText(hint);
    field->setTabChangesFocus(true);
    // Two to four lines high; longer texts scroll inside.
    const int line = QFontMetrics(field->font()).lineSpacing();
    const int chrome = static_cast<int>(field->document()->documentMargin() * 2) + 4;
    field->setMinimumHeight(2 * line + chrome);
    field->setMaximumHeight(4 * line + chrome);
    field->viewport()->setAutoFillBackground(false);
    dialog.column->addWidget(new FieldFrame(field, {8, 6, 8, 6}, dialog.content));
    FieldHint::attach(field);
    dialog.column->addSpacing(10);
    dialog.column->addWidget(plainLabel(QStringLiteral("One per line, or separated by commas."),
                                        KorvText::ui(11.5).font, &KorvColors::muted, dialog.content));
    auto typed = std::make_shared<QString>();
    QObject::connect(field, &QPlainTextEdit::textChanged, dialog.content,
                     [typed, field] { *typed = field->toPlainText(); });
    const QList<Action> actions{{QStringLiteral("Cancel")}, {QStringLiteral("Add"), KorvButton::Look::filled}};
    const int pressed = co_await dialog.run(page, actions);
    if (pressed != 1) {
        co_return std::nullopt;
    }
    co_return *typed;
}

QCoro::Task<bool> showDownloadFailure(QWidget* page, QString text, QStringList attempts)
{
    Dialog dialog(QStringLiteral("Could not download the core"), 17);
    auto* scroll = new QScrollArea(dialog.content);
    scroll->setObjectName(QStringLiteral("failureScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBar(scroll->verticalScrollBar());
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(message(body, text, 12.5, 1.55));
    if (!attempts.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(
            plainLabel(QStringLiteral("TRIED"), KorvText::label({.size = 10}).font, &KorvColors::text, body));
        column->addSpacing(5);
        for (qsizetype i = 0; i < attempts.size(); ++i) {
            if (i > 0) {
                column->addSpacing(3);
            }
            auto* line = plainLabel(QStringLiteral("• ") + attempts[i], KorvText::mono(10.5, {.height = 1.4}).font,
                                    &KorvColors::muted, body);
            line->setObjectName(QStringLiteral("attemptLine"));
            column->addWidget(line);
        }
    }
    scroll->setWidget(body);
    dialog.column->addWidget(scroll, 1);
    const QList<Action> actions{
        {QStringLiteral("Install from a file"), KorvButton::Look::text, false, &KorvColors::accent},
        {QStringLiteral("Close"), KorvButton::Look::filled}};
    const int pressed = co_await dialog.run(page, actions);
    co_return pressed == 0;
}
