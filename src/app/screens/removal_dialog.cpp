#include "screens/removal_dialog.h"

#include <memory>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/focus_ring.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"

namespace {

// "Cancel" as a text button; the action filled with the danger colour.
class DialogButton : public QAbstractButton
{
public:
    DialogButton(const QString& text, bool danger, QWidget* parent)
        : QAbstractButton(parent)
        , m_danger(danger)
    {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(KorvText::ui(13.5, {.weight = 600}).font);
    }

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 36, 40}; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool ring = FocusRing::shows(*this);
        const QRectF box = FocusRing::controlRect(ring, QRectF(rect())).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = FocusRing::controlRadius(ring, 12);
        if (m_danger) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(isDown() ? KorvColors::danger().darker(115) : KorvColors::danger());
            painter.drawRoundedRect(box, radius, radius);
        }
        if (ring) {
            FocusRing::paintWithin(painter, rect(), 12);
        }
        painter.setPen(m_danger ? QColor(Qt::white) : KorvColors::muted());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_danger;
};

} // namespace

QCoro::Task<bool> confirmRemoval(QWidget* context, QString title, QString text, QString action)
{
    // Shared with the buttons: a dropped task leaves them nothing dangling.
    auto answer = std::make_shared<bool>(false);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("removalDialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(plainLabel(title, KorvText::display(17, 600).font, KorvColors::text(), box));
    column->addSpacing(12);
    QLabel* message = plainLabel(text, KorvText::ui(13, {.height = 1.45}).font, KorvColors::text2(), box);
    message->setObjectName(QStringLiteral("removalText"));
    column->addWidget(message);
    column->addSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new DialogButton(QStringLiteral("Cancel"), false, box);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* confirm = new DialogButton(action, true, box);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    actions->addWidget(cancel);
    actions->addSpacing(8);
    actions->addWidget(confirm);
    column->addLayout(actions);

    const QPointer<ModalOverlay> overlay = ModalOverlay::open(context, box, {.maxWidth = 420});
    if (!overlay) {
        co_return false;
    }
    overlay->setObjectName(QStringLiteral("korvRemovalDialog"));
    QObject::connect(cancel, &QAbstractButton::clicked, box, [overlay] {
        if (overlay) {
            overlay->dismiss();
        }
    });
    QObject::connect(confirm, &QAbstractButton::clicked, box, [overlay, answer] {
        *answer = true;
        if (overlay) {
            overlay->dismiss();
        }
    });
    cancel->setFocus(Qt::OtherFocusReason);
    auto closing = ModalOverlay::closed(overlay);
    co_await std::move(closing);
    co_return *answer;
}
