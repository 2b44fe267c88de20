#include "board/recordstream.h"

#include <QTest>

#include <string>
#include <vector>

using namespace kestrelpix;
using nlohmann::json;

Q_DECLARE_METATYPE(kestrelpix::RecordStop)

class TestRecordStream : public QObject
{
    Q_OBJECT

private slots:
    void recordsAreHandedOverOneAtATimeAndLeaveTheRest_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("keys"); // the place's keys, comma-separated
        QTest::addColumn<QByteArray>("records"); // as one JSON array
        QTest::addColumn<QByteArray>("rest");

        QTest::newRow("a top-level array") << QByteArray(R"([{"id":1},{"id":2,"tags":{"a":[1,2]}}])") << QByteArray()
                                           << QByteArray(R"([{"id":1},{"id":2,"tags":{"a":[1,2]}}])")
                                           << QByteArray("[]");
        QTest::newRow("under a key, the other members kept")
            << QByteArray(R"({"count":2,"posts":[{"id":1},3],"next":{"posts":[9]}})") << QByteArray("posts")
            << QByteArray(R"([{"id":1},3])") << QByteArray(R"({"count":2,"next":{"posts":[9]},"posts":[]})");
        QTest::newRow("under a chain of keys")
            << QByteArray(R"({"data":{"results":[[1],[2]]},"results":[0]})") << QByteArray("data,results")
            << QByteArray("[[1],[2]]") << QByteArray(R"({"data":{"results":[]},"results":[0]})");
        QTest::newRow("the key holding no array holds no records")
            << QByteArray(R"({"posts":{"id":1}})") << QByteArray("posts") << QByteArray("[]")
            << QByteArray(R"({"posts":{"id":1}})");
        QTest::newRow("a scalar reply") << QByteArray("\"busy\"") << QByteArray() << QByteArray("[]")
                                        << QByteArray("\"busy\"");
    }

    void recordsAreHandedOverOneAtATimeAndLeaveTheRest()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, records);
        QFETCH(QByteArray, rest);
        RecordPlace place;
        for (const QByteArray &key : keys.split(','))
            if (!key.isEmpty())
                place.keys.push_back(key.toStdString());
        json seen = json::array();
        const RecordRead read = readRecords(body, place, RecordLimits{}, [&](json &&record) {
            seen.push_back(std::move(record));
            return true;
        });
        QCOMPARE(read.stop, RecordStop::None);
        QCOMPARE(QByteArray::fromStdString(seen.dump()), QByteArray::fromStdString(json::parse(records).dump()));
        QCOMPARE(QByteArray::fromStdString(read.rest.dump()), QByteArray::fromStdString(json::parse(rest).dump()));
        QCOMPARE(read.records, qint64(seen.size()));
    }

    void eachBoundStopsTheReadWhereItIsPassed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<RecordStop>("stop");
        QTest::addColumn<int>("handedOver");

        // Limits: depth 4, 20 values, 3 records.
        QTest::newRow("as deep as allowed") << QByteArray(R"([[[[1]]]])") << RecordStop::None << 1;
        QTest::newRow("one level deeper") << QByteArray(R"([[[[[1]]]]])") << RecordStop::TooDeep << 0;
        QTest::newRow("unclosed brackets") << QByteArray(1'000'000, '[') << RecordStop::TooDeep << 0;
        QTest::newRow("a fourth record") << QByteArray("[1,2,3,4]") << RecordStop::TooManyRecords << 3;
        QTest::newRow("values beside the records count too")
            << QByteArray(R"({"junk":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],"post":[]})")
            << RecordStop::TooManyValues << 0;
        QTest::newRow("broken text") << QByteArray(R"([{"id":1},{"id":)") << RecordStop::Unreadable << 1;
    }

    void eachBoundStopsTheReadWhereItIsPassed()
    {
        QFETCH(QByteArray, body);
        QFETCH(RecordStop, stop);
        QFETCH(int, handedOver);
        RecordLimits limits;
        limits.maxDepth = 4;
        limits.maxValues = 20;
        limits.maxRecords = 3;
        int seen = 0;
        const RecordRead read = readRecords(body, RecordPlace{true, {"post"}}, limits, [&](json &&) {
            ++seen;
            return true;
        });
        QCOMPARE(read.stop, stop);
        QCOMPARE(seen, handedOver);
        QCOMPARE(read.rest.is_discarded(), stop != RecordStop::None);
    }

    void theCallerMayStopEarly()
    {
        int seen = 0;
        const RecordRead read = readRecords("[1,2,3]", RecordPlace{}, RecordLimits{}, [&](json &&) {
            return ++seen < 2;
        });
        QCOMPARE(read.stop, RecordStop::None);
        QCOMPARE(seen, 2);
    }
};

QTEST_GUILESS_MAIN(TestRecordStream)
#include "tst_recordstream.moc"
