/*
 * Sends one listing request to a board and turns the outcome into a verdict and a message. start()
 * drops a running check, remembers the service and settings, and sends the request; onFinished()
 * sorts the reply and emits the answer through finish(). A request that cannot be built takes the
 * same way out without touching the network. m_reply marks the check in progress, so one object
 * runs one check at a time.
 */
#include "board/accountcheck.h"

#include "board/listingreply.h"
#include "board/listingurl.h"
#include "board/redaction.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace kestrelpix {

namespace {

// A first listing page is a few hundred kilobytes at most.
constexpr qint64 maxReplyBytes = 4 * 1024 * 1024;
// Set on a reply that is aborted for its size, so that onFinished() can tell this abort from a
// timeout.
const char tooLargeProperty[] = "kestrelpixTooLarge";

QString boardName(Service service)
{
    return service == Danbooru ? QStringLiteral("Danbooru") : QStringLiteral("Gelbooru");
}

QString accountParts(Service service)
{
    return service == Danbooru ? AccountCheck::tr("login and API key") : AccountCheck::tr("user id and API key");
}

// Both halves must be filled in: a login without a key counts as no account, which changes the
// wording of the answer.
bool hasAccount(Service service, const BoardSettings &settings)
{
    return service == Danbooru ? !settings.danbooruLogin.isEmpty() && !settings.danbooruApiKey.isEmpty()
                               : !settings.gelbooruUserId.isEmpty() && !settings.gelbooruApiKey.isEmpty();
}

// Not the reply's errorString(): that quotes the address, key and all.
QString networkProblem(QNetworkReply::NetworkError error, int timeoutSeconds)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return AccountCheck::tr("the connection was refused");
    case QNetworkReply::HostNotFoundError:
        return AccountCheck::tr("the host was not found");
    // A transfer timeout aborts the reply and so can arrive as a cancelled operation. The abort
    // for size ends the same way, but onFinished() deals with it before asking here.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return AccountCheck::tr("no answer within %1 s").arg(timeoutSeconds);
    case QNetworkReply::SslHandshakeFailedError:
        return AccountCheck::tr("the secure connection could not be set up");
    case QNetworkReply::RemoteHostClosedError:
        return AccountCheck::tr("the server closed the connection early");
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return AccountCheck::tr("the board sent the request elsewhere");
    default:
        return AccountCheck::tr("network error %1").arg(int(error));
    }
}

} // namespace

AccountCheck::AccountCheck(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<kestrelpix::AccountCheckResult>();
}

AccountCheck::~AccountCheck()
{
    // abort() emits finished() at once, so without the disconnect onFinished() would run and send
    // out an answer in the middle of destruction.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

void AccountCheck::start(Service service, const BoardSettings &settings, int timeoutSeconds)
{
    // Disconnected first, as in the destructor, so the dropped check gives no answer. onFinished()
    // will then not run for this reply, so its deletion is scheduled here.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // Kept until the reply arrives: onFinished() names the board and takes out the secrets by the
    // values this request was made with.
    m_service = service;
    m_settings = settings;
    m_withAccount = hasAccount(service, settings);

    const ListingRequest listing = listingRequest(service, QString(), 1, settings,
                                                  service == Danbooru ? QStringLiteral("1") : QString());
    if (!listing.ok()) {
        AccountCheckResult result;
        result.withAccount = m_withAccount;
        result.message = tr("%1 was not asked: %2").arg(boardName(service), listing.error);
        // From the event loop, as every other answer.
        QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request = listing.request;
    // Qt counts this in milliseconds: 20 s becomes 20000.
    request.setTransferTimeout(timeoutSeconds * 1000);
    QNetworkReply *reply = m_network->get(request);
    reply->setProperty("kestrelpixTimeout", timeoutSeconds);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // Stops an oversized body while it is still arriving, at the first progress report above
        // 4194304 bytes. The mark has to come before abort(), which runs onFinished() before it
        // returns.
        if (received > maxReplyBytes && !reply->property(tooLargeProperty).toBool()) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void AccountCheck::onFinished(QNetworkReply *reply)
{
    // Deleted later, not now: this runs inside the reply's own signal, and its status and body are
    // still read below.
    reply->deleteLater();
    // Cleared before the answer goes out, so a slot on finished() sees isRunning() as false and
    // can start another check without aborting this reply.
    m_reply.clear();
    const QString board = boardName(m_service);
    AccountCheckResult result;
    result.withAccount = m_withAccount;
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Tested first because an aborted reply may already carry status 200, and its cut-off body
    // would otherwise go to the parser.
    if (reply->property(tooLargeProperty).toBool()) {
        result.message = tr("%1 could not be checked: its reply is far larger than a listing").arg(board);
    } else if (result.httpStatus == 401 || result.httpStatus == 403) {
        result.verdict = AccountCheckResult::Refused;
        result.message = m_withAccount
            ? tr("%1 refused this account (HTTP %2): check the %3.").arg(board).arg(result.httpStatus).arg(accountParts(m_service))
            : tr("%1 refused the request (HTTP %2): it needs a %3.").arg(board).arg(result.httpStatus).arg(accountParts(m_service));
    } else if (result.httpStatus == 0 && reply->error() != QNetworkReply::NoError) {
        result.message = tr("%1 could not be reached: %2")
                             .arg(board, networkProblem(reply->error(), reply->property("kestrelpixTimeout").toInt()));
    } else {
        // Statuses other than 401 and 403 come here too, even when Qt reports an error: a 500 goes
        // to the parser with its body.
        const ListingPage page = parseListingReply(result.httpStatus, reply->readAll());
        if (page.ok()) {
            result.verdict = AccountCheckResult::Accepted;
            result.message = m_withAccount ? tr("%1 accepts this account.").arg(board)
                                           : tr("%1 answers without an account.").arg(board);
        } else {
            result.message = tr("%1 did not list any posts: %2").arg(board, page.error);
        }
    }
    // Done once on the finished text, so it covers whichever branch above wrote the message.
    result.message = redactSecrets(result.message, m_settings);
    finish(result);
}

void AccountCheck::finish(AccountCheckResult result)
{
    emit finished(result);
}

} // namespace kestrelpix
