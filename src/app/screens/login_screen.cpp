#include "screens/login_screen.h"

#include <exception>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/add_source_sheets.h"
#include "screens/entry_tile.h"
#include "screens/login_parts.h"
#include "services/api.h"
#include "services/preference_read.h"
#include "services/source_registry.h"
#include "services/storage.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/common.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/korv_spinner.h"
#include "widgets/plain_label.h"
#include "widgets/thin_scroll.h"
#include "widgets/toast.h"
#include "widgets/view_action.h"

namespace {

constexpr int contentWidth = 420;
constexpr int fieldHeight = 44;
constexpr int errorGap = 16;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KorvText::label({.size = 11}).font);
    followTextColour(label, &KorvColors::muted);
    return label;
}

QLabel* note(QWidget* parent, QColor (*colour)())
{
    QLabel* label = plainLabel({}, KorvText::ui(11.5).font, colour, parent);
    label->hide();
    return label;
}

// What one edit of the stored password added: the part of `edited` that is not the stored text's start or end.
QString insertedPart(const QString& stored, const QString& edited)
{
    qsizetype head = 0;
    const qsizetype shortest = std::min(stored.size(), edited.size());
    while (head < shortest && stored.at(head) == edited.at(head)) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < shortest - head && stored.at(stored.size() - 1 - tail) == edited.at(edited.size() - 1 - tail)) {
        ++tail;
    }
    return edited.mid(head, edited.size() - head - tail);
}

} // namespace

LoginScreen::LoginScreen(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("loginScreen"));
    const Storage& storage = state.storage();
    m_remember = readPreference("remember_me", true, [&] { return storage.rememberMe(); });

    m_scroll = new QScrollArea(this);
    // The fields inside are the stops; a field's focus scrolls it into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeScrollBars(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QWidget;
    outer->setAutoFillBackground(false);
    m_scroll->setWidget(outer);
    auto* row = new QHBoxLayout(outer);
    row->addStretch();
    m_column = new QWidget(outer);
    m_column->setMaximumWidth(contentWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_column, 1);
    row->addStretch();
    buildForm(m_column);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_scroll);

    m_address->setText(readPreference("panel_base_url", QString(), [&] { return storage.baseUrl(); }));
    m_username->setText(readPreference("saved_username", QString(), [&] { return storage.savedUsername(); }));
    const QString stored = readPreference("saved_password", QString(), [&] { return storage.savedPassword(); });
    m_password->setText(stored);
    m_storedPassword = !stored.isEmpty();
    connect(m_password, &QLineEdit::textEdited, this, &LoginScreen::passwordEdited);

    connect(&state, &AppState::changed, this, &LoginScreen::scheduleSync);
    applyMargins();
    syncObscure();
    syncTest();
    sync();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::buildForm(QWidget* column)
{
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(0);
    layout->addStretch();

    auto* title = new QHBoxLayout;
    title->setSpacing(14);
    title->addStretch();
    title->addWidget(new KorvMark(44, column));
    m_brand = new QLabel(column);
    m_brand->setTextFormat(Qt::PlainText);
    m_brand->setFont(KorvText::display(30, 700).font);
    followTextColour(m_brand, &KorvColors::text);
    title->addWidget(m_brand);
    title->addStretch();
    layout->addLayout(title);
    layout->addSpacing(12);

    QLabel* subtitle = plainLabel(QStringLiteral("Sign in with the username and password\nyour provider gave you."),
                                  KorvText::ui(13.5, {.height = 1.4}).font, &KorvColors::muted, column);
    subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(subtitle);
    layout->addSpacing(16);

    m_devices = new DeviceSlots([this](const ClientDevice& device) { startRelease(device); });
    m_errorBox = new ErrorBox(m_devices, column);
    m_errorBox->hide();
    layout->addWidget(m_errorBox);
    // The gap below the box goes with it: a hidden box must not cost the fields their room.
    m_errorGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addSpacerItem(m_errorGap);

    const auto addCaption = [&](const QString& text) {
        QLabel* label = caption(text, column);
        layout->addWidget(label);
        layout->addSpacing(6);
    };

    addCaption(QStringLiteral("Panel address"));
    auto* testBox = new QWidget;
    auto* testStack = new QHBoxLayout(testBox);
    testStack->setContentsMargins(0, 0, 0, 0);
    m_testButton = new KorvIconButton(
        {.icon = KorvIcons::networkCheck, .tooltip = QStringLiteral("Test connection"), .size = 32, .boxed = false},
        testBox);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    testStack->addWidget(m_testButton);
    m_testSpinner = new KorvSpinner(14, KorvColors::muted(), 2, m_testButton);
    m_testSpinner->move((32 - m_testSpinner->width()) / 2, (32 - m_testSpinner->height()) / 2);
    m_testSpinner->hide();
    m_address = new TrailedField({}, testBox, column);
    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setLeadingGlyph(KorvIcons::dns);
    m_address->setFont(KorvText::mono(13).font);
    m_address->setPlaceholderText(QStringLiteral("https://panel.example.com"));
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    m_address->setFixedHeight(fieldHeight);
    layout->addWidget(m_address);
    m_addressError = note(column, &KorvColors::danger);
    layout->addWidget(m_addressError);
    m_testLine = note(column, &KorvColors::muted);
    m_testLine->setObjectName(QStringLiteral("testMessage"));
    layout->addWidget(m_testLine);
    layout->addSpacing(12);
    connect(m_testButton, &QAbstractButton::clicked, this, &LoginScreen::startTest);

    addCaption(QStringLiteral("Username"));
    auto* username = new PromptField({}, column);
    username->setLeadingGlyph(KorvIcons::person);
    m_username = username;
    m_username->setObjectName(QStringLiteral("usernameField"));
    m_username->setFont(KorvText::mono(13).font);
    m_username->setPlaceholderText(QStringLiteral("alice"));
    m_username->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_username->setValidator(new NoSpaceValidator(m_username));
    m_username->setFixedHeight(fieldHeight);
    layout->addWidget(m_username);
    m_usernameError = note(column, &KorvColors::danger);
    layout->addWidget(m_usernameError);
    layout->addSpacing(12);

    addCaption(QStringLiteral("Password"));
    m_visibility = new KorvIconButton(
        {.icon = KorvIcons::visibility, .tooltip = QStringLiteral("Show password"), .size = 32, .boxed = false});
    m_visibility->setObjectName(QStringLiteral("visibilityButton"));
    m_password = new TrailedField({}, m_visibility, column);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setLeadingGlyph(KorvIcons::lock);
    m_password->setFont(KorvText::mono(13).font);
    m_password->setPlaceholderText(QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setFixedHeight(fieldHeight);
    layout->addWidget(m_password);
    m_passwordError = note(column, &KorvColors::danger);
    layout->addWidget(m_passwordError);
    layout->addSpacing(12);
    connect(m_visibility, &QAbstractButton::clicked, this, [this] {
        m_obscure = !m_obscure;
        syncObscure();
    });

    // Enter walks address → user name → password, and submits from the password.
    connect(m_address, &QLineEdit::returnPressed, this, [this] { m_username->setFocus(Qt::TabFocusReason); });
    connect(m_username, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(Qt::TabFocusReason); });
    connect(m_password, &QLineEdit::returnPressed, this, &LoginScreen::submit);

    m_rememberRow = new SwitchRow(QStringLiteral("Stay signed in"), m_remember, column);
    m_rememberRow->setObjectName(QStringLiteral("rememberRow"));
    connect(m_rememberRow, &SwitchRow::flipRequested, this, [this] {
        m_remember = !m_remember;
        m_rememberRow->setValue(m_remember);
    });
    layout->addWidget(m_rememberRow);
    layout->addSpacing(18);

    // Across the page; a spinner in place of its text while busy.
    m_signIn = new KorvButton({.text = QStringLiteral("Sign in"),
                               .look = KorvButton::Look::filled,
                               .height = 50,
                               .radius = 14,
                               .fontSize = 14.5,
                               .weight = 700,
                               .wide = true,
                               .spinner = 18},
                              column);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    connect(m_signIn, &QAbstractButton::clicked, this, &LoginScreen::submit);
    layout->addWidget(m_signIn);
    layout->addSpacing(18);

    layout->addWidget(new WordDivider(QStringLiteral("or"), column));
    layout->addSpacing(14);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    auto* subscription = new EntryTile(KorvIcons::rssFeed, QStringLiteral("Use a subscription"), column);
    subscription->setObjectName(QStringLiteral("subscriptionTile"));
    auto* paste = new EntryTile(KorvIcons::contentPaste, QStringLiteral("Paste a config"), column);
    paste->setObjectName(QStringLiteral("pasteTile"));
    tiles->addWidget(subscription, 1);
    tiles->addWidget(paste, 1);
    layout->addLayout(tiles);
    // Detached: each sheet completes on its own when it closes or its window goes.
    connect(subscription, &QAbstractButton::clicked, this,
            [this] { runViewAction(this, showAddSubscriptionSheet(this, m_state)); });
    connect(paste, &QAbstractButton::clicked, this,
            [this] { runViewAction(this, showImportConfigsSheet(this, m_state)); });
    layout->addSpacing(14);

    QLabel* footer = plainLabel(QStringLiteral("Forgot your details? Ask whoever sold you the plan \u2014\nonly they "
                                               "can reset your password."),
                                KorvText::ui(12, {.height = 1.4}).font, &KorvColors::muted, column);
    footer->setAlignment(Qt::AlignHCenter);
    layout->addWidget(footer);
    layout->addStretch();
    recolour();
}

int LoginScreen::sideMargin() const
{
    const QWidget* host = window();
    return host && host->width() > 640 ? 40 : 22;
}

void LoginScreen::applyMargins()
{
    const int side = sideMargin();
    m_scroll->widget()->layout()->setContentsMargins(side, 32, side, 32);
}

void LoginScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_focusedOnOpen) {
        return;
    }
    m_focusedOnOpen = true;
    // The page opens where typing starts: the first empty field, or Sign in when everything is remembered.
    for (QLineEdit* field : std::initializer_list<QLineEdit*>{m_address, m_username, m_password}) {
        if (field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    m_signIn->setFocus(Qt::OtherFocusReason);
}

void LoginScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyMargins();
}

void LoginScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        recolour();
    }
}

void LoginScreen::recolour()
{
    m_testSpinner->setColour(KorvColors::muted());
    update();
}

void LoginScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    korvPageGlow(0.13).paint(painter, rect());
}

void LoginScreen::scheduleSync()
{
    // One sync per turn of the loop, however often the state notifies.
    m_syncTurn.request();
}

void LoginScreen::sync()
{
    if (m_brand->text() != m_state.brand()) {
        m_brand->setText(m_state.brand());
    }
    m_signIn->setBusy(m_state.busy());
    const std::optional<QString>& error = m_state.loginError();
    const std::optional<ApiException>& failure = m_state.loginException();
    // Another sign-in (an add-account sheet's, say) replaced this page's failure: its list is not ours.
    if (!failure || !failure->isDeviceLimit()) {
        m_offerDevices = false;
    }
    if (error) {
        m_errorBox->setText(*error);
    }
    if (m_errorBox->isHidden() == error.has_value()) {
        m_errorBox->setVisible(error.has_value());
        m_errorGap->changeSize(0, error ? errorGap : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_column->layout()->invalidate();
    }
    const QList<ClientDevice> devices = m_offerDevices && failure ? failure->devices() : QList<ClientDevice>();
    m_devices->setDevices(devices);
    m_devices->setReleasing(m_releasingIds);
}

void LoginScreen::syncTest()
{
    m_testButton->setEnabled(!m_testing);
    m_testButton->setGlyph(m_testing ? 0 : KorvIcons::networkCheck);
    m_testSpinner->setVisible(m_testing);
    m_testLine->setText(m_testMessage.value_or(QString()));
    m_testLine->setVisible(m_testMessage.has_value());
}

void LoginScreen::syncObscure()
{
    // The remembered password stays hidden until it is edited: one click must not show it to anyone nearby.
    if (m_storedPassword) {
        m_obscure = true;
    }
    m_password->setEchoMode(m_obscure ? QLineEdit::Password : QLineEdit::Normal);
    m_visibility->setEnabled(!m_storedPassword);
    m_visibility->setGlyph(m_obscure ? KorvIcons::visibility : KorvIcons::visibilityOff);
    const QString tip = m_obscure ? QStringLiteral("Show password") : QStringLiteral("Hide password");
    m_visibility->setToolTip(tip);
    m_visibility->setAccessibleName(tip);
}

void LoginScreen::passwordEdited(const QString& text)
{
    if (!m_storedPassword) {
        return;
    }
    // The first edit starts from an empty field: what it added stays, the stored value goes.
    const QString stored =
        readPreference("saved_password", QString(), [this] { return m_state.storage().savedPassword(); });
    m_storedPassword = false;
    const QString kept = insertedPart(stored, text);
    if (kept != text) {
        m_password->setText(kept);
    }
    syncObscure();
}

bool LoginScreen::validate()
{
    const auto show = [](QLabel* label, const QString& message) {
        label->setText(message);
        label->setVisible(!message.isEmpty());
        return message.isEmpty();
    };
    bool valid = show(m_addressError,
                      m_address->text().trimmed().isEmpty() ? QStringLiteral("Panel address is required") : QString());
    valid &= show(m_usernameError,
                  m_username->text().trimmed().isEmpty() ? QStringLiteral("Username is required") : QString());
    valid &= show(m_passwordError, m_password->text().isEmpty() ? QStringLiteral("Password is required") : QString());
    return valid;
}

void LoginScreen::submit()
{
    if (m_state.busy() || !validate()) {
        return;
    }
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    m_lastSubmit = Credentials{m_address->text(), m_username->text(), m_password->text()};
    m_offerDevices = false;
    runViewAction(this, signIn(this, m_state, *m_lastSubmit, m_remember));
}

QCoro::Task<> LoginScreen::signIn(QPointer<LoginScreen> page, AppState& state, Credentials credentials, bool remember)
{
    auto login = state.login(credentials.address, credentials.username, credentials.password, remember);
    const bool signedIn = co_await std::move(login);
    if (!page || signedIn) {
        co_return;
    }
    const std::optional<ApiException>& failure = state.loginException();
    page->m_offerDevices = failure && failure->isDeviceLimit();
    page->sync();
}

void LoginScreen::startTest()
{
    if (m_testing) {
        return;
    }
    runViewAction(this, testServer(this, m_address->text()));
}

QCoro::Task<> LoginScreen::testServer(QPointer<LoginScreen> page, QString typed)
{
    if (typed.trimmed().isEmpty()) {
        page->m_testMessage = QStringLiteral("Enter the address your provider gave you");
        page->syncTest();
        co_return;
    }
    page->m_testing = true;
    page->m_testMessage.reset();
    page->syncTest();

    std::shared_ptr<PanelApi> api;
    std::optional<QString> message;
    std::optional<QString> reached;
    std::exception_ptr failure;
    try {
        auto resolving = PanelApi::resolveBaseUrl(typed);
        const ResolvedBase resolved = co_await std::move(resolving);
        if (resolved.insecureFallback) {
            // Writing "http://" into the field would make the guess explicit; the user decides that.
            message = SourceRegistry::plainHttpOnly;
        } else if (page) {
            api = PanelApi::create(resolved.url);
            // The page's end aborts the call through this client.
            QObject::connect(page, &QObject::destroyed, [weak = std::weak_ptr<PanelApi>(api)] {
                if (const auto client = weak.lock()) {
                    client->close();
                }
            });
            try {
                auto ping = api->ping();
                const QString name = co_await std::move(ping);
                reached = api->baseUrl();
                message = QStringLiteral("Connected to \u201C") + name + QStringLiteral("\u201D");
            } catch (const ApiException& error) {
                message = error.message();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (api) {
        api->close();
    }
    if (page) {
        if (reached) {
            page->m_address->setText(*reached);
        }
        page->m_testing = false;
        if (message) {
            page->m_testMessage = message;
        }
        page->syncTest();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void LoginScreen::startRelease(const ClientDevice& device)
{
    if (!m_lastSubmit || m_releasingIds.contains(device.id())) {
        return;
    }
    runViewAction(this, release(this, m_state, device.id(), *m_lastSubmit));
}

QCoro::Task<> LoginScreen::release(QPointer<LoginScreen> page, AppState& state, QString id, Credentials credentials)
{
    page->m_releasingIds.insert(id);
    page->m_devices->setReleasing(page->m_releasingIds);
    std::optional<QString> error;
    std::exception_ptr failure;
    try {
        auto releasing = state.releaseDevice(id, credentials.username, credentials.password);
        error = co_await std::move(releasing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page) {
        co_return;
    }
    page->m_releasingIds.remove(id);
    page->m_devices->setReleasing(page->m_releasingIds);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (error) {
        showKorvToast(page, *error, true);
        co_return;
    }
    page->submit();
}
