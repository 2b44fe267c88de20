/*
 * Keeps the accounts read from the store and the presses queued until they arrive; load() stores
 * the accounts before it emits opened(), so listeners can use them at once.
 */
#include "accountgate.h"

#include "search/searchcontroller.h"

#include <QPointer>

#include <algorithm>
#include <utility>

using namespace kestrelpix;

AccountGate::AccountGate(AccountStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

void AccountGate::load()
{
    // The reply may come after this object is destroyed; the pointer is then null and the result
    // is dropped.
    QPointer<AccountGate> self(this);
    m_store->load([self](const StoredAccounts &loaded) {
        if (!self)
            return;
        self->m_stored = loaded;
        self->m_open = true;
        emit self->opened();
    });
}

void AccountGate::setValues(const StoredValues &values)
{
    m_stored.values = values;
    m_stored.problem.clear();
}

bool AccountGate::holds(const SavedSearch &search) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [&search](const Press &press) { return SearchController::sameBatch(press.search, search); });
}

std::vector<AccountGate::Press> AccountGate::takeWaiting()
{
    return std::exchange(m_waiting, {});
}
