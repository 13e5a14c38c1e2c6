#include "device_id.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>

#include "services/preference_read.h"
#include "services/storage.h"

namespace {

// A value of another kind is replaced like a missing one.
QString storedText(const char* key, QString (Storage::*getter)() const)
{
    const Storage* storage = Storage::instance();
    return storage ? readPreference(key, QString(), [&] { return (storage->*getter)(); }) : QString();
}

// Detached: the identity is already settled for this run; a failed save only means the next run makes it again.
QCoro::Task<> keep(QPointer<Storage> storage, QCoro::Task<> (Storage::*setter)(const QString&), QString value)
{
    if (!storage) {
        co_return;
    }
    try {
        co_await ((*storage).*setter)(value);
    } catch (const StorageError& error) {
        qWarning().noquote() << "device identity not saved:" << error.message();
    }
}

} // namespace

QList<std::pair<QByteArray, QByteArray>> DeviceIdentity::headers()
{
    return {
        {QByteArrayLiteral("X-Device-Id"), id().toUtf8()},
        {QByteArrayLiteral("X-Device-Name"), name().toUtf8()},
        {QByteArrayLiteral("X-Device-Platform"), QByteArrayLiteral("windows")},
    };
}

QString DeviceIdentity::id()
{
    if (const QString stored = storedText("device_id", &Storage::deviceId); !stored.isEmpty()) {
        return stored;
    }
    if (!s_id) {
        s_id = generate();
    }
    if (Storage* storage = Storage::instance()) {
        keep(storage, &Storage::setDeviceId, *s_id);
    }
    return *s_id;
}

QString DeviceIdentity::name()
{
    if (const QString stored = storedText("device_name", &Storage::deviceName); !stored.isEmpty()) {
        return stored;
    }
    if (!s_name) {
        const QString host = hostName();
        s_name = host.isEmpty() ? QStringLiteral("windows device") : host;
    }
    if (Storage* storage = Storage::instance()) {
        keep(storage, &Storage::setDeviceName, *s_name);
    }
    return *s_name;
}

void DeviceIdentity::overrideHostName(std::optional<QString> hostName)
{
    s_hostOverride = std::move(hostName);
    s_id.reset();
    s_name.reset();
}

QString DeviceIdentity::generate()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QString DeviceIdentity::hostName()
{
    return s_hostOverride ? *s_hostOverride : QSysInfo::machineHostName();
}
