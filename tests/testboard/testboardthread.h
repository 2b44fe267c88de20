#pragma once

#include "testboard.h"

#include <memory>

class QThread;

namespace kestrelpix::testing {

// Runs a TestBoard on a thread of its own, so a test may block its own thread
// (or run a nested event loop) without starving the server. The constructor
// returns once the board listens; the destructor stops it and frees it.
class TestBoardThread
{
public:
    explicit TestBoardThread(const TestBoardOptions &options = {}, quint16 port = 0);
    ~TestBoardThread();
    TestBoardThread(const TestBoardThread &) = delete;
    TestBoardThread &operator=(const TestBoardThread &) = delete;

    bool isListening() const { return m_listening; }
    // Only the board's thread-safe functions (setters, observation, file
    // contents, addresses) may be called through this pointer.
    TestBoard *board() const { return m_board; }
    TestBoard *operator->() const { return m_board; }
    QString baseUrl() const { return m_board->baseUrl(); }
    QString fileUrl(qint64 id, const QString &query = {}) const { return m_board->fileUrl(id, query); }

private:
    std::unique_ptr<QThread> m_thread;
    TestBoard *m_board = nullptr;
    bool m_listening = false;
};

} // namespace kestrelpix::testing
