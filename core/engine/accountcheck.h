#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "board/board.h"
#include "engine/transfer.h"

namespace kestrelpix {

class CurlMulti;

struct AccountCheckResult {
    enum Verdict {
        Accepted, // the board listed posts
        Refused,  // the board answered 401 or 403
        Failed,   // anything else: unreachable, another status, not a listing
    };
    Verdict verdict = Failed;
    bool withAccount = false; // credentials were sent
    int httpStatus = 0;
    QString message; // plain words for the user, every secret taken out
};

// Tells whether a board takes an account: one listing request, the first
// page of an empty search, with the settings given; nothing is saved. The
// request is made as a batch makes its listings (the board's CA file, the
// size cap, credentials kept to the board's origin), but never retried.
class AccountCheck : public QObject, private Transfer::Listener
{
    Q_OBJECT

public:
    explicit AccountCheck(QObject *parent = nullptr);
    ~AccountCheck() override;

    // A check still running is dropped without an answer.
    void start(const Board &board, int timeoutSeconds = 20);
    bool isRunning() const { return m_transfer != nullptr; }

signals:
    void finished(const kestrelpix::AccountCheckResult &result);

private:
    void readyForHop(Transfer &transfer) override;
    void transferFinished(Transfer &transfer, const TransferResult &result) override;
    AccountCheckResult verdictOf(const TransferResult &result) const;
    void retire();

    CurlMulti *m_curl;
    std::unique_ptr<Transfer> m_transfer;
    std::unique_ptr<Transfer> m_ended; // finished, deleted from the event loop
    Board m_board;
    bool m_withAccount = false;
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::AccountCheckResult)
