#pragma once

#include <QObject>
#include <QString>

#include "accountstore.h"
#include "search/savedsearches.h"

#include <vector>

// The saved board accounts, read once from the keyring when the window
// opens. A batch needs them for its board settings, so presses made before
// they arrive wait here, in order, until the gate opens.
class AccountGate : public QObject
{
    Q_OBJECT

public:
    struct Press {
        kestrelpix::SavedSearch search;
        QString label;
    };

    AccountGate(kestrelpix::AccountStore *store, QObject *parent = nullptr);

    // Starts reading; opened() follows, perhaps before this returns.
    void load();
    bool isOpen() const { return m_open; }
    const kestrelpix::StoredAccounts &stored() const { return m_stored; }
    // Values the user gave in the accounts dialog, kept or not, used until the program ends.
    void setValues(const kestrelpix::StoredValues &values);

    void hold(const Press &press) { m_waiting.push_back(press); }
    const std::vector<Press> &waiting() const { return m_waiting; }
    bool holds(const kestrelpix::SavedSearch &search) const;
    // The presses that waited, handed back to be run or dropped.
    std::vector<Press> takeWaiting();

signals:
    void opened();

private:
    kestrelpix::AccountStore *m_store;
    kestrelpix::StoredAccounts m_stored;
    bool m_open = false;
    std::vector<Press> m_waiting;
};
