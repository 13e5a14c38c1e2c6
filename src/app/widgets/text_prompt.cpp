#include "widgets/text_prompt.h"

#include <memory>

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

#include "theme.h"
#include "widgets/elided_label.h"
#include "widgets/focus_ring.h"
#include "widgets/korv_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"
#include "widgets/prompt_field.h"

namespace {

constexpr int boxMaxWidth = 400;
constexpr int boxPadding = 24;
constexpr int boxMargin = 16;
// More than any helper needs: the prompt's helpers are a sentence or two.
constexpr int helperMaxLines = 12;

// The box's content: title, field, helper and the two buttons; it records the answer and ends its overlay.
class TextPromptBox : public QWidget
{
public:
    TextPromptBox(const QString& initial, const QString& title, const TextPromptOptions& options,
                  std::shared_ptr<std::optional<QString>> answer)
        : m_answer(std::move(answer))
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
        column->setSpacing(0);
        column->addWidget(plainLabel(title, KorvText::display(17, 600).font, &KorvColors::text, this));
        column->addSpacing(16);

        m_field = new PromptField(initial, this);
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
            // A QLabel keeps its font's own line spacing; the helper's lines stand 1.5 apart.
            auto* helper = new ElidedLabel(*options.helper, KorvText::ui(11.5).font, KorvColors::muted(),
                                           helperMaxLines, 1.5, this);
            helper->setObjectName(QStringLiteral("promptHelperLabel"));
            column->addWidget(helper);
        }
        column->addSpacing(20);
        auto* actions = new QHBoxLayout;
        actions->addStretch();
        // "Cancel" as a text button, "Save" filled with the accent.
        auto* cancel = new KorvButton({.text = QStringLiteral("Cancel"), .inset = 0}, this);
        auto* save =
            new KorvButton({.text = QStringLiteral("Save"), .look = KorvButton::Look::filled, .inset = 0}, this);
        actions->addWidget(cancel);
        actions->addSpacing(8);
        actions->addWidget(save);
        column->addLayout(actions);

        connect(cancel, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
        connect(save, &QAbstractButton::clicked, this, [this] { finish(m_field->text()); });
        connect(m_field, &QLineEdit::returnPressed, this, [this] { finish(m_field->text()); });
    }

    QLineEdit* field() const { return m_field; }

private:
    void finish(std::optional<QString> result)
    {
        if (ModalOverlay* overlay = ModalOverlay::of(this); overlay && !overlay->isFinished()) {
            *m_answer = std::move(result);
            overlay->dismiss();
        }
    }

    std::shared_ptr<std::optional<QString>> m_answer;
    QLineEdit* m_field = nullptr;
};

} // namespace

QCoro::Task<std::optional<QString>> promptForText(QWidget* context, QString initial, QString title,
                                                  TextPromptOptions options)
{
    // Shared with the box: a task dropped while the prompt is open must leave the box nothing dangling.
    auto answer = std::make_shared<std::optional<QString>>();
    auto* box = new TextPromptBox(initial, title, options, answer);
    QLineEdit* field = box->field();
    QPointer<ModalOverlay> overlay = ModalOverlay::open(context, box, {.maxWidth = boxMaxWidth, .margin = boxMargin});
    if (!overlay) {
        co_return std::nullopt;
    }
    overlay->setObjectName(QStringLiteral("korvTextPrompt"));
    field->setFocus(Qt::OtherFocusReason);
    co_await ModalOverlay::closed(overlay);
    co_return *answer;
}
