#include "testboardthread.h"

#include <QThread>

namespace kestrelpix::testing {

TestBoardThread::TestBoardThread(const TestBoardOptions &options, quint16 port)
    : m_thread(std::make_unique<QThread>()), m_board(new TestBoard(options))
{
    m_thread->setObjectName(QStringLiteral("test board"));
    m_board->moveToThread(m_thread.get());
    // The board and its sockets must die on their own thread; deferred
    // deletions still run there after the loop has quit.
    QObject::connect(m_thread.get(), &QThread::finished, m_board, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_board, [this, port] { m_listening = m_board->listen(port); }, Qt::BlockingQueuedConnection);
}

TestBoardThread::~TestBoardThread()
{
    m_thread->quit();
    m_thread->wait();
}

} // namespace kestrelpix::testing
