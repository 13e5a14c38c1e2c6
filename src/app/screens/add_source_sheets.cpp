/*
 * Builds the modal sheets through which an account, a subscription link or pasted configs are
 * added. The show functions describe their fields and action in a SheetBody, and showSheet opens
 * it in an overlay and waits until it closes. A submit collects the field texts in order and hands
 * them to the action, a coroutine calling AppState; no answer dismisses the overlay, while a
 * sentence is shown in the body and frees the button again. Texts travel by position, so the order
 * of a sheet's fields and the indexes its lambda reads must change together. The AppState is held
 * by reference or pointer and must outlive the sheet.
 */
#include "screens/add_source_sheets.h"

#include <exception>
#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "screens/login_parts.h"
#include "screens/settings_pages.h"
#include "services/preference_read.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/field_hint.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"
#include "widgets/prompt_field.h"
#include "widgets/thin_scroll.h"
#include "widgets/toast.h"
#include "widgets/view_action.h"

namespace {

// Used for both the scroll wrapper and the overlay in showSheet, so the two agree on the width.
constexpr int sheetMaxWidth = 640;
constexpr int sheetPadding = 18;

// A multi-line field in the input look that grows with its text from one line up to `lines`.
class GrowingText : public QWidget
{
public:
    // The frame is painted by this widget and the text is edited by a child with a transparent
    // background. The font, text and margins are set before the closing fit(), which measures
    // them.
    GrowingText(const QString& text, const QString& hint, int lines, QWidget* parent)
        : QWidget(parent)
        , m_edit(new QPlainTextEdit(this))
        , m_lines(std::max(1, lines))
    {
        m_edit->setFrameShape(QFrame::NoFrame);
        m_edit->setFont(KorvText::mono(12.5).font);
        m_edit->setPlaceholderText(hint);
        m_edit->setTabChangesFocus(true);
        m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        themeScrollBars(m_edit);
        m_edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhMultiLine);
        m_edit->viewport()->setAutoFillBackground(false);
        m_edit->setPlainText(text);
        // Lets SheetBody::focusAfter call setFocus on the wrapper and have the cursor land in the
        // editor.
        setFocusProxy(m_edit);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(10, 8, 6, 8);
        box->addWidget(m_edit);
        // Focus events go to the editor, not to this widget, so without the filter the outline
        // would keep its old colour until some other repaint.
        m_edit->installEventFilter(this);
        FieldHint::attach(m_edit);
        connect(m_edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fit(); });
        applyLook();
        fit();
    }

    QPlainTextEdit* edit() const { return m_edit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            update();
        }
        return QWidget::eventFilter(watched, event);
    }

    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // Palette changes that arrive while applyLook is setting one are ignored, so it can't
        // start itself again.
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            applyLook();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const KorvThemeData::Outline& outline = m_edit->hasFocus() ? m_look.focusedBorder : m_look.enabledBorder;
        // A pen is centred on its path, so the rectangle is pulled in by half the stroke to keep
        // the outline from being clipped. The radius shrinks by the same amount: with width 1 and
        // radius 10 the path has radius 9.5 and the outer edge comes out at 10.
        const qreal half = outline.width / 2;
        painter.setPen(QPen(outline.color, outline.width));
        painter.setBrush(m_look.fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), outline.radius - half,
                                outline.radius - half);
    }

private:
    // Copies the theme's input look for paintEvent and recolours the editor. Base is transparent
    // so that the fill painted by this widget shows through.
    void applyLook()
    {
        m_applying = true;
        m_look = buildKorvTheme(KorvTheme::brightness()).input;
        QPalette colours = m_edit->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, KorvColors::text());
        // The hint is painted in its own style (FieldHint).
        colours.setColor(QPalette::PlaceholderText, Qt::transparent);
        colours.setColor(QPalette::Highlight, KorvColors::accent());
        colours.setColor(QPalette::HighlightedText, KorvColors::onAccent());
        m_edit->setPalette(colours);
        m_applying = false;
        update();
    }

    // Sets the height from the number of text lines, held between 1 and m_lines; beyond that the
    // editor scrolls. With 3 lines of text, a line spacing of 17 and a document margin of 4, the
    // result is 51 + 8 + 16 + 2 = 77. The 16 is the layout's top and bottom margin of 8, so it
    // must follow setContentsMargins in the constructor.
    void fit()
    {
        // The plain-text layout measures its document in lines.
        const qreal shown =
            std::clamp<qreal>(m_edit->document()->documentLayout()->documentSize().height(), 1, m_lines);
        const int line = QFontMetrics(m_edit->font()).lineSpacing();
        const int height = qRound(shown * line) + 2 * int(m_edit->document()->documentMargin()) + 16 + 2;
        if (height != this->height()) {
            setFixedHeight(height);
        }
    }

    QPlainTextEdit* m_edit;
    // At least 1, since std::clamp in fit() requires an upper bound no lower than its lower one.
    int m_lines;
    KorvThemeData::Input m_look;
    bool m_applying = false;
};

// Reads either kind of field SheetBody creates. A GrowingText is not a line edit itself, so its
// text comes from the QPlainTextEdit found among its children; a widget with neither gives an
// empty string.
QString fieldText(const QWidget* field)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(field)) {
        return line->text();
    }
    if (const auto* area = field->findChild<QPlainTextEdit*>()) {
        return area->toPlainText();
    }
    return {};
}

// The texts are taken by value because they must survive the wait for the login. Blank means empty
// after trimming, but the texts are passed on as typed. An empty password is not stopped here and
// goes to the login.
QCoro::Task<std::optional<QString>> addAccount(AppState& state, QString address, QString username, QString password)
{
    if (address.trimmed().isEmpty() || username.trimmed().isEmpty()) {
        co_return QStringLiteral("Panel address and username are required.");
    }
    // The user's own "Stay signed in" choice, not a forced remember.
    const bool remember = readPreference("remember_me", true, [&state] { return state.storage().rememberMe(); });
    auto login = state.login(address, username, password, remember);
    const bool signedIn = co_await std::move(login);
    if (signedIn) {
        co_return std::nullopt;
    }
    // The general sentence stands in when the state holds no login error, so a failed login never
    // looks like success, which is an empty answer.
    co_return state.loginError().value_or(QStringLiteral("Could not sign in."));
}

QCoro::Task<std::optional<QString>> addSubscription(AppState& state, QString url, QString name)
{
    auto adding = state.addSubscription(url, name);
    std::optional<QString> error = co_await std::move(adding);
    co_return error;
}

// An outcome with an error returns its summary, which keeps the sheet open with the pasted text
// still in it. Otherwise the sheet closes, even if some entries were skipped. The window is a
// QPointer because it can be destroyed during the import.
QCoro::Task<std::optional<QString>> importConfigs(AppState& state, QPointer<QWidget> window, QString text)
{
    auto importing = state.importConfigs(text);
    const ImportOutcome outcome = co_await std::move(importing);
    if (outcome.error) {
        co_return outcome.summary();
    }
    // A partly failed paste says so: the sheet closes, the summary stays on the window.
    if (!outcome.skipped.isEmpty() && window) {
        showKorvToast(window, outcome.summary());
    }
    co_return std::nullopt;
}

} // namespace

// Lays out the fields in the order given and appends their widgets to m_fields in that same order,
// which texts() and focusAfter rely on. The error box and the button must exist before the closing
// sync(), which writes to both.
SheetBody::SheetBody(QString title, QString description, QList<SheetField> fields, QString actionLabel,
                     SheetSubmit onSubmit, QWidget* parent)
    : QWidget(parent)
    , m_actionLabel(std::move(actionLabel))
    , m_onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("sheetBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sheetPadding, 12, sheetPadding, sheetPadding);
    column->setSpacing(0);
    column->addSpacing(4 + 14); // the handle is painted
    QLabel* heading = plainLabel(title, KorvText::display(19, 700).font, &KorvColors::text, this);
    heading->setObjectName(QStringLiteral("sheetTitle"));
    column->addWidget(heading);
    column->addSpacing(6);
    QLabel* about = plainLabel(description, KorvText::ui(12.5, {.height = 1.45}).font, &KorvColors::muted, this);
    about->setObjectName(QStringLiteral("sheetDescription"));
    column->addWidget(about);
    column->addSpacing(16);

    for (const SheetField& field : fields) {
        auto* caption = new QLabel(field.label, this);
        caption->setTextFormat(Qt::PlainText);
        caption->setFont(KorvText::label({.size = 11}).font);
        followTextColour(caption, &KorvColors::muted);
        column->addWidget(caption);
        column->addSpacing(6);
        QWidget* input = nullptr;
        // Obscure wins over the line count: a field with obscure set and 6 lines still becomes a
        // line edit, because QPlainTextEdit has no password echo mode.
        if (field.obscure || field.lines <= 1) {
            auto* line = new PromptField(field.text, this);
            line->setFont(KorvText::mono(13).font);
            line->setPlaceholderText(field.hint);
            line->setFixedHeight(42);
            if (field.obscure) {
                line->setEchoMode(QLineEdit::Password);
                line->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
            } else {
                line->setInputMethodHints(Qt::ImhNoAutoUppercase);
            }
            connect(line, &QLineEdit::returnPressed, this, [this, line] { focusAfter(line); });
            input = line;
        } else {
            auto* area = new GrowingText(field.text, field.hint, field.lines, this);
            // A second filter on the same editor, beside the one GrowingText installs. Qt runs the
            // latest filter first, so Ctrl+Enter is taken here before the editor can see it.
            area->edit()->installEventFilter(this);
            // The wrapper carries the field's own name and the editor inside a derived one:
            // "configsField" holds "configsFieldText". An unnamed field leaves both empty.
            area->edit()->setObjectName(field.name.isEmpty() ? QString() : field.name + QStringLiteral("Text"));
            input = area;
        }
        input->setObjectName(field.name);
        m_fields.append(input);
        column->addWidget(input);
        column->addSpacing(12);
    }

    m_errorBox = new ErrorBox({.fill = 0.1, .border = 0.3, .glyph = false}, nullptr, this);
    m_errorBox->setObjectName(QStringLiteral("sheetError"));
    m_errorBox->hide();
    column->addWidget(m_errorBox);
    column->addSpacing(4);
    m_action = new PrimaryActionButton({.label = m_actionLabel, .onTap = [this] { submit(); }}, this);
    m_action->setObjectName(QStringLiteral("sheetAction"));
    column->addSpacing(8);
    column->addWidget(m_action);
    sync();
}

QStringList SheetBody::texts() const
{
    QStringList texts;
    for (const QWidget* field : m_fields) {
        texts.append(fieldText(field));
    }
    return texts;
}

int SheetBody::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

// With three fields, Enter in field 0 moves to field 1, while in field 2 the test 3 < 3 fails and
// the sheet is submitted. The tab reason makes a line edit select its text on arrival, as the Tab
// key would.
void SheetBody::focusAfter(QWidget* field)
{
    const qsizetype at = m_fields.indexOf(field);
    if (at >= 0 && at + 1 < m_fields.size()) {
        m_fields[at + 1]->setFocus(Qt::TabFocusReason);
        return;
    }
    submit();
}

bool SheetBody::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Enter submits from a multi-line field, where Enter starts a new line.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            submit();
            // Reporting the key as handled keeps the editor from also inserting a line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The button, Enter in the last field and Ctrl+Enter all end here, so this one check keeps a
// second action from starting while the first runs. The old error is cleared before sync() so that
// it disappears during the new attempt.
void SheetBody::submit()
{
    if (m_busy) {
        return;
    }
    m_busy = true;
    m_error.reset();
    sync();
    // Detached: `run` catches every failure and reports only to a body that still lives.
    run(this, m_onSubmit, texts());
}

// Static, with its arguments held by value, because the body may be deleted while the action runs.
// The copy of onSubmit keeps the callable and its captures alive across the wait, and the QPointer
// tells afterwards whether there is still a body to report to.
QCoro::Task<> SheetBody::run(QPointer<SheetBody> body, SheetSubmit onSubmit, QStringList texts)
{
    std::optional<QString> answer;
    // Covers both a throw from calling onSubmit and one from the awaited task. Either becomes an
    // answer, so the body leaves its busy state with a sentence to show.
    try {
        auto submitting = onSubmit(texts);
        answer = co_await std::move(submitting);
    } catch (const std::exception& error) {
        answer = actionFailureText(QString::fromUtf8(error.what()));
    } catch (...) {
        answer = QStringLiteral("Something went wrong.");
    }
    if (!body) {
        co_return;
    }
    if (!answer) {
        // Busy until it is gone.
        if (ModalOverlay* overlay = ModalOverlay::of(body)) {
            overlay->dismiss();
        }
        co_return;
    }
    body->m_busy = false;
    body->m_error = answer;
    body->sync();
}

// Brings the button and the error box in line with m_busy and m_error. Call it after changing
// either; nothing else updates them.
void SheetBody::sync()
{
    m_action->setOptions({.label = m_actionLabel,
                          .onTap = [this] { submit(); },
                          .busy = m_busy,
                          .busyLabel = QStringLiteral("Working\u2026")});
    if (m_error) {
        m_errorBox->setText(*m_error);
    }
    m_errorBox->setVisible(m_error.has_value());
}

void SheetBody::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The handle's colour is read at paint time, so a theme change needs just a repaint.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

void SheetBody::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KorvColors::muted());
    // The handle sits at the layout's top margin of 12 and is 4 high, the 4 that the constructor
    // reserves before its gap of 14. In a body 640 wide it starts at x = 301. Moving or resizing
    // it means changing that margin and spacing as well.
    painter.drawRoundedRect(QRectF((width() - 38) / 2.0, 12, 38, 4), 2, 2);
}

QCoro::Task<> showSheet(QWidget* context, SheetBody* body)
{
    QWidget* window = context ? context->window() : nullptr;
    // The sheet scrolls only when the window is shorter than the body.
    auto* scroll = new FittedScroll(body, sheetMaxWidth);
    scroll->setObjectName(QStringLiteral("korvSourceSheet"));
    const QPointer<ModalOverlay> overlay = ModalOverlay::open(
        window, scroll,
        {.placement = ModalOverlay::Placement::bottomSheet, .maxWidth = sheetMaxWidth, .margin = 0, .radius = 22});
    auto closing = ModalOverlay::closed(overlay);
    co_await std::move(closing);
}

// The address starts as that of the first known account, or empty when there is none, and can be
// edited. The lambda captures a plain pointer to the state, and value() yields an empty string for
// a missing index.
QCoro::Task<> showAddAccountSheet(QWidget* context, AppState& state)
{
    const QList<LocationSource> accounts = state.registry().accounts();
    const QString address = accounts.isEmpty() ? QString() : accounts.first().baseUrl();
    AppState* owner = &state;
    auto* body = new SheetBody(
        QStringLiteral("Add an account"), QStringLiteral("Sign into another panel. Existing accounts stay signed in."),
        {{.label = QStringLiteral("Panel address"),
          .hint = QStringLiteral("https://panel.example.com"),
          .text = address,
          .name = QStringLiteral("addressField")},
         {.label = QStringLiteral("Username"),
          .hint = QStringLiteral("alice\u2026"),
          .name = QStringLiteral("usernameField")},
         {.label = QStringLiteral("Password"), .obscure = true, .name = QStringLiteral("passwordField")}},
        QStringLiteral("Sign in"),
        [owner](QStringList texts) { return addAccount(*owner, texts.value(0), texts.value(1), texts.value(2)); });
    auto showing = showSheet(context, body);
    co_await std::move(showing);
}

// An empty name is passed on as it is; the label is what tells the user it may be left out.
QCoro::Task<> showAddSubscriptionSheet(QWidget* context, AppState& state)
{
    AppState* owner = &state;
    auto* body = new SheetBody(QStringLiteral("Add a subscription"),
                               QStringLiteral("Paste a subscription link from any panel. Its servers join your "
                                              "locations list in their own group."),
                               {{.label = QStringLiteral("Subscription URL"),
                                 .hint = QStringLiteral("https://\u2026/sub/\u2026"),
                                 .name = QStringLiteral("urlField")},
                                {.label = QStringLiteral("Name (optional)"),
                                 .hint = QStringLiteral("Work panel"),
                                 .name = QStringLiteral("nameField")}},
                               QStringLiteral("Add"), [owner](QStringList texts) {
                                   return addSubscription(*owner, texts.value(0), texts.value(1));
                               });
    auto showing = showSheet(context, body);
    co_await std::move(showing);
}

QCoro::Task<> showImportConfigsSheet(QWidget* context, AppState& state)
{
    const QPointer<QWidget> asking(context);
    const QString clipboard = QApplication::clipboard()->text();
    // Asking the system for the clipboard can let other events run, and those may delete the page.
    // The pointer is therefore taken before the read and tested after it.
    if (!asking) {
        co_return;
    }
    const QString initial = clipboard.contains(QStringLiteral("://")) ? clipboard.trimmed() : QString();
    AppState* owner = &state;
    // The toast for skipped entries needs a widget that remains after the sheet closes, so the
    // window is captured rather than the page.
    const QPointer<QWidget> window(asking->window());
    auto* body = new SheetBody(
        QStringLiteral("Paste configs"),
        QStringLiteral("One link per line \u2014 vless://, vmess://, trojan:// or ss://. They "
                       "are added to your locations and work with or without an account."),
        {{.label = QStringLiteral("Configs"), .text = initial, .lines = 6, .name = QStringLiteral("configsField")}},
        QStringLiteral("Import"),
        [owner, window](QStringList texts) { return importConfigs(*owner, window, texts.value(0)); });
    auto showing = showSheet(asking, body);
    co_await std::move(showing);
}
