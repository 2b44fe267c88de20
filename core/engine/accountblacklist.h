#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "board/board.h"
#include "engine/failure.h"
#include "engine/transfer.h"

namespace kestrelpix {

class CurlMulti;

// The blacklist a board keeps for the account, as it sent it.
struct AccountBlacklist {
    QString rules; // one a line, as the board keeps them, every secret of the board taken out
    std::optional<Failure> failure;
    bool ok() const { return !failure.has_value(); }
};

// Asks a board for the blacklist it keeps for the account in the board's
// settings, where its family knows one: one request with the listings'
// credentials, kept to the board's own origin, its CA file, a small size
// cap; the reply is read as a stream within the listings' bounds. Never
// retried: the user waits for the answer and can ask again.
class AccountBlacklistFetch : public QObject, private Transfer::Listener
{
    Q_OBJECT

public:
    // Far more than any board's own blacklist holds.
    static constexpr qint64 maxReplyBytes = 1024 * 1024;

    explicit AccountBlacklistFetch(QObject *parent = nullptr);
    ~AccountBlacklistFetch() override;

    // A fetch still running is dropped without an answer.
    void start(const Board &board, int timeoutSeconds = 20);
    bool isRunning() const { return m_transfer != nullptr; }

signals:
    void finished(const kestrelpix::AccountBlacklist &result);

private:
    void readyForHop(Transfer &transfer) override;
    void transferFinished(Transfer &transfer, const TransferResult &result) override;
    AccountBlacklist read(const TransferResult &result) const;
    void answerLater(const Failure &failure);
    void retire();

    CurlMulti *m_curl;
    std::unique_ptr<Transfer> m_transfer;
    std::unique_ptr<Transfer> m_ended; // finished, deleted from the event loop
    Board m_board;
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::AccountBlacklist)
