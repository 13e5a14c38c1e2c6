#pragma once

#include <functional>

#include <QWidget>

#include "screens/home_texts.h"
#include "widgets/elided_line.h"

class KorvButton;

// The home page's alert: a box tinted with its tone, the icon, the title over at most two lines of body, and at
// the right end an optional plain secondary action and an optional filled primary one.
class HomeBanner : public QWidget
{
    Q_OBJECT
public:
    explicit HomeBanner(QWidget* parent = nullptr);
    ~HomeBanner() override;

    void setAlert(const HomeAlert& alert, std::function<void()> onPrimary, std::function<void()> onSecondary);
    const HomeAlert& alert() const { return m_alert; }
    QWidget* primaryButton() const;
    QWidget* secondaryButton() const;
    // The body's lines as shown at the present width.
    QStringList bodyLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    qreal textWidth(int width) const;

    HomeAlert m_alert{};
    ElidedLine m_title;
    ElidedLines m_body;
    KorvButton* m_secondary;
    KorvButton* m_primary;
    std::function<void()> m_onPrimary;
    std::function<void()> m_onSecondary;
};
