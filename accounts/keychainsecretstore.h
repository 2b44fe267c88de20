#pragma once

#include "secretstore.h"

namespace kestrelpix {

// The system keyring (Secret Service, KWallet, Keychain, Credential
// Manager) through QtKeychain. It never falls back to a plain file.
class KeychainSecretStore : public SecretStore
{
    Q_OBJECT

public:
    explicit KeychainSecretStore(QObject *parent = nullptr);

    void read(const QString &key, const SecretCallback &done) override;
    void write(const QString &key, const QString &value, const SecretCallback &done) override;
    void remove(const QString &key, const SecretCallback &done) override;

    // A keyring that does not answer at all (a hung service) counts as
    // unavailable after this long; a prompt to unlock it fits well within.
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

private:
    enum class Kind { Read, Write, Remove };
    void run(Kind kind, const QString &key, const QString &value, const SecretCallback &done);

    int m_timeLimitMs = 120 * 1000;
};

} // namespace kestrelpix
