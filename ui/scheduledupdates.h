#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "search/savedsearches.h"
#include "search/searchcontroller.h"
#include "search/updateschedule.h"

class QActionGroup;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Search → Update saved searches every …: runs the saved searches that are
// due, on the schedule the settings file keeps (off unless chosen). While
// the window is hidden a tray icon stays, and an update that brought new
// files says so in a notification; one that brought nothing says nothing.
class ScheduledUpdates : public QObject
{
    Q_OBJECT

public:
    // The hours offered; 0 is off.
    static const QList<int> &choices();

    ScheduledUpdates(kestrelpix::SearchController *controller, QWidget *window);

    void addMenuTo(QMenu *menu);
    kestrelpix::UpdateSchedule schedule() const { return kestrelpix::UpdateSchedule(m_hours); }
    void setInterval(int hours);

    // Asks for the saved searches due now to run, and sets the next wake.
    void checkDue();
    // Whether the run of saved searches going on now is the schedule's.
    bool runningScheduled() const { return m_running; }
    void runStarted() { m_running = true; }
    void searchEnded(const kestrelpix::BatchSummary &summary);
    void runEnded();

    void setWindowHidden(bool hidden);
    bool keepsRunningHidden() const;
    // The last notification's words, empty when none was given.
    const QString &lastNotification() const { return m_lastNotification; }

signals:
    void runRequested(const QList<kestrelpix::SavedSearch> &due);
    void showWindowRequested();
    // A notification was given (in the tray, when there is one).
    void notified(const QString &text);

private:
    void arm();
    void notify(const QString &text);

    kestrelpix::SearchController *m_controller;
    QWidget *m_window;
    QTimer m_timer;
    QActionGroup *m_choices = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    int m_hours = 0;
    bool m_running = false;
    int m_newFiles = 0;
    int m_searchesWithNews = 0;
    QString m_lastNotification;
};
