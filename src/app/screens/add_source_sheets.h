#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppState;
class ErrorBox;
class PrimaryActionButton;
class QPlainTextEdit;

// One text field of an add sheet.
struct SheetField
{
    QString label{};
    QString hint{}; // "" shows none
    QString text{}; // the field's first text
    bool obscure = false; // shown as bullets, always one line
    int lines = 1; // the most lines it grows to
    QString name{}; // its object name
};

// The sheet's action, given the fields' texts in order: nothing on success (the sheet closes), else the
// sentence the sheet shows. A throw shows its sentence too.
using SheetSubmit = std::function<QCoro::Task<std::optional<QString>>(QStringList texts)>;

// The content of every add sheet: handle, title, description, the fields, the failure of the last submit and
// the action button, busy while the action runs. Enter moves to the next field and submits from the last.
class SheetBody : public QWidget
{
    Q_OBJECT
public:
    SheetBody(QString title, QString description, QList<SheetField> fields, QString actionLabel, SheetSubmit onSubmit,
              QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    QStringList texts() const;
    // The action button's tap; ignored while busy.
    void submit();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<> run(QPointer<SheetBody> body, SheetSubmit onSubmit, QStringList texts);
    void sync();
    void focusAfter(QWidget* field);

    QString m_actionLabel;
    SheetSubmit m_onSubmit;
    QList<QWidget*> m_fields;
    ErrorBox* m_errorBox = nullptr;
    PrimaryActionButton* m_action = nullptr;
    bool m_busy = false;
    std::optional<QString> m_error;
};

// Opens `body` as a bottom sheet, at most 640 wide, on `context`'s window (not the page: an add from the
// sign-in page replaces that page, and the sheet goes on). Completes when it closes or its window goes.
QCoro::Task<> showSheet(QWidget* context, SheetBody* body);

// "Add an account", "Add a subscription" and "Paste configs". Each completes when its sheet has closed.
QCoro::Task<> showAddAccountSheet(QWidget* context, AppState& state);
QCoro::Task<> showAddSubscriptionSheet(QWidget* context, AppState& state);
QCoro::Task<> showImportConfigsSheet(QWidget* context, AppState& state);
