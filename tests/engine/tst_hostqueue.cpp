#include "engine/hostqueue.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace kestrelpix;

namespace {

// Items are plain numbers: the queue never looks inside them.
using Queue = HostQueue<int>;

std::vector<int> takeAll(Queue &queue)
{
    std::vector<int> taken;
    while (const int item = queue.takeNext())
        taken.push_back(item);
    return taken;
}

} // namespace

class TestHostQueue : public QObject
{
    Q_OBJECT

private slots:
    void oneHostIsFirstInFirstOutUpToItsCap()
    {
        Queue queue(32, 6);
        for (int item = 1; item <= 10; ++item)
            queue.enqueue(item, QStringLiteral("a"));
        QCOMPARE(takeAll(queue), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(queue.runningOn(QStringLiteral("a")), 6);
        QCOMPARE(queue.waiting(), 4);
        queue.release(3);
        QCOMPARE(takeAll(queue), std::vector<int>{7});
    }

    void theJobsLimitHoldsAcrossHosts()
    {
        Queue queue(3, 6);
        queue.enqueue(1, QStringLiteral("a"));
        queue.enqueue(2, QStringLiteral("b"));
        queue.enqueue(3, QStringLiteral("c"));
        queue.enqueue(4, QStringLiteral("d"));
        QCOMPARE(takeAll(queue), (std::vector<int>{1, 2, 3}));
        QCOMPARE(queue.running(), 3);
        queue.release(2);
        QCOMPARE(takeAll(queue), std::vector<int>{4});
    }

    // A full host does not hold up the others, and they are served oldest
    // first, as the posts were listed.
    void aFullHostIsPassedOverOldestFirst()
    {
        Queue queue(8, 2);
        queue.enqueue(1, QStringLiteral("cdn"));
        queue.enqueue(2, QStringLiteral("cdn"));
        queue.enqueue(3, QStringLiteral("cdn"));
        queue.enqueue(4, QStringLiteral("board"));
        queue.enqueue(5, QStringLiteral("cdn"));
        queue.enqueue(6, QStringLiteral("mirror"));
        queue.enqueue(7, QStringLiteral("board"));
        QCOMPARE(takeAll(queue), (std::vector<int>{1, 2, 4, 6, 7}));
        queue.release(1);
        QCOMPARE(takeAll(queue), std::vector<int>{3});
        queue.release(2);
        QCOMPARE(takeAll(queue), std::vector<int>{5});
    }

    // Redirect hops and retries are items already under way: they go ahead
    // of everything that waits, the latest first.
    void itemsPutAtTheFrontGoFirst()
    {
        Queue queue(1, 6);
        queue.enqueue(1, QStringLiteral("a"));
        queue.enqueue(2, QStringLiteral("b"));
        QCOMPARE(takeAll(queue), std::vector<int>{1});
        queue.release(1);
        queue.enqueue(1, QStringLiteral("b"), true);
        queue.enqueue(9, QStringLiteral("c"), true);
        QCOMPARE(takeAll(queue), std::vector<int>{9});
        queue.release(9);
        QCOMPARE(takeAll(queue), std::vector<int>{1});
        queue.release(1);
        QCOMPARE(takeAll(queue), std::vector<int>{2});
    }

    void removedItemsFreeTheirPlace()
    {
        Queue queue(2, 6);
        for (int item = 1; item <= 4; ++item)
            queue.enqueue(item, QStringLiteral("a"));
        QCOMPARE(takeAll(queue), (std::vector<int>{1, 2}));
        queue.remove(3); // waiting
        queue.remove(1); // running
        queue.remove(42); // unknown: nothing happens
        QCOMPARE(queue.running(), 1);
        QCOMPARE(takeAll(queue), std::vector<int>{4});
        queue.release(2);
        queue.release(4);
        QCOMPARE(queue.running(), 0);
        QCOMPARE(queue.waiting(), 0);
        QCOMPARE(takeAll(queue), std::vector<int>{});
    }

    // Items dropped while waiting are skipped wherever they stood, and one
    // put back waits at its new place only.
    void droppedItemsAreSkippedAndMayComeBack()
    {
        Queue queue(1, 6);
        for (int item = 1; item <= 6; ++item)
            queue.enqueue(item, QStringLiteral("a"));
        queue.remove(1);
        queue.remove(4);
        queue.remove(2);
        queue.enqueue(4, QStringLiteral("a"));
        QCOMPARE(queue.waiting(), 4);
        std::vector<int> order;
        while (const int item = queue.takeNext()) {
            order.push_back(item);
            queue.release(item);
        }
        QCOMPARE(order, (std::vector<int>{3, 5, 6, 4}));
        QCOMPARE(queue.waiting(), 0);
    }

    // Thousands of posts of one host behind a full cap, with the largest jobs
    // limit: every one is run once, in order, and never more than the cap.
    void aLongQueueOnOneHostDrainsInOrder()
    {
        Queue queue(32, 6);
        const int count = 20000;
        for (int item = 1; item <= count; ++item)
            queue.enqueue(item, QStringLiteral("cdn"));
        std::vector<int> running = takeAll(queue);
        std::vector<int> order = running;
        while (!running.empty()) {
            QVERIFY(queue.runningOn(QStringLiteral("cdn")) <= 6);
            queue.release(running.front());
            running.erase(running.begin());
            for (const int item : takeAll(queue)) {
                running.push_back(item);
                order.push_back(item);
            }
        }
        QCOMPARE(int(order.size()), count);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }
};

QTEST_GUILESS_MAIN(TestHostQueue)
#include "tst_hostqueue.moc"
