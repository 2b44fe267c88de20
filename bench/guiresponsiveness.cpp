// Runs one batch through the real window, as a user would start it, and
// measures how long the GUI thread goes without running a 10 ms timer.
//
// The board comes from the usual environment (KESTRELPIX_GELBOORU_HOST);
// the driver runs this with QT_QPA_PLATFORM=offscreen. Prints key=value
// lines; exit code 0 when every file arrived, 3 when the batch could not be
// measured.

#include "mainwindow.h"
#include "stylesheet.h"

#include "engine/processtuning.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int probeIntervalMs = 10;
constexpr int stallMs = 50;

// Counts finished files off the GUI thread, so that watching for the end
// does not itself take time from the thread being measured. Temporary files
// carry a suffix after the extension and are not counted.
class FileCounter
{
public:
    FileCounter(std::filesystem::path folder, std::string extension, int expected)
        : m_folder(std::move(folder)), m_extension(std::move(extension)), m_expected(expected)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FileCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    FileCounter(const FileCounter &) = delete;
    FileCounter &operator=(const FileCounter &) = delete;

    bool done() const { return m_done; }
    int count() const { return m_count; }

private:
    void run()
    {
        while (!m_stop && !m_done) {
            const auto start = std::chrono::steady_clock::now();
            m_count = countFiles();
            m_done = m_count >= m_expected;
            // A folder of a hundred thousand files takes a while to scan;
            // resting as long as the scan took leaves the program measured
            // most of this machine's cores.
            const auto took = std::chrono::steady_clock::now() - start;
            std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(took,
                                                                                   std::chrono::milliseconds(20)));
        }
    }

    int countFiles() const
    {
        std::error_code error;
        int count = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(m_folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error) && it->path().extension() == m_extension)
                ++count;
        }
        return count;
    }

    std::filesystem::path m_folder;
    std::string m_extension;
    int m_expected = 0;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_done{false};
    std::atomic_int m_count{0};
    std::thread m_thread;
};

struct GapStats {
    qint64 longestNs = 0;
    qint64 longestEndNs = 0; // when the longest gap ended, from the press
    qint64 totalNs = 0;
    int ticks = 0;
    int stalls = 0; // gaps longer than stallMs

    void add(qint64 gapNs, qint64 nowNs)
    {
        if (gapNs > longestNs)
            longestEndNs = nowNs;
        longestNs = std::max(longestNs, gapNs);
        totalNs += gapNs;
        ++ticks;
        if (gapNs > qint64(stallMs) * 1'000'000)
            ++stalls;
    }
};

template<typename T>
T *requireChild(const QWidget &window, const char *name)
{
    T *child = window.findChild<T *>(QLatin1String(name));
    if (!child)
        std::fprintf(stderr, "guiresponsiveness: the window has no %s\n", name);
    return child;
}

double milliseconds(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    kestrelpix::prepareProcessForDownloads(); // as the program does
    QApplication app(argc, argv);
    app.setStyleSheet(kestrelpix::readStyleSheet(kestrelpix::embeddedStyleSheetPath()));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Base folder."), QStringLiteral("PATH"));
    const QCommandLineOption tagsOption(QStringLiteral("tags"), QStringLiteral("Search."), QStringLiteral("TEXT"),
                                        QStringLiteral("kestrelpix"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"), QStringLiteral("Listing pages."),
                                         QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption expectOption(QStringLiteral("expect"), QStringLiteral("Files the batch brings."),
                                          QStringLiteral("N"));
    const QCommandLineOption extOption(QStringLiteral("ext"), QStringLiteral("Extension of the files."),
                                       QStringLiteral("EXT"), QStringLiteral("png"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Give up after this long."),
                                           QStringLiteral("SECONDS"), QStringLiteral("300"));
    parser.addOptions({outOption, tagsOption, pagesOption, expectOption, extOption, timeoutOption});
    parser.process(app);
    const int expected = parser.value(expectOption).toInt();
    if (!parser.isSet(outOption) || expected < 1) {
        std::fprintf(stderr, "guiresponsiveness: --out and --expect are needed\n");
        return 2;
    }

    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    MainWindow window(env, kestrelpix::settingsFilePath(env));
    window.show();
    auto *tagsEdit = requireChild<QLineEdit>(window, "tagsLineEdit");
    auto *pagesEdit = requireChild<QLineEdit>(window, "pagesLineEdit");
    auto *pathEdit = requireChild<QLineEdit>(window, "setPathLineEdit");
    auto *sendButton = requireChild<QPushButton>(window, "sendPushButton");
    auto *console = requireChild<QTextBrowser>(window, "consoleTextBrowser");
    if (!tagsEdit || !pagesEdit || !pathEdit || !sendButton || !console)
        return 3;

    QString base = parser.value(outOption);
    if (!base.endsWith(u'/'))
        base += u'/';
    tagsEdit->setText(parser.value(tagsOption));
    pagesEdit->setText(parser.value(pagesOption));
    pathEdit->setText(base);

    const QString extension = u'.' + parser.value(extOption);
    FileCounter counter(std::filesystem::path(base.toStdString()), extension.toStdString(), expected);
    GapStats gaps;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    int exitCode = 0;

    const auto finish = [&](int code, const QString &why) {
        exitCode = code;
        if (!why.isEmpty())
            std::fprintf(stderr, "guiresponsiveness: %s\n", qPrintable(why));
        QCoreApplication::exit(code);
    };

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probeIntervalMs);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.add(now - lastTick, now);
        lastTick = now;
        if (counter.done())
            finish(0, {});
    });

    // A message box would mean the press was refused: report it rather than
    // wait on it.
    QTimer watchdog;
    watchdog.setInterval(250);
    const qint64 timeoutMs = qint64(parser.value(timeoutOption).toInt()) * 1000;
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            const QString text = box->text();
            box->done(0);
            finish(3, QStringLiteral("the window refused the batch: ") + text);
        } else if (clock.elapsed() > timeoutMs) {
            finish(3, QStringLiteral("only %1 of %2 files arrived in time; the console says: %3")
                          .arg(counter.count())
                          .arg(expected)
                          .arg(console->toPlainText().simplified()));
        }
    });

    // Pressed once the window has settled, and timed from just before the
    // press, so the press's own work counts.
    QTimer::singleShot(300, &app, [&] {
        clock.start();
        lastTick = 0;
        probe.start();
        watchdog.start();
        sendButton->click();
    });

    QCoreApplication::exec();
    probe.stop();

    std::printf("files=%d\n", counter.count());
    std::printf("elapsed_ms=%.1f\n", milliseconds(clock.nsecsElapsed()));
    std::printf("ticks=%d\n", gaps.ticks);
    std::printf("longest_gap_ms=%.2f\n", milliseconds(gaps.longestNs));
    std::printf("longest_gap_ended_ms=%.1f\n", milliseconds(gaps.longestEndNs));
    std::printf("mean_gap_ms=%.2f\n", gaps.ticks ? milliseconds(gaps.totalNs) / gaps.ticks : 0.0);
    std::printf("gaps_over_%d_ms=%d\n", stallMs, gaps.stalls);
    // Which loop was measured: the GUI thread's dispatcher decides how
    // network wake-ups reach it.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    std::printf("event_dispatcher=%s\n", dispatcher ? dispatcher->metaObject()->className() : "none");
    return exitCode;
}
