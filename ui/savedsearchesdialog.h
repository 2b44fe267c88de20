#pragma once

#include <QDateTime>
#include <QDialog>
#include <QList>

#include "search/savedsearches.h"
#include "search/searchcontroller.h"
#include "search/updateschedule.h"

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;

// Search → Saved searches…: every saved search with its board, tags,
// folder, options, when it last ran, what it found and when it is next
// due; Run, Edit, Remove and Run all. Removing forgets the search only: its
// files stay where they are.
class SavedSearchesDialog : public QDialog
{
    Q_OBJECT

public:
    SavedSearchesDialog(kestrelpix::SearchController *controller, std::function<kestrelpix::UpdateSchedule()> schedule,
                        QWidget *parent = nullptr);

    // Reads the list again, as a run may have changed what it shows.
    void refresh();

signals:
    void runRequested(const QList<kestrelpix::SavedSearch> &searches);
    void editRequested(const kestrelpix::SavedSearch &search);

private:
    QList<kestrelpix::SavedSearch> chosen() const;
    void removeChosen();
    void updateButtons();

    kestrelpix::SearchController *m_controller;
    std::function<kestrelpix::UpdateSchedule()> m_schedule;
    QList<kestrelpix::SavedSearch> m_searches;
    QTreeWidget *m_list;
    QLabel *m_note;
    QPushButton *m_run;
    QPushButton *m_edit;
    QPushButton *m_remove;
    QPushButton *m_runAll;
};
