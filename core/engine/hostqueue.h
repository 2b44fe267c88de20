#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <utility>

namespace kestrelpix {

// Transfers waiting for a connection, one FIFO per host, under a global limit
// of running items and a per-host cap. The next item is the oldest waiting
// one among the hosts that have room; items put at the front (redirect hops,
// retries) go ahead of everything already waiting. Choosing costs O(log
// hosts), never a walk over the waiting items, so thousands of queued posts
// cost nothing per finished transfer.
//
// Items are opaque handles (pointers); the queue never dereferences them.
template <typename Item>
class HostQueue
{
public:
    HostQueue(int jobs, int perHost)
        : m_jobs(std::max(jobs, 1))
        , m_perHost(std::max(perHost, 1))
    {
    }

    void enqueue(Item item, const QString &host, bool front = false)
    {
        Host &h = m_hosts[host];
        unready(host, h);
        const long long order = front ? --m_frontOrder : ++m_backOrder;
        if (front)
            h.waiting.emplace_front(order, item);
        else
            h.waiting.emplace_back(order, item);
        m_where[item] = Place{host, false};
        ready(host, h);
    }

    // The next item to run, counted as running until release(); nothing
    // (a default Item) when the limits leave no room or nothing waits.
    Item takeNext()
    {
        if (m_running >= m_jobs || m_ready.empty())
            return Item{};
        const QString host = m_ready.begin()->second;
        Host &h = m_hosts[host];
        unready(host, h);
        const Item item = h.waiting.front().second;
        h.waiting.pop_front();
        ++h.running;
        ++m_running;
        m_where[item].running = true;
        ready(host, h);
        return item;
    }

    // A running item's connection is free again; the item is forgotten.
    void release(Item item) { remove(item); }

    // Forgets an item, waiting or running.
    void remove(Item item)
    {
        const auto where = m_where.find(item);
        if (where == m_where.end())
            return;
        const Place place = where->second;
        m_where.erase(where);
        Host &h = m_hosts[place.host];
        unready(place.host, h);
        if (place.running) {
            --h.running;
            --m_running;
        } else {
            const auto it = std::find_if(h.waiting.begin(), h.waiting.end(),
                                         [item](const auto &entry) { return entry.second == item; });
            if (it != h.waiting.end())
                h.waiting.erase(it);
        }
        if (h.running == 0 && h.waiting.empty())
            m_hosts.erase(place.host);
        else
            ready(place.host, h);
    }

    int running() const { return m_running; }
    int waiting() const { return int(m_where.size()) - m_running; }
    int runningOn(const QString &host) const
    {
        const auto it = m_hosts.find(host);
        return it == m_hosts.end() ? 0 : it->second.running;
    }

private:
    struct Host {
        std::deque<std::pair<long long, Item>> waiting; // (order, item)
        int running = 0;
    };
    struct Place {
        QString host;
        bool running = false;
    };

    // A host is "ready" while it has waiting items and room; m_ready orders
    // the ready hosts by the age of their first waiting item.
    void ready(const QString &host, const Host &h)
    {
        if (!h.waiting.empty() && h.running < m_perHost)
            m_ready.emplace(h.waiting.front().first, host);
    }
    void unready(const QString &host, const Host &h)
    {
        if (!h.waiting.empty())
            m_ready.erase({h.waiting.front().first, host});
    }

    int m_jobs;
    int m_perHost;
    int m_running = 0;
    long long m_frontOrder = 0;
    long long m_backOrder = 0;
    std::unordered_map<QString, Host> m_hosts;
    std::unordered_map<Item, Place> m_where;
    std::set<std::pair<long long, QString>> m_ready;
};

} // namespace kestrelpix
