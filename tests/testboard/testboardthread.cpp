#include "testboardthread.h"

#include <QThread>

namespace kestrelpix::testing {

TestBoardThread::TestBoardThread(const TestBoardOptions &options, quint16 port)
    : m_thread(std::make_unique<QThread>()), m_board(new TestBoard(options))
{
    m_thread->setObjectName(QStringLiteral("test board"));
    // Listening before the thread starts leaves nothing to hand over through
    // a posted call: the thread's start orders all of it before the board's
    // first event, also for a race detector that cannot see inside Qt.
    m_listening = m_board->listen(port);
    m_board->moveToThread(m_thread.get());
    // The board and its sockets must die on their own thread; deferred
    // deletions still run there after the loop has quit.
    QObject::connect(m_thread.get(), &QThread::finished, m_board, &QObject::deleteLater);
    m_thread->start();
}

TestBoardThread::~TestBoardThread()
{
    m_thread->quit();
    m_thread->wait();
}

} // namespace kestrelpix::testing
