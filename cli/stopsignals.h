#pragma once

#include <QObject>

namespace kestrelpix {

// Turns every request to end the program into stopRequested(), delivered by
// the event loop, so that a batch stops in order and removes its temporary
// files: SIGINT (Ctrl+C), SIGTERM, SIGHUP (the terminal closed) and SIGQUIT
// on POSIX systems, Ctrl+C, Ctrl+Break and a closed console on Windows.
// SIGPIPE is ignored: output to a reader that went away fails quietly
// instead of killing the program between a temporary file and its rename.
// One instance at a time; the default handling returns when it is destroyed.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested();
};

} // namespace kestrelpix
