#pragma once

#include <optional>

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "widgets/once_per_turn.h"

class AppState;
class DeviceSlots;
class ErrorBox;
class KorvButton;
class KorvIconButton;
class KorvSpinner;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpacerItem;
class SwitchRow;
class TrailedField;
class ClientDevice;

// The page shown while no source exists: sign into a panel (its address tested first if wished), or open the
// subscription and paste sheets. At an account's device limit it lists the account's devices, so one can be
// signed out and the sign-in tried again at once. It never navigates: the root view replaces it when the
// stage leaves `loggedOut`.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(AppState& state, QWidget* parent = nullptr);
    ~LoginScreen() override;

    // 40 when the window is wider than 640, else 22.
    int sideMargin() const;
    bool isTesting() const { return m_testing; }
    const std::optional<QString>& testMessage() const { return m_testMessage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What one submit sent: a device release after its failure signs out of that account.
    struct Credentials
    {
        QString address;
        QString username;
        QString password;
    };

    static QCoro::Task<> signIn(QPointer<LoginScreen> page, AppState& state, Credentials credentials, bool remember);
    static QCoro::Task<> testServer(QPointer<LoginScreen> page, QString typed);
    static QCoro::Task<> release(QPointer<LoginScreen> page, AppState& state, QString id, Credentials credentials);

    void buildForm(QWidget* column);
    void submit();
    void startTest();
    void startRelease(const ClientDevice& device);
    bool validate();
    void passwordEdited(const QString& text);
    void scheduleSync();
    void sync();
    void syncTest();
    void syncObscure();
    void applyMargins();
    void recolour();

    AppState& m_state;
    OncePerTurn m_syncTurn{this, [this] { sync(); }};
    bool m_obscure = true;
    bool m_remember = true;
    bool m_testing = false;
    std::optional<QString> m_testMessage;
    QSet<QString> m_releasingIds;
    // The remembered password is in the field as stored and unedited: it is never shown or copied.
    bool m_storedPassword = false;
    std::optional<Credentials> m_lastSubmit;
    // The last submit failed at the device limit: its list may be offered.
    bool m_offerDevices = false;
    bool m_focusedOnOpen = false;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_brand = nullptr;
    ErrorBox* m_errorBox = nullptr;
    QSpacerItem* m_errorGap = nullptr;
    DeviceSlots* m_devices = nullptr;
    TrailedField* m_address = nullptr;
    KorvIconButton* m_testButton = nullptr;
    KorvSpinner* m_testSpinner = nullptr;
    QLabel* m_testLine = nullptr;
    QLabel* m_addressError = nullptr;
    QLineEdit* m_username = nullptr;
    QLabel* m_usernameError = nullptr;
    TrailedField* m_password = nullptr;
    KorvIconButton* m_visibility = nullptr;
    QLabel* m_passwordError = nullptr;
    SwitchRow* m_rememberRow = nullptr;
    KorvButton* m_signIn = nullptr;
};
