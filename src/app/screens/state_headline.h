#pragma once

#include <tuple>

#include <QWidget>

#include "screens/home_texts.h"
#include "widgets/elided_line.h"
#include "widgets/kept_picture.h"
#include "widgets/transition.h"

class FrameClock;
class StatusPill;

// The home's state words: a pill (pulsing while connected), the title and the subtitle, centred. A changed
// title or subtitle cross-fades over 260 ms.
class StateHeadline : public QWidget
{
    Q_OBJECT
public:
    explicit StateHeadline(const HomeHeadline& headline, QWidget* parent = nullptr);
    ~StateHeadline() override;

    void setHeadline(const HomeHeadline& headline);
    const HomeHeadline& headline() const { return m_headline; }
    StatusPill* pill() const { return m_pill; }
    FrameClock* clock() const { return m_clock; }
    bool isFading() const;

    static int preferredHeight();
    QSize sizeHint() const override { return {300, preferredHeight()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int now() const;
    // Both lines at `at` into their fades.
    void paintLines(QPainter& painter, int at) const;

    HomeHeadline m_headline;
    StatusPill* m_pill;
    FrameClock* m_clock;
    ElidedLine m_title;
    ElidedLine m_subtitle;
    ElidedLine m_oldTitle;
    ElidedLine m_oldSubtitle;
    Transition m_titleFade;
    Transition m_subtitleFade;
    // The settled title and subtitle.
    KeptPicture<std::tuple<QString, QString>> m_settled;
};
