/*
 * Puts one of the program's HTTP clients through a single operation against a URL and turns the
 * outcome into text a test can compare. The entry point at the end picks a helper coroutine by
 * client kind, and the helper makes the client, awaits it and returns either a failure sentence or
 * a short success word. Where a helper catches, it catches just that client's own exception type,
 * so another type still reaches the awaiting test. Optional limits are translated into each
 * client's own settings.
 */
#include "client_attempts.h"

#include "services/api.h"
#include "services/subscription_service.h"
#include "services/update_service.h"
#include "services/vpn/core_download_exception.h"
#include "services/vpn/core_manager.h"
#include "services/vpn/reachability.h"

namespace korvtest {

namespace {

// The head limit stands in for the request, stall and logout limits alike, while total and cap
// each fill one field. Without limits the options stay default-constructed.
PanelApiOptions panelOptions(const std::optional<AttemptLimits>& limits)
{
    PanelApiOptions options;
    if (limits) {
        options.requestLimit = limits->head;
        options.stallLimit = limits->head;
        options.totalLimit = limits->total;
        options.logoutLimit = limits->head;
        options.maxBody = limits->cap;
    }
    return options;
}

// The URL and limits are taken by value because the coroutine outlives the call that started it: a
// reference to the caller's parameters would dangle after the first suspension.
QCoro::Task<QString> signIn(QUrl url, std::optional<AttemptLimits> limits)
{
    try {
        co_await PanelApi::create(url.toString(QUrl::StripTrailingSlash), std::nullopt, {}, panelOptions(limits))
            ->login(QStringLiteral("user"), QStringLiteral("secret"));
    } catch (const ApiException& failure) {
        co_return failure.message();
    }
    co_return QStringLiteral("signed in");
}

QCoro::Task<QString> checkUpdate(QUrl url, std::optional<AttemptLimits> limits)
{
    try {
        co_await UpdateService::tryCheck(
            PanelApi::create(url.toString(QUrl::StripTrailingSlash), std::nullopt, {}, panelOptions(limits)),
            QStringLiteral("1.0.0"));
    } catch (const ApiException& failure) {
        co_return failure.message();
    }
    co_return QStringLiteral("checked");
}

QCoro::Task<QString> downloadUpdate(QUrl url, std::optional<AttemptLimits> limits)
{
    const UpdateInfo info(
        {.available = true, .latest = "9.0", .url = url.resolved(QUrl("/korv-setup.exe")).toString()});
    UpdateDownloadLimits bounds;
    if (limits) {
        bounds = {.head = limits->head, .stall = limits->head, .total = limits->total, .maxBytes = limits->cap};
    }
    try {
        co_await UpdateService::download(info, {}, bounds);
    } catch (const UpdateDownloadException& failure) {
        co_return failure.message();
    }
    co_return QStringLiteral("downloaded");
}

QCoro::Task<QString> downloadCore()
{
    try {
        co_await CoreManager::download();
    } catch (const CoreDownloadException& failure) {
        // Just the first recorded attempt is reported; value(0) gives an empty string instead of
        // failing when the list is empty.
        co_return failure.attempts().value(0);
    }
    co_return QStringLiteral("installed");
}

QCoro::Task<QString> fetchSubscription(QUrl url, std::optional<AttemptLimits> limits)
{
    // This client takes one time limit, so total is used and head has no effect here.
    SubscriptionService service(limits ? SubscriptionOptions{.limit = limits->total, .maxBody = limits->cap}
                                       : SubscriptionOptions{});
    const SubscriptionResult result = co_await service.fetch(url.toString(), QStringLiteral("sub"));
    co_return result.error.value_or(QStringLiteral("%1 servers").arg(result.servers.size()));
}

QCoro::Task<QString> probe(QUrl url, std::optional<AttemptLimits> limits)
{
    // Without limits, the engine's traffic check.
    const bool reached = co_await Reachability::probe(url, limits ? limits->head / 2 : std::chrono::seconds(6));
    co_return reached ? QStringLiteral("reachable") : QStringLiteral("unreachable");
}

} // namespace

QCoro::Task<QString> attempt(HttpClientKind client, QUrl url, std::optional<AttemptLimits> limits)
{
    switch (client) {
    case HttpClientKind::signIn:
        return signIn(url, limits);
    case HttpClientKind::updateCheck:
        return checkUpdate(url, limits);
    case HttpClientKind::updateDownload:
        return downloadUpdate(url, limits);
    case HttpClientKind::coreDownload:
        return downloadCore();
    case HttpClientKind::subscription:
        return fetchSubscription(url, limits);
    // Leaves the switch so that the function ends in a return on every path; an enumerator added
    // without a case would also end up probing.
    case HttpClientKind::probe:
        break;
    }
    return probe(url, limits);
}

} // namespace korvtest
