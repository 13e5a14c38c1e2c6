#pragma once

#include <functional>

#include <QWidget>

class KorvIconButton;
class KorvSpinner;

// "Test all servers": a speedometer button that shows a 15 px spinner and ignores taps while a test runs.
class TestAllButton : public QWidget
{
    Q_OBJECT
public:
    explicit TestAllButton(QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    KorvIconButton* button() const { return m_button; }
    KorvSpinner* spinner() const { return m_spinner; }

    std::function<void()> onTap;

    QSize sizeHint() const override { return {34, 34}; }

private:
    KorvIconButton* m_button;
    KorvSpinner* m_spinner;
    bool m_busy = false;
};
