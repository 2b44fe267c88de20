#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>

#include <optional>

namespace kestrelpix {

// A manual page or completion script asked for on the command line, or why
// it cannot be made.
struct CliDocument {
    QString text;
    QString error;
};

// The command line's parser, keeping every option it is given so that the
// manual page and the shell completions are made from the very table --help
// prints: an option added anywhere shows up in all of them. Two hidden
// options print them (the build installs their output).
class CliOptionTable : public QCommandLineParser
{
    Q_DECLARE_TR_FUNCTIONS(CliOptionTable)

public:
    CliOptionTable();

    // The parser's own, recording what is added.
    bool addOption(const QCommandLineOption &option);
    bool addOptions(const QList<QCommandLineOption> &options);
    QCommandLineOption addHelpOption();
    QCommandLineOption addVersionOption();

    // Every option a person may give, in the order --help lists them.
    QList<QCommandLineOption> visibleOptions() const;

    // After parse(): the document a hidden option asked for, if one did.
    std::optional<CliDocument> requestedDocument() const;

private:
    QList<QCommandLineOption> m_options;
    QCommandLineOption m_manPage;
    QCommandLineOption m_completion;
};

} // namespace kestrelpix
