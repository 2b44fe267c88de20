/*
 * Fetches the blacklist a board keeps for its account and hands it out through finished(). start()
 * checks the settings and the address, then runs a single Transfer on the object's own CurlMulti;
 * the transfer calls back through the Listener methods, and read() turns its result into rules or
 * a failure. Settings problems skip the transfer and go through answerLater(). m_transfer marks
 * the running fetch, while m_ended holds a finished one until the event loop may delete it.
 */
#include "engine/accountblacklist.h"

#include "board/listingurl.h"
#include "board/recordstream.h"
#include "board/redaction.h"
#include "engine/curlmulti.h"
#include "engine/listingrequest.h"

namespace kestrelpix {

AccountBlacklistFetch::AccountBlacklistFetch(QObject *parent)
    : QObject(parent)
    , m_curl(new CurlMulti(this))
{
    // The result type has to be known to Qt's meta-type system before it can travel through a
    // queued signal connection.
    qRegisterMetaType<kestrelpix::AccountBlacklist>();
}

AccountBlacklistFetch::~AccountBlacklistFetch()
{
    // Before the CurlMulti, which wants every handle back.
    m_transfer.reset();
    m_ended.reset();
}

void AccountBlacklistFetch::retire()
{
    // A transfer must not be deleted from its own callback.
    m_ended = std::move(m_transfer);
    QMetaObject::invokeMethod(this, [this] { m_ended.reset(); }, Qt::QueuedConnection);
}

void AccountBlacklistFetch::answerLater(const Failure &failure)
{
    AccountBlacklist result;
    result.failure = failure;
    // Redaction uses m_board, so start() must have stored the new board before it calls this.
    result.failure->detail = redactSecrets(result.failure->detail, m_board);
    // From the event loop, as every other answer.
    QMetaObject::invokeMethod(this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

void AccountBlacklistFetch::start(const Board &board, int timeoutSeconds)
{
    // Dropping the old transfer first also leaves isRunning() false when one of the early returns
    // below is taken.
    m_transfer.reset();
    m_board = board;
    const ListingAccess access = listingAccess(board);
    if (!access.ok()) {
        answerLater(Failure::of(FailureKind::BadSettings, access.error));
        return;
    }
    const QUrl url = board.adapter().accountBlacklistUrl(access.base, board.account);
    if (!url.isValid()) {
        answerLater(Failure::of(FailureKind::BadSettings,
                                tr("%1 keeps no blacklist this program can ask for without %2")
                                    .arg(board.name, board.adapter().accountFields().need)));
        return;
    }
    TransferRequest request = listingRequest(url, access, board.caFile, timeoutSeconds);
    request.sizeCap = maxReplyBytes;
    RetryPolicy once;
    once.retries = 0;
    // m_transfer is set before the first hop starts, because transferFinished() compares against
    // it.
    m_transfer = std::make_unique<Transfer>(request, once, *m_curl, static_cast<Transfer::Listener &>(*this));
    m_transfer->startHop();
}

void AccountBlacklistFetch::readyForHop(Transfer &transfer)
{
    // With one request at a time there is no queue to wait in, so a further hop starts at once.
    transfer.startHop();
}

void AccountBlacklistFetch::transferFinished(Transfer &transfer, const TransferResult &result)
{
    if (&transfer != m_transfer.get())
        return;
    const AccountBlacklist blacklist = read(result);
    // Moving the transfer away before the signal makes isRunning() false for the receivers, and
    // one of them may call start() again directly.
    retire();
    emit finished(blacklist);
}

AccountBlacklist AccountBlacklistFetch::read(const TransferResult &result) const
{
    AccountBlacklist blacklist;
    if (!result.ok()) {
        // An error answer is told as a listing's is: the kind, and the
        // board's own words without its secrets.
        blacklist.failure = readListing(result, m_board).failure;
        return blacklist;
    }
    // The record is read whole (it holds no array of records), within the
    // bounds every listing is read in.
    const RecordRead read = readRecords(result.body, RecordPlace{false, {}}, RecordLimits{},
                                        [](nlohmann::json &&) { return true; });
    const std::string member = m_board.adapter().accountBlacklistMember().toStdString();
    // A reply that hit one of the limits is rejected here too, so a truncated list is never passed
    // on as the whole one.
    if (read.stop != RecordStop::None || !read.rest.is_object()) {
        blacklist.failure = Failure::of(FailureKind::BadListing, tr("%1 sent an account record that could not be read")
                                                                      .arg(m_board.name));
        return blacklist;
    }
    const auto rules = read.rest.find(member);
    // A missing or null member is a success with empty rules: ok() is true and no failure is set.
    if (rules == read.rest.end() || rules->is_null())
        return blacklist; // the account keeps none
    if (!rules->is_string()) {
        blacklist.failure = Failure::of(FailureKind::BadListing, tr("%1 sent its blacklist in a form that could "
                                                                    "not be read").arg(m_board.name));
        return blacklist;
    }
    blacklist.rules = redactSecrets(QString::fromStdString(rules->get<std::string>()), m_board);
    return blacklist;
}

} // namespace kestrelpix
