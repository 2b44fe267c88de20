/*
 * Runs saved searches on a repeating schedule and, while the window is hidden, keeps a tray icon
 * up. A single-shot timer drives it: arm() picks the next wake, and checkDue() emits runRequested
 * with the searches that are due, then arms again. Whoever answers that signal reports back with
 * runStarted(), searchEnded() for each search and runEnded(), in that order, since the last two do
 * nothing unless runStarted() came first. The counts gathered in between become one notification,
 * and the next run starts from zero.
 */
#include "scheduledupdates.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

using namespace kestrelpix;

namespace {

// A schedule woken at least this often notices a clock that jumped (a
// machine that slept); never sooner than this after a wake, so that a run
// that cannot start now is not asked for in a busy loop.
constexpr qint64 longestSleepMs = 60 * 60 * 1000;
constexpr qint64 shortestSleepMs = 60 * 1000;

QString everyText(int hours)
{
    if (hours == 0)
        return ScheduledUpdates::tr("&Off");
    if (hours == 1)
        return ScheduledUpdates::tr("Every &hour");
    if (hours == 24)
        return ScheduledUpdates::tr("Every &day");
    return ScheduledUpdates::tr("Every %1 hours").arg(hours);
}

} // namespace

const QList<int> &ScheduledUpdates::choices()
{
    static const QList<int> hours{0, 1, 3, 6, 12, 24};
    return hours;
}

ScheduledUpdates::ScheduledUpdates(SearchController *controller, QWidget *window)
    : QObject(window)
    , m_controller(controller)
    , m_window(window)
    , m_hours(UpdateSchedule::savedInterval(controller->settingsFile()))
{
    setObjectName(QStringLiteral("scheduledUpdates"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScheduledUpdates::checkDue);
}

void ScheduledUpdates::addMenuTo(QMenu *menu)
{
    QMenu *every = menu->addMenu(tr("Update saved searches &every \u2026"));
    every->setObjectName(QStringLiteral("updateEveryMenu"));
    m_choices = new QActionGroup(every);
    m_choices->setExclusive(true);
    for (const int hours : choices()) {
        QAction *choice = every->addAction(everyText(hours));
        // setInterval() finds the action to tick by this name, so both places must build it alike.
        choice->setObjectName(QStringLiteral("updateEvery%1").arg(hours));
        choice->setCheckable(true);
        choice->setChecked(hours == m_hours);
        m_choices->addAction(choice);
        // triggered is not sent by setChecked(), so ticking the actions in setInterval() does not
        // call it again.
        connect(choice, &QAction::triggered, this, [this, hours] { setInterval(hours); });
    }
    if (!m_choices->checkedAction())
        m_choices->actions().constFirst()->setChecked(m_hours == 0);
    // The schedule starts with the window; a search overdue since the last
    // time is run once the saved accounts are read.
    QTimer::singleShot(0, this, &ScheduledUpdates::arm);
}

void ScheduledUpdates::setInterval(int hours)
{
    // A negative number counts as off: -3 is kept and saved as 0.
    m_hours = std::max(hours, 0);
    UpdateSchedule::saveInterval(m_controller->settingsFile(), m_hours);
    // The menu may not have been added yet. An interval outside choices(), such as 5, leaves every
    // action unticked.
    for (QAction *choice : m_choices ? m_choices->actions() : QList<QAction *>{})
        choice->setChecked(choice->objectName() == QStringLiteral("updateEvery%1").arg(m_hours));
    arm();
}

void ScheduledUpdates::arm()
{
    m_timer.stop();
    const UpdateSchedule plan = schedule();
    if (!plan.isOn())
        return;
    QList<CheckRecord> records;
    for (const SavedSearch &search : m_controller->savedSearches().searches)
        records << search.lastRun;
    const QDateTime now = m_controller->now();
    const QDateTime wake = plan.nextWake(records, now);
    // A wake 5 hours off is cut to 1 hour, after which checkDue() arms again for the rest. One
    // already past gives a negative wait, raised to 1 minute. With no valid wake the schedule
    // looks again in an hour.
    const qint64 wait = wake.isValid() ? now.msecsTo(wake) : longestSleepMs;
    m_timer.start(int(std::clamp(wait, shortestSleepMs, longestSleepMs)));
}

void ScheduledUpdates::checkDue()
{
    const UpdateSchedule plan = schedule();
    // While a scheduled run goes on nothing more is asked for, but the timer is still armed below,
    // so the schedule does not stop.
    if (plan.isOn() && !m_running) {
        const QList<SavedSearch> saved = m_controller->savedSearches().searches;
        const QDateTime now = m_controller->now();
        QList<SavedSearch> due;
        for (const SavedSearch &search : saved) {
            if (plan.isDue(search.lastRun, now))
                due << search;
        }
        if (!due.isEmpty())
            emit runRequested(due);
    }
    arm();
}

void ScheduledUpdates::searchEnded(const BatchSummary &summary)
{
    if (!m_running)
        return;
    // Searches bringing 3, 0 and 2 files leave m_newFiles at 5 and m_searchesWithNews at 2, told
    // as "5 new files in 2 searches".
    const int brought = summary.saved + summary.repaired;
    m_newFiles += brought;
    m_searchesWithNews += brought > 0 ? 1 : 0;
}

void ScheduledUpdates::runEnded()
{
    if (!m_running)
        return;
    m_running = false;
    // Never a notification for nothing.
    if (m_newFiles > 0) {
        const QString files = m_newFiles == 1 ? tr("1 new file") : tr("%1 new files").arg(m_newFiles);
        const QString searches =
            m_searchesWithNews == 1 ? tr("1 search") : tr("%1 searches").arg(m_searchesWithNews);
        notify(tr("%1 in %2").arg(files, searches));
    }
    m_newFiles = 0;
    m_searchesWithNews = 0;
    arm();
}

void ScheduledUpdates::notify(const QString &text)
{
    // Kept and signalled even with no tray icon visible, so an update run with the window open is
    // still told through notified().
    m_lastNotification = text;
    if (m_tray && m_tray->isVisible())
        m_tray->showMessage(tr("Kestrelpix"), text, QSystemTrayIcon::Information);
    emit notified(text);
}

bool ScheduledUpdates::keepsRunningHidden() const
{
    return schedule().isOn() && QSystemTrayIcon::isSystemTrayAvailable();
}

void ScheduledUpdates::setWindowHidden(bool hidden)
{
    if (!hidden || !QSystemTrayIcon::isSystemTrayAvailable()) {
        if (m_tray)
            m_tray->hide();
        return;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(m_window->windowIcon(), this);
        m_tray->setToolTip(tr("Kestrelpix: saved searches are updated on schedule"));
        // The tray icon does not take ownership of its context menu, so the window owns it.
        auto *menu = new QMenu(m_window);
        menu->addAction(tr("&Show Kestrelpix"), this, &ScheduledUpdates::showWindowRequested);
        menu->addAction(tr("&Quit"), qApp, &QApplication::quit);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit showWindowRequested();
        });
    }
    m_tray->show();
}
