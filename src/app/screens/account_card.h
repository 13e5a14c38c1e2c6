#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "models/profile.h"
#include "widgets/elided_line.h"

class KorvIconButton;
class KorvRowList;
class QuotaBar;
class StatusPill;

// The account card at the top of the settings page: avatar and identity, status, quota, and the devices in
// use with a "Sign out" link each. Changed in place by setProfile; panel texts are painted as plain lines.
class AccountCard : public QWidget
{
    Q_OBJECT
public:
    AccountCard(std::function<void(const QString& text)> onCopyUsername,
                std::function<void(const ClientDevice& device)> onRelease, QWidget* parent = nullptr);
    ~AccountCard() override;

    void setProfile(const Profile& profile);
    const std::optional<Profile>& profile() const { return m_profile; }

    // What the card shows, for tests.
    QString initialsText() const { return m_initials; }
    QString nameText() const { return m_name.source(); }
    QString usageText() const { return m_usage.source(); }
    QString deviceUsageText() const { return m_deviceUsage.source(); }
    bool deviceUsageWarns() const;
    // The device list, one row per device with its "Sign out" link.
    KorvRowList* devices() const { return m_devices; }
    // A device's line as shown: name (or "Unknown device"), " · " and the platform when there is one.
    static QString deviceLine(const ClientDevice& device);
    // The usage line: "Up to N device(s) at a time" without a count in use, else "Devices N of M".
    static QString deviceUsage(const Profile& profile);
    // The traffic line: "Unlimited data", or "<used, 2 decimals> of <limit, no decimals> GB used".
    static QString trafficUsage(const Profile& profile);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {240, sizeHint().height()}; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry;
    Geometry geometryFor(int width) const;
    void applyPill(const Profile& profile);
    void place();

    std::function<void(const ClientDevice&)> m_onRelease;
    std::optional<Profile> m_profile;
    QString m_initials;
    ElidedLine m_name;
    ElidedLine m_username;
    ElidedLine m_days;
    ElidedLine m_usage;
    ElidedLine m_owner;
    ElidedLine m_deviceUsage;
    QList<ElidedLine> m_deviceLines;
    KorvIconButton* m_copy;
    StatusPill* m_pill;
    QuotaBar* m_quota;
    KorvRowList* m_devices;
};
