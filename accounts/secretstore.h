#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kestrelpix {

// What became of one request to a secret store.
struct SecretResult {
    enum Outcome {
        Done,        // read (value set), written or removed
        Missing,     // nothing is stored under that key
        Unavailable, // the store could not be used; problem says why
    };
    Outcome outcome = Done;
    QString value;
    QString problem;
};

using SecretCallback = std::function<void(const SecretResult &)>;

// Where API keys are kept away from plain files: the system keyring in the
// program, something simpler in tests that have no keyring service.
// Every call answers exactly once, from the event loop, unless the store is
// destroyed first.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void read(const QString &key, const SecretCallback &done) = 0;
    virtual void write(const QString &key, const QString &value, const SecretCallback &done) = 0;
    virtual void remove(const QString &key, const SecretCallback &done) = 0;
};

} // namespace kestrelpix
