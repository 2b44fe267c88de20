#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "board/boardsettings.h"
#include "board/service.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrelpix {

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
// page of an empty search, with the settings given; nothing is saved.
class AccountCheck : public QObject
{
    Q_OBJECT

public:
    explicit AccountCheck(QObject *parent = nullptr);
    ~AccountCheck() override;

    // A check still running is dropped without an answer.
    void start(Service service, const BoardSettings &settings, int timeoutSeconds = 20);
    bool isRunning() const { return !m_reply.isNull(); }

signals:
    void finished(const kestrelpix::AccountCheckResult &result);

private:
    void onFinished(QNetworkReply *reply);
    void finish(AccountCheckResult result);

    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    Service m_service = Gelbooru;
    BoardSettings m_settings;
    bool m_withAccount = false;
};

} // namespace kestrelpix

Q_DECLARE_METATYPE(kestrelpix::AccountCheckResult)
