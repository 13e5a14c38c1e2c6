#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "base/json_text.h"
#include "models/client_device.h"
#include "models/client_session.h"
#include "models/profile.h"
#include "services/http_exchange.h"

class HttpClient;

// Every failed panel call. `message` is the sentence to show; `devices` is read once from the body.
class ApiException : public std::exception
{
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<QString> code = std::nullopt, Json body = Json::object());

    const QString& message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QString>& code() const { return m_code; }
    const Json& body() const { return m_body; }
    const QList<ClientDevice>& devices() const { return m_devices; }
    bool isDeviceLimit() const { return m_code == QLatin1String("device_limit"); }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::optional<int> m_statusCode;
    std::optional<QString> m_code;
    Json m_body;
    QList<ClientDevice> m_devices;
    std::string m_what;
};

struct PanelApiOptions
{
    std::chrono::milliseconds requestLimit{std::chrono::seconds(20)}; // to the answer's head
    std::chrono::milliseconds stallLimit{std::chrono::seconds(20)}; // the longest pause in a body
    std::chrono::milliseconds totalLimit{std::chrono::seconds(60)}; // one request, body included
    std::chrono::milliseconds logoutLimit{std::chrono::seconds(4)};
    qint64 maxBody = 32LL * 1024 * 1024;
    std::size_t maxValues = JsonText::maxValues; // in one answer's JSON document
};

struct LoginResult
{
    ClientSession session;
    QString token;
};

struct HeartbeatResult
{
    std::optional<QString> blockedReason;
    bool canConnect = false;
    Profile profile;
};

// The address to use for a typed panel address.
struct ResolvedBase
{
    QString url;
    // Guessed https but only plain http answered: a password must not be sent there.
    bool insecureFallback = false;
};

// The client of one panel's JSON API. Always held in a shared_ptr: every call keeps the instance alive until
// it ends, so an owner may drop it mid-call.
class PanelApi : public std::enable_shared_from_this<PanelApi>
{
public:
    static std::shared_ptr<PanelApi> create(const QString& baseUrl, std::optional<QString> token = std::nullopt,
                                            const QString& sourceId = {}, PanelApiOptions options = {});
    ~PanelApi();
    PanelApi(const PanelApi&) = delete;
    PanelApi& operator=(const PanelApi&) = delete;

    QCoro::Task<QString> ping();
    QCoro::Task<LoginResult> login(QString username, QString password);
    QCoro::Task<ClientSession> session();
    QCoro::Task<HeartbeatResult> heartbeat();
    // Waits at most the logout limit; never fails.
    QCoro::Task<void> logout();
    QCoro::Task<QList<ClientDevice>> releaseDevice(QString id, QString username, QString password);
    QCoro::Task<Json> checkUpdate(QString version);
    void close();

    const QString& baseUrl() const { return m_baseUrl; }
    const std::optional<QString>& token() const { return m_token; }
    const QString& sourceId() const { return m_sourceId; }

    // The refusal of an address that carries a user name or password: it would be kept in the stored base URL.
    static inline const QString userInfoRefused =
        QStringLiteral("Use a panel address without a user name or password in it; type those in their own fields.");
    static bool hasUserInfo(const QString& url);

    static QString normalizeBaseUrl(const QString& text);
    static QString guessScheme(const QString& text);
    // The addresses to probe, in order; a typed scheme gives one address that needs no probe.
    struct Candidates
    {
        QStringList urls;
        bool probe = true;
    };
    static Candidates baseUrlCandidates(const QString& typed);
    static QCoro::Task<ResolvedBase> probeCandidates(Candidates candidates, PanelApiOptions options = {});
    static QCoro::Task<ResolvedBase> resolveBaseUrl(QString typed, PanelApiOptions options = {});

    // Reading an answer: the object of a success, else the ApiException of the failure.
    static Json decode(const HttpAnswer& answer, std::size_t maxValues = JsonText::maxValues);
    // Readers of a decoded answer; a missing or mistyped required value is an ApiException.
    static QString readPing(const Json& answer);
    static LoginResult readLogin(const Json& answer, const QString& sourceId);
    static ClientSession readSession(const Json& answer, const QString& sourceId);
    static HeartbeatResult readHeartbeat(const Json& answer);
    // Never fails: a malformed list is an empty one.
    static QList<ClientDevice> readDevices(const Json& answer);
    static QString describeNonJson(int status, const QString& text);

private:
    PanelApi(QString baseUrl, std::optional<QString> token, QString sourceId, PanelApiOptions options);

    // Decodes the answer and reads it with `read`; a large answer is read off the UI thread, so `read` must not
    // touch this instance.
    template<typename Result>
    QCoro::Task<Result> request(QByteArray method, QString path, std::optional<Json> body, bool carriesPassword,
                                std::function<Result(const Json&)> read);
    QCoro::Task<HttpAnswer> send(QByteArray method, QString path, std::optional<Json> body, bool carriesPassword,
                                 HttpLimits limits);
    HttpLimits limits() const;

    QString m_baseUrl;
    std::optional<QString> m_token;
    QString m_sourceId;
    PanelApiOptions m_options;
    HttpClient* m_client = nullptr;
};
