#include "widgets/text_prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "theme.h"
#include "widgets/plain_label.h"

namespace {

constexpr int boxMaxWidth = 400;
constexpr int boxPadding = 24;
constexpr int boxMargin = 16;

// "Cancel" as a text button, "Save" filled with the accent.
class PromptButton : public QAbstractButton
{
public:
    PromptButton(const QString& text, bool filled, QWidget* parent)
        : QAbstractButton(parent)
        , m_filled(filled)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFont(KorvText::ui(13.5, {.weight = 600}).font);
    }

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 36, 40}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(isDown() ? KorvColors::tint(0.85) : KorvColors::accent());
            painter.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        painter.setPen(m_filled ? KorvColors::onAccent() : KorvColors::muted());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_filled;
};

// The text field in the theme's input look: filled, rounded and padded, outlined in the accent while focused.
class PromptField : public QLineEdit
{
public:
    PromptField(const QString& text, QWidget* parent)
        : QLineEdit(text, parent)
        , m_look(buildKorvTheme(KorvTheme::brightness()).input)
    {
        setFrame(false);
        const int across = qRound(m_look.paddingHorizontal);
        const int down = qRound(m_look.paddingVertical);
        setTextMargins(across, down, across, down);
        // The rounded box below is the field's only background; texts take the palette, not the window's.
        QPalette colours = palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, KorvColors::text());
        colours.setColor(QPalette::PlaceholderText, m_look.hint.color.value_or(KorvColors::muted()));
        colours.setColor(QPalette::Highlight, KorvColors::accent());
        colours.setColor(QPalette::HighlightedText, KorvColors::onAccent());
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent* event) override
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
        }
        QLineEdit::paintEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        update();
    }

private:
    KorvThemeData::Input m_look;
};

// Covers the whole window with the scrim and holds the box; keys and clicks meant for the views beneath
// stop here while it is open.
class TextPrompt : public QWidget
{
    Q_OBJECT
public:
    TextPrompt(QWidget* window, const QString& initial, const QString& title, const TextPromptOptions& options)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("korvTextPrompt"));
        m_box = new QWidget(this);
        auto* column = new QVBoxLayout(m_box);
        column->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
        column->setSpacing(0);
        column->addWidget(plainLabel(title, KorvText::display(17, 600).font, KorvColors::text(), m_box));
        column->addSpacing(16);

        m_field = new PromptField(initial, m_box);
        m_field->setFont(KorvText::mono(13).font);
        m_field->setPlaceholderText(options.hint);
        if (options.numeric) {
            // ASCII digits only, as typed; the caller reads the number.
            m_field->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_field));
            m_field->setInputMethodHints(Qt::ImhDigitsOnly);
        }
        column->addWidget(m_field);
        if (options.helper) {
            column->addSpacing(10);
            column->addWidget(
                plainLabel(*options.helper, KorvText::ui(11.5, {.height = 1.5}).font, KorvColors::muted(), m_box));
        }
        column->addSpacing(20);
        auto* actions = new QHBoxLayout;
        actions->addStretch();
        auto* cancel = new PromptButton(QStringLiteral("Cancel"), false, m_box);
        auto* save = new PromptButton(QStringLiteral("Save"), true, m_box);
        actions->addWidget(cancel);
        actions->addSpacing(8);
        actions->addWidget(save);
        column->addLayout(actions);

        connect(cancel, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
        connect(save, &QAbstractButton::clicked, this, [this] { finish(m_field->text()); });
        connect(m_field, &QLineEdit::returnPressed, this, [this] { finish(m_field->text()); });

        window->installEventFilter(this);
        qApp->installEventFilter(this);
        setGeometry(window->rect());
        placeBox();
        show();
        raise();
        m_field->setFocus(Qt::OtherFocusReason);
    }

    ~TextPrompt() override { finish(std::nullopt); }

    QLineEdit* field() const { return m_field; }

    // Ends the dialog once; later calls do nothing.
    void finish(std::optional<QString> result)
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        qApp->removeEventFilter(this);
        hide();
        deleteLater();
        emit finished(result);
    }

signals:
    void finished(std::optional<QString> result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            placeBox();
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget == this || isAncestorOf(widget) || widget->window() != window()) {
            return false;
        }
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return true;
        case QEvent::FocusIn:
            m_field->setFocus(Qt::OtherFocusReason);
            return false;
        default:
            return false;
        }
    }

    bool focusNextPrevChild(bool next) override
    {
        // Tab stays inside the box.
        QWidget* from = focusWidget();
        QWidget* to = next ? from->nextInFocusChain() : from->previousInFocusChain();
        while (to && to != from && !(m_box->isAncestorOf(to) && to->focusPolicy() & Qt::TabFocus)) {
            to = next ? to->nextInFocusChain() : to->previousInFocusChain();
        }
        if (to) {
            to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        return true;
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            finish(std::nullopt);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_box->geometry().contains(event->position().toPoint())) {
            finish(std::nullopt);
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
        painter.setPen(QPen(KorvColors::border(), 1));
        painter.setBrush(KorvColors::surface());
        painter.drawRoundedRect(QRectF(m_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    }

private:
    void placeBox()
    {
        const int width = std::min(boxMaxWidth, std::max(0, this->width() - 2 * boxMargin));
        const int height = m_box->layout()->heightForWidth(width) > 0 ? m_box->layout()->heightForWidth(width)
                                                                      : m_box->sizeHint().height();
        m_box->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    }

    QWidget* m_box = nullptr;
    QLineEdit* m_field = nullptr;
    bool m_finished = false;
};

// Lives in the awaiting coroutine, so the resumption it queues can never be dropped with a deleted prompt.
class PromptCompletion : public QObject
{
    Q_OBJECT
signals:
    void done();
};

} // namespace

QCoro::Task<std::optional<QString>> promptForText(QWidget* context, QString initial, QString title,
                                                  TextPromptOptions options)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        co_return std::nullopt;
    }
    std::optional<QString> result;
    PromptCompletion completion;
    auto* prompt = new TextPrompt(window, initial, title, options);
    const auto settle = [&result, &completion](std::optional<QString> answer) {
        result = std::move(answer);
        emit completion.done();
    };
    QObject::connect(prompt, &TextPrompt::finished, &completion, settle);
    // A page that goes away takes its question with it; a dying window deletes the prompt, which finishes.
    QObject::connect(context, &QObject::destroyed, prompt, [prompt] { prompt->finish(std::nullopt); });
    auto done = qCoro(&completion, &PromptCompletion::done);
    co_await std::move(done);
    co_return result;
}

#include "text_prompt.moc"
