#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "board/board.h"
#include "engine/downloadengine.h"
#include "engine/failure.h"
#include "search/batchreport.h"

// What one batch met on its way, told as the window tells it: the status
// bar's final line and the console's last words. The engine's failures are
// read here, by their kind, and nowhere else in the window.
class BatchOutcome
{
    Q_DECLARE_TR_FUNCTIONS(BatchOutcome)

public:
    BatchOutcome() = default;
    BatchOutcome(const kestrelpix::Board &board, const QString &label);

    void addPostFailure(int page, int index, const QString &id, const kestrelpix::Failure &failure);
    void addPageFailure(int page, const kestrelpix::Failure &failure);

    QString label() const { return m_label; }
    bool refused() const { return m_refused; }
    int skipped() const { return m_skipped.count(); }

    // One line for the status bar when the batch has ended.
    QString finalLine(const kestrelpix::BatchSummary &summary) const;
    // The console's words for the whole batch when it has ended; empty for a
    // batch where everything went well.
    QString consoleText(const kestrelpix::BatchSummary &summary) const;

    // What the console adds when a board refused the request.
    static QString accountHint(const kestrelpix::Board &board);

private:
    QString counts(const kestrelpix::BatchSummary &summary) const;
    QString whyNothingWasFetched(const kestrelpix::BatchSummary &summary) const;
    static void listPosts(QStringList &lines, const QString &heading, const kestrelpix::FailedPosts &posts);

    QString m_accountHint;
    QString m_label;
    kestrelpix::FailedPosts m_failed;  // posts that failed on the way, the first few listed
    kestrelpix::FailedPosts m_skipped; // posts passed over without a transfer
    QStringList m_pageFailures;
    bool m_refused = false;
};
