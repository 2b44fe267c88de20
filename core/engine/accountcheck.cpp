#include "engine/accountcheck.h"

#include "board/listingurl.h"
#include "board/redaction.h"
#include "engine/curlmulti.h"
#include "engine/listingrequest.h"

namespace kestrelpix {

namespace {

QString accountParts(Service service)
{
    return service == Danbooru ? AccountCheck::tr("login and API key") : AccountCheck::tr("user id and API key");
}

bool hasAccount(Service service, const BoardSettings &settings)
{
    return service == Danbooru ? !settings.danbooruLogin.isEmpty() && !settings.danbooruApiKey.isEmpty()
                               : !settings.gelbooruUserId.isEmpty() && !settings.gelbooruApiKey.isEmpty();
}

// The board never answered with a status of its own.
bool isUnanswered(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::Network:
    case FailureKind::TimedOut:
    case FailureKind::TooSlow:
    case FailureKind::Tls:
    case FailureKind::UnsupportedAddress:
        return true;
    default:
        return false;
    }
}

} // namespace

AccountCheck::AccountCheck(QObject *parent)
    : QObject(parent)
    , m_curl(new CurlMulti(this))
{
    qRegisterMetaType<kestrelpix::AccountCheckResult>();
}

AccountCheck::~AccountCheck()
{
    // Before the CurlMulti, which wants every handle back.
    m_transfer.reset();
    m_ended.reset();
}

void AccountCheck::retire()
{
    // A transfer must not be deleted from its own callback: it waits for
    // the event loop.
    m_ended = std::move(m_transfer);
    QMetaObject::invokeMethod(this, [this] { m_ended.reset(); }, Qt::QueuedConnection);
}

void AccountCheck::start(Service service, const BoardSettings &settings, int timeoutSeconds)
{
    m_transfer.reset();
    m_service = service;
    m_settings = settings;
    m_withAccount = hasAccount(service, settings);

    const ListingAccess access = listingAccess(service, settings);
    if (!access.ok()) {
        AccountCheckResult result;
        result.withAccount = m_withAccount;
        result.message = redactSecrets(tr("%1 was not asked: %2").arg(boardName(service), access.error), settings);
        // From the event loop, as every other answer.
        QMetaObject::invokeMethod(this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
        return;
    }
    const QUrl url = listingUrl(service, access.base, QString(), 1, settings,
                                service == Danbooru ? QStringLiteral("1") : QString());
    RetryPolicy once;
    once.retries = 0; // the user waits for this answer and can press again
    m_transfer = std::make_unique<Transfer>(listingRequest(url, access, settings.caFile(service), timeoutSeconds),
                                            once, *m_curl, static_cast<Transfer::Listener &>(*this));
    m_transfer->startHop();
}

void AccountCheck::readyForHop(Transfer &transfer)
{
    transfer.startHop();
}

void AccountCheck::transferFinished(Transfer &transfer, const TransferResult &result)
{
    if (&transfer != m_transfer.get())
        return;
    const AccountCheckResult verdict = verdictOf(result);
    retire();
    emit finished(verdict);
}

AccountCheckResult AccountCheck::verdictOf(const TransferResult &transferResult) const
{
    const QString board = boardName(m_service);
    AccountCheckResult result;
    result.withAccount = m_withAccount;
    result.httpStatus = transferResult.httpStatus;

    const ListingRead read = readListing(transferResult, m_settings);
    if (read.ok()) {
        result.verdict = AccountCheckResult::Accepted;
        result.message = m_withAccount ? tr("%1 accepts this account.").arg(board)
                                       : tr("%1 answers without an account.").arg(board);
    } else if (isAccountRefusal(*read.failure)) {
        result.verdict = AccountCheckResult::Refused;
        result.httpStatus = read.failure->httpStatus;
        result.message = m_withAccount
            ? tr("%1 refused this account (HTTP %2): check the %3.").arg(board).arg(result.httpStatus).arg(accountParts(m_service))
            : tr("%1 refused the request (HTTP %2): it needs a %3.").arg(board).arg(result.httpStatus).arg(accountParts(m_service));
    } else if (isUnanswered(*read.failure)) {
        result.message = tr("%1 did not answer: %2").arg(board, describeFailure(*read.failure));
    } else if (read.failure->kind == FailureKind::TooLarge) {
        result.message = tr("%1 could not be checked: its reply is far larger than a listing").arg(board);
    } else {
        result.message = tr("%1 did not list any posts: %2").arg(board, describeFailure(*read.failure));
    }
    result.message = redactSecrets(result.message, m_settings);
    return result;
}

} // namespace kestrelpix
