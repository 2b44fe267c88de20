#include "search/batchreport.h"

#include <QTest>

using namespace kestrelpix;
using namespace Qt::StringLiterals;

class BatchReportTest : public QObject
{
    Q_OBJECT

private slots:
    // Posts end in whatever order their transfers finish; the list reads by
    // page and place, and keeps only the first few of a flood.
    void failedPostsAreListedByPageAndPlace()
    {
        FailedPosts posts;
        for (int page = 3; page >= 1; --page) {
            for (int index = 10; index >= 1; --index)
                posts.add(page, index, QString::number(page * 100 + index), u"no file address"_s);
        }
        QCOMPARE(posts.count(), 30);
        const QStringList lines = posts.lines();
        QCOMPARE(lines.size(), FailedPosts::shownInFull);
        QCOMPARE(lines.first(), u"page 1, post 1 (id 101): no file address"_s);
        QCOMPARE(lines.at(10), u"page 2, post 1 (id 201): no file address"_s);
        QCOMPARE(lines.last(), u"page 2, post 10 (id 210): no file address"_s);
        QCOMPARE(posts.remainder(), u"and 10 more"_s);
    }
};

QTEST_GUILESS_MAIN(BatchReportTest)
#include "tst_batchreport.moc"
