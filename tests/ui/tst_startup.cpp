#include "application.h"
#include "stylesheet.h"
#include "windowenvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <array>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct SeenAtClose
{
    bool windowShown = false;
    QString title;
    QString service;
    QString styleSheet;
};

SeenAtClose seen;

// Runs as soon as main has built its QApplication: once the event loop is
// up, it notes what the user would see and closes the window as a user would.
void closeTheWindowOnceShown()
{
    QTimer::singleShot(0, qApp, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<QMainWindow *>(widget);
            if (!window || !window->isVisible())
                continue;
            seen.windowShown = true;
            seen.title = window->windowTitle();
            seen.service = window->findChild<QComboBox *>(u"chooseServiceComboBox"_s)->currentText();
            seen.styleSheet = qApp->styleSheet();
            window->close();
        }
    });
    // Should closing the window fail to end the loop, end it with a code
    // the test rejects rather than hang.
    QTimer::singleShot(60s, qApp, [] { QCoreApplication::exit(99); });
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindowEndsTheProgramWithZero();
};

void StartupTest::closingTheWindowEndsTheProgramWithZero()
{
    // A toolkit option naming another style sheet, an option nobody knows,
    // and the window's own asking it to run without the library.
    std::array<char *, 6> argv{const_cast<char *>("kestrelpix"),
                               const_cast<char *>("-stylesheet"),
                               const_cast<char *>("/nonexistent/other.qss"),
                               const_cast<char *>("--no-such-option"),
                               const_cast<char *>("--no-library"),
                               nullptr};
    qAddPreRoutine(closeTheWindowOnceShown);
    const QProcessEnvironment env = kestrelpix::testing::windowEnvironment();

    const int exitCode = kestrelpix::runApplication(int(argv.size()) - 1, argv.data(), env,
                                                     u"/nonexistent/kestrelpix.ini"_s);

    QCOMPARE(exitCode, 0);
    QVERIFY(seen.windowShown);
    QCOMPARE(seen.title, u"Kestrelpix v1.0"_s);
    QCOMPARE(seen.service, u"Gelbooru"_s);
    QVERIFY(!seen.styleSheet.isEmpty());
    QCOMPARE(seen.styleSheet, kestrelpix::readStyleSheet(kestrelpix::embeddedStyleSheetPath()));
    QVERIFY(!QFileInfo::exists(env.value(u"KESTRELPIX_LIBRARY"_s)));
}

QTEST_APPLESS_MAIN(StartupTest)
#include "tst_startup.moc"
