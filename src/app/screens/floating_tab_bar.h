#pragma once

#include <array>
#include <functional>

#include <QImage>
#include <QWidget>

#include "screens/shell_pages.h"

// The narrow layout's navigation: a 62 px pill of five tabs floating over the page, on a blurred picture of
// what lies behind it. The shell hands it that picture whenever the page changes under it (never per frame).
class FloatingTabBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 62;

    FloatingTabBar(PageKey current, const std::array<PageEntry, pageCount>& pages,
                   std::function<void(PageKey)> onSelect, QWidget* parent = nullptr);
    ~FloatingTabBar() override;

    void setCurrent(PageKey current);
    PageKey current() const { return m_current; }
    QWidget* tab(PageKey key) const;

    // What lies behind the bar, at any scale: blurred here and stretched over the bar.
    void setBackdrop(const QImage& behind);
    const QImage& backdrop() const { return m_backdrop; }
    // `image` blurred by a Gaussian of about `sigma` pixels (three box passes each way).
    static QImage blurred(const QImage& image, qreal sigma);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Tab;
    void place();

    PageKey m_current;
    std::array<Tab*, pageCount> m_tabs{};
    QImage m_backdrop;
};
