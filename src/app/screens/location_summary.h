#pragma once

#include <optional>

#include <QWidget>

#include "models/server_config.h"

// The narrow sheet's line on the selected server: flag, name, place · latency · load · protocol, "SELECTED".
class LocationSummary : public QWidget
{
    Q_OBJECT
public:
    explicit LocationSummary(QWidget* parent = nullptr);

    // Hidden without a server.
    void setServer(const std::optional<ServerConfig>& server, std::optional<int> ms);
    // The name and the line as painted.
    QStringList shownTexts() const;

    QSize sizeHint() const override { return {320, 42}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ServerConfig> m_server;
    QString m_line;
};
