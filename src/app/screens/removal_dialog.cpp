#include "screens/removal_dialog.h"

#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/korv_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"

QCoro::Task<bool> confirmRemoval(QWidget* context, QString title, QString text, QString action)
{
    // Shared with the buttons: a dropped task leaves them nothing dangling.
    auto answer = std::make_shared<bool>(false);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("removalDialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(plainLabel(title, KorvText::display(17, 600).font, &KorvColors::text, box));
    column->addSpacing(12);
    QLabel* message = plainLabel(text, KorvText::ui(13, {.height = 1.45}).font, &KorvColors::text2, box);
    message->setObjectName(QStringLiteral("removalText"));
    column->addWidget(message);
    column->addSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new KorvButton({.text = QStringLiteral("Cancel")}, box);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* confirm = new KorvButton({.text = action, .look = KorvButton::Look::filled, .danger = true}, box);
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
