#pragma once

#include <functional>

#include <QAbstractButton>
#include <QList>
#include <QSet>
#include <QValidator>
#include <QWidget>

#include "models/client_device.h"
#include "widgets/elided_line.h"
#include "widgets/prompt_field.h"

class ElidedLabel;
class KorvSwitch;

// Keeps no whitespace at all (tabs, line breaks, no-break and ideographic spaces included), typed or pasted.
class NoSpaceValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

// A field with a view at its right end (a button); the text stops short of it.
class TrailedField : public PromptField
{
    Q_OBJECT
public:
    TrailedField(const QString& text, QWidget* trailing, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    QWidget* m_trailing;
};

// A switch followed by its text; a press anywhere on the row, or Space, asks to flip it.
class SwitchRow : public QAbstractButton
{
    Q_OBJECT
public:
    SwitchRow(const QString& text, bool value, QWidget* parent = nullptr);

    bool value() const;
    void setValue(bool value);

signals:
    void flipRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KorvSwitch* m_switch;
};

// A thin line with a word in its middle.
class WordDivider : public QWidget
{
    Q_OBJECT
public:
    explicit WordDivider(const QString& word, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {200, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_word;
};

// The devices of an account at its limit as one painted view: a divider, "SIGNED IN ON" and one row per
// device with its "Sign out" button. Arrows move between rows; Space, Enter and Return press the row's button.
class DeviceSlots : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceSlots(std::function<void(const ClientDevice&)> onRelease, QWidget* parent = nullptr);

    void setDevices(const QList<ClientDevice>& devices);
    void setReleasing(const QSet<QString>& ids);
    int count() const { return int(m_devices.size()); }
    int current() const { return m_current; }
    // The row's text and button as painted.
    QString rowText(int row) const;
    QString buttonText(int row) const;
    bool buttonEnabled(int row) const;
    QRect buttonRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int rowAt(QPoint at) const;
    QRectF rowRect(int row) const;
    void press(int row);

    std::function<void(const ClientDevice&)> m_onRelease;
    QList<ClientDevice> m_devices;
    QList<ElidedLine> m_lines;
    QSet<QString> m_releasing;
    int m_current = 0;
    int m_hovered = -1;
    int m_pressed = -1;
};

// A box tinted with the danger colour: an optional error glyph, the text (cut at 1,000 characters) and, below
// it, an optional view.
class ErrorBox : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        qreal fill = 0.12;
        qreal border = 0.35;
        bool glyph = true;
        bool dangerText = true; // else the normal text colour
    };
    explicit ErrorBox(QWidget* below = nullptr, QWidget* parent = nullptr);
    ErrorBox(Look look, QWidget* below, QWidget* parent);

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Look m_look;
    ElidedLabel* m_label;
};
