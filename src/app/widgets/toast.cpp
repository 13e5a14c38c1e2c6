#include "widgets/toast.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

namespace {

constexpr int toastMaxWidth = 560;
constexpr int toastMargin = 16;
constexpr qreal glyphSize = 16;
constexpr int glyphGap = 10;

enum class ToastGlyph { none, done, notice, error };

enum class ToastLook { theme, plain };

char32_t glyphOf(ToastGlyph glyph)
{
    switch (glyph) {
    case ToastGlyph::error:
        return KorvIcons::errorOutline;
    case ToastGlyph::notice:
        return KorvIcons::infoOutline;
    default:
        return KorvIcons::checkCircleOutline;
    }
}

// One toast per window: a child of the window that places itself at the bottom centre and closes itself.
class KorvToast : public QWidget
{
public:
    KorvToast(QWidget* window, const QString& message, ToastGlyph glyph, ToastLook look, int durationMs)
        : QWidget(window)
        , m_glyph(glyph)
    {
        setObjectName(QStringLiteral("korvToast"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const KorvThemeData theme = buildKorvTheme(KorvTheme::brightness());
        m_background = look == ToastLook::plain ? KorvColors::surface() : theme.toast.background;
        m_outline = theme.toast.outline;
        m_glyphColour = glyph == ToastGlyph::error ? KorvColors::danger() : KorvColors::accent();
        const KorvTextStyle text = look == ToastLook::plain ? KorvText::ui(12.5) : theme.toast.content;

        auto* layout = new QHBoxLayout(this);
        const int glyphRoom = glyph == ToastGlyph::none ? 0 : qRound(glyphSize) + glyphGap;
        layout->setContentsMargins(16 + glyphRoom, 12, 16, 12);
        // Messages carry panel and link texts.
        m_label = plainLabel(message, text.font, &KorvColors::text, this);
        layout->addWidget(m_label);

        // The timer dies with its toast, so a replaced toast never closes its successor.
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &QObject::deleteLater);
        timer->start(durationMs);

        window->installEventFilter(this);
        place();
        show();
        raise();
    }

    QString message() const { return m_label->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            place();
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal half = m_outline.width / 2;
        painter.setPen(QPen(m_outline.color, m_outline.width));
        painter.setBrush(m_background);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_outline.radius, m_outline.radius);
        if (m_glyph != ToastGlyph::none) {
            KorvIcons::paint(painter, QPointF(16 + glyphSize / 2, height() / 2.0), glyphOf(m_glyph), glyphSize,
                             m_glyphColour);
        }
    }

private:
    void place()
    {
        QWidget* window = parentWidget();
        const int width = std::min(toastMaxWidth, std::max(0, window->width() - 2 * toastMargin));
        const QMargins margins = layout()->contentsMargins();
        const int labelWidth = std::max(1, width - margins.left() - margins.right());
        const int height =
            std::max(m_label->heightForWidth(labelWidth), qRound(glyphSize)) + margins.top() + margins.bottom();
        setGeometry((window->width() - width) / 2, window->height() - toastMargin - height, width, height);
    }

    ToastGlyph m_glyph;
    QColor m_background;
    KorvThemeData::Outline m_outline;
    QColor m_glyphColour;
    QLabel* m_label = nullptr;
};

void replaceToast(QWidget* context, const QString& message, ToastGlyph glyph, int durationMs,
                  ToastLook look = ToastLook::theme)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        return;
    }
    for (QWidget* old : window->findChildren<QWidget*>(QStringLiteral("korvToast"), Qt::FindDirectChildrenOnly)) {
        // Gone from the picture at once; deleted on the loop, since a caller may be inside its events.
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    new KorvToast(window, message, glyph, look, durationMs);
}

} // namespace

void showKorvToast(QWidget* context, const QString& message, bool error)
{
    showKorvToast(context, message, error ? ToastTone::error : ToastTone::done);
}

void showKorvToast(QWidget* context, const QString& message, ToastTone tone)
{
    const ToastGlyph glyph = tone == ToastTone::error ? ToastGlyph::error
        : tone == ToastTone::notice                   ? ToastGlyph::notice
                                                      : ToastGlyph::done;
    replaceToast(context, message, glyph, 3000);
}

void showPlainToast(QWidget* context, const QString& message, bool error)
{
    replaceToast(context, message, error ? ToastGlyph::error : ToastGlyph::none, 3000, ToastLook::plain);
}

void copyToClipboard(QWidget* context, const QString& text, const QString& message, QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, mode);
    // The write can fail silently (on Windows while another program holds the clipboard): read it back.
    if (clipboard->text(mode) != text) {
        replaceToast(context, QStringLiteral("Could not copy to the clipboard."), ToastGlyph::error, 3000);
        return;
    }
    replaceToast(context, message, ToastGlyph::none, 2000);
}
