#pragma once

#include "secretstore.h"

#include <QHash>
#include <QTimer>

namespace kestrelpix::testing {

// Stands in for the keyring where no keyring service can run: keeps the
// secrets in memory, or, switched off, answers as a machine without one.
class MemorySecretStore : public SecretStore
{
public:
    using SecretStore::SecretStore;

    QHash<QString, QString> secrets;
    bool available = true;
    int requests = 0;

    void read(const QString &key, const SecretCallback &done) override
    {
        answer(done, [this, key] {
            if (!secrets.contains(key))
                return SecretResult{SecretResult::Missing, {}, {}};
            return SecretResult{SecretResult::Done, secrets.value(key), {}};
        });
    }

    void write(const QString &key, const QString &value, const SecretCallback &done) override
    {
        answer(done, [this, key, value] {
            secrets.insert(key, value);
            return SecretResult{};
        });
    }

    void remove(const QString &key, const SecretCallback &done) override
    {
        answer(done, [this, key] {
            return SecretResult{secrets.remove(key) ? SecretResult::Done : SecretResult::Missing, {}, {}};
        });
    }

private:
    // Later, from the event loop, as a real keyring answers.
    template<typename Work>
    void answer(const SecretCallback &done, Work work)
    {
        ++requests;
        QTimer::singleShot(0, this, [this, done, work] {
            if (!available) {
                done(SecretResult{SecretResult::Unavailable, {}, QStringLiteral("no keyring service is running")});
                return;
            }
            done(work());
        });
    }
};

} // namespace kestrelpix::testing
