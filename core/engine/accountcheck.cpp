/*
 * Checks whether a board takes the account in its settings by asking it for one listing page.
 * start() copies the board, builds the request and starts a Transfer; transferFinished() has
 * verdictOf() turn the result into a verdict and a message, retires the transfer and emits
 * finished(). A board whose settings give no usable access gets its answer from start() without a
 * request. The stored board and m_withAccount must stay those of the running transfer, as the
 * wording depends on them.
 */
#include "engine/accountcheck.h"

#include "board/listingurl.h"
#include "board/redaction.h"
#include "engine/curlmulti.h"
#include "engine/listingrequest.h"

namespace kestrelpix {

namespace {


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

void AccountCheck::start(const Board &board, int timeoutSeconds)
{
    m_transfer.reset();
    m_board = board;
    // Kept for the answer, where it decides between the wording for a refused account and that for
    // a missing one.
    m_withAccount = board.account.isSet();

    const ListingAccess access = listingAccess(board);
    if (!access.ok()) {
        // The verdict keeps its default, Failed, and the HTTP status stays 0, since nothing was
        // sent.
        AccountCheckResult result;
        result.withAccount = m_withAccount;
        result.message = redactSecrets(tr("%1 was not asked: %2").arg(board.name, access.error), board);
        // From the event loop, as every other answer.
        QMetaObject::invokeMethod(this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
        return;
    }
    // One post is enough to tell, where the board takes a page size.
    const QUrl url = listingUrl(board, access.base, QString(), ListingPosition{}, 1);
    RetryPolicy once;
    once.retries = 0; // the user waits for this answer and can press again
    m_transfer = std::make_unique<Transfer>(listingRequest(url, access, board.caFile, timeoutSeconds),
                                            once, *m_curl, static_cast<Transfer::Listener &>(*this));
    m_transfer->startHop();
}

void AccountCheck::readyForHop(Transfer &transfer)
{
    transfer.startHop();
}

void AccountCheck::transferFinished(Transfer &transfer, const TransferResult &result)
{
    // Only the current transfer may answer; a result from any other is ignored.
    if (&transfer != m_transfer.get())
        return;
    const AccountCheckResult verdict = verdictOf(result);
    // Retired before the signal, so that isRunning() is already false for the receivers and they
    // can start another check.
    retire();
    emit finished(verdict);
}

// The tests run from the most telling outcome to the least: a readable listing, a refusal, no
// answer, an oversized reply, then the rest. Only the first two set a verdict; the others leave it
// at Failed and differ in their message.
AccountCheckResult AccountCheck::verdictOf(const TransferResult &transferResult) const
{
    const QString board = m_board.name;
    const QString accountParts = m_board.adapter().accountFields().parts;
    AccountCheckResult result;
    result.withAccount = m_withAccount;
    result.httpStatus = transferResult.httpStatus;

    const ListingRead read = readListing(transferResult, m_board);
    if (read.ok()) {
        result.verdict = AccountCheckResult::Accepted;
        result.message = m_withAccount ? tr("%1 accepts this account.").arg(board)
                                       : tr("%1 answers without an account.").arg(board);
    } else if (isAccountRefusal(*read.failure)) {
        // With an account set, a 401 from a szurubooru board reads "refused this account (HTTP
        // 401): check the user name and token"; without one, the message says what the board needs
        // instead.
        result.verdict = AccountCheckResult::Refused;
        result.httpStatus = read.failure->httpStatus;
        result.message = m_withAccount
            ? tr("%1 refused this account (HTTP %2): check the %3.").arg(board).arg(result.httpStatus).arg(accountParts)
            : tr("%1 refused the request (HTTP %2): it needs a %3.").arg(board).arg(result.httpStatus).arg(accountParts);
    } else if (isUnanswered(*read.failure)) {
        result.message = tr("%1 did not answer: %2").arg(board, describeFailure(*read.failure));
    } else if (read.failure->kind == FailureKind::TooLarge) {
        result.message = tr("%1 could not be checked: its reply is far larger than a listing").arg(board);
    } else {
        result.message = tr("%1 did not list any posts: %2").arg(board, describeFailure(*read.failure));
    }
    // Done once, after the branches, so that every message passes through it, including those that
    // quote a failure's description.
    result.message = redactSecrets(result.message, m_board);
    return result;
}

} // namespace kestrelpix
