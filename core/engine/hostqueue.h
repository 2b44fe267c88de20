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
        remove(item);
        Host &h = m_hosts[host];
        unready(host, h);
        const long long order = front ? --m_frontOrder : ++m_backOrder;
        if (front)
            h.waiting.emplace_front(order, item);
        else
            h.waiting.emplace_back(order, item);
        m_where[item] = Place{host, order, false};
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
        dropRemovedFront(h);
        ++h.running;
        ++m_running;
        m_where[item].running = true;
        ready(host, h);
        return item;
    }

    // A running item's connection is free again; the item is forgotten.
    void release(Item item) { remove(item); }

    // Forgets an item, waiting or running. A waiting one stays in its host's
    // line as a dead entry, skipped when it comes to the front: a batch
    // dropping thousands of waiting posts then costs no walk along the line.
    void remove(Item item)
    {
        const auto where = m_where.find(item);
        if (where == m_where.end())
            return;
        const Place place = where->second;
        Host &h = m_hosts[place.host];
        unready(place.host, h);
        m_where.erase(where);
        if (place.running) {
            --h.running;
            --m_running;
        }
        dropRemovedFront(h);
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
        long long order = 0; // of its entry in the line while it waits
        bool running = false;
    };

    // Keeps every line's first entry a live one, which ready() relies on.
    void dropRemovedFront(Host &h)
    {
        while (!h.waiting.empty()) {
            const auto &[order, item] = h.waiting.front();
            const auto where = m_where.find(item);
            if (where != m_where.end() && !where->second.running && where->second.order == order)
                return;
            h.waiting.pop_front();
        }
    }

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
