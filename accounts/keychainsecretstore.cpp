#include "keychainsecretstore.h"

#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>
#include <utility>

namespace kestrelpix {

namespace {

const QString serviceName = QStringLiteral("Kestrelpix");

SecretResult resultOf(const QKeychain::Job *job, const QString &value)
{
    SecretResult result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.value = value;
        break;
    case QKeychain::EntryNotFound:
        result.outcome = SecretResult::Missing;
        break;
    case QKeychain::AccessDeniedByUser:
        result.outcome = SecretResult::Unavailable;
        result.problem = KeychainSecretStore::tr("access to the keyring was refused");
        break;
    case QKeychain::AccessDenied:
        result.outcome = SecretResult::Unavailable;
        result.problem = KeychainSecretStore::tr("the keyring is locked");
        break;
    default:
        // What is left is the keyring service missing from the session
        // (QtKeychain gives D-Bus's own text for it, which tells a person
        // nothing) or a back end it cannot use.
        result.outcome = SecretResult::Unavailable;
        result.problem = KeychainSecretStore::tr("no keyring service is running");
        break;
    }
    return result;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QObject *parent)
    : SecretStore(parent)
{
}

void KeychainSecretStore::read(const QString &key, const SecretCallback &done)
{
    run(Kind::Read, key, QString(), done);
}

void KeychainSecretStore::write(const QString &key, const QString &value, const SecretCallback &done)
{
    run(Kind::Write, key, value, done);
}

void KeychainSecretStore::remove(const QString &key, const SecretCallback &done)
{
    run(Kind::Remove, key, QString(), done);
}

void KeychainSecretStore::run(Kind kind, const QString &key, const QString &value, const SecretCallback &done)
{
    // Jobs are not parented: deleting one while the keyring service still
    // owes it an answer is unsafe, so each deletes itself when it ends.
    QKeychain::Job *job = nullptr;
    if (kind == Kind::Read) {
        job = new QKeychain::ReadPasswordJob(serviceName);
    } else if (kind == Kind::Write) {
        auto *write = new QKeychain::WritePasswordJob(serviceName);
        write->setTextData(value);
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(serviceName);
    }
    job->setAutoDelete(true);
    // QtKeychain's own fallback would write the secret to a plain file.
    job->setInsecureFallback(false);
    job->setKey(key);

    // Whichever comes first, the answer or the time limit, is the only one.
    auto answered = std::make_shared<bool>(false);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [answered, done, timer, limit = m_timeLimitMs] {
        if (std::exchange(*answered, true))
            return;
        timer->deleteLater();
        done(SecretResult{SecretResult::Unavailable, QString(),
                          tr("the keyring did not answer within %1 s").arg(limit / 1000)});
    });
    connect(job, &QKeychain::Job::finished, this, [answered, done, timer, kind](QKeychain::Job *finished) {
        if (std::exchange(*answered, true))
            return;
        timer->deleteLater();
        const QString text = kind == Kind::Read
            ? static_cast<QKeychain::ReadPasswordJob *>(finished)->textData()
            : QString();
        done(resultOf(finished, text));
    });
    timer->start(m_timeLimitMs);
    job->start();
}

} // namespace kestrelpix
