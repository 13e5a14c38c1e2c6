#pragma once

#include <QString>

// What the kill switch says once the recovery gave up, held and not: the texts' table and the recovery both show it.
inline const QString heldGiveUp = QStringLiteral(
    "Could not get the tunnel back. Programs that use the system proxy are still blocked — reconnect, or turn the "
    "kill switch off to go without protection.");
inline const QString unheldGiveUp =
    QStringLiteral("Could not get the tunnel back. Traffic is not protected — reconnect, or disconnect.");
