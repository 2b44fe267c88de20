#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <optional>

// The manual page and the shell completions of a program, made from its
// option table alone.
namespace kestrelpix {

struct ManPageHeading {
    QString program;
    QString version;
    QString description; // a sentence: what the program does
    QStringList seeAlso; // other programs' pages, section 1
};

// A roff manual page (section 1) listing the options as --help does.
QString manPage(const ManPageHeading &heading, const QList<QCommandLineOption> &options);

// The shells completionScript() writes for.
QStringList completionShells();

// A script completing the program's options in the shell named (bash, zsh
// or fish); after an option that takes a value, the shell completes file
// names. Nothing for another shell.
std::optional<QString> completionScript(const QString &shell, const QString &program,
                                         const QList<QCommandLineOption> &options);

} // namespace kestrelpix
