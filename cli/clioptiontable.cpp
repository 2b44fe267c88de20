/*
 * Records each option the Qt parser accepts in m_options, a list of its own. requestedDocument()
 * filters that list through visibleOptions() and turns it into a manual page or completion script,
 * so the other options must be added before it is called. The base class's add functions are not
 * virtual: an option added through a QCommandLineParser reference would be parsed but missing from
 * the documents.
 */
#include "clioptiontable.h"

#include "optiondocuments.h"

namespace kestrelpix {

CliOptionTable::CliOptionTable()
    : m_manPage(QStringLiteral("write-man-page"), tr("Print the manual page."))
    , m_completion(QStringLiteral("write-completion"),
                   tr("Print the completion script for a shell."),
                   QStringLiteral("shell"))
{
    // The flags are set before addOptions() because the parser and m_options keep copies, which a
    // later change here would not reach.
    m_manPage.setFlags(QCommandLineOption::HiddenFromHelp);
    m_completion.setFlags(QCommandLineOption::HiddenFromHelp);
    addOptions({m_manPage, m_completion});
}

bool CliOptionTable::addOption(const QCommandLineOption &option)
{
    // An option the parser refuses, such as one whose name is taken, is not recorded.
    if (!QCommandLineParser::addOption(option))
        return false;
    m_options << option;
    return true;
}

bool CliOptionTable::addOptions(const QList<QCommandLineOption> &options)
{
    bool all = true;
    for (const QCommandLineOption &option : options)
        all = addOption(option) && all;
    return all;
}

QCommandLineOption CliOptionTable::addHelpOption()
{
    const QCommandLineOption help = QCommandLineParser::addHelpOption();
    m_options << help;
    // Added by the parser beside --help and listed by it, but not returned.
    m_options << QCommandLineOption(QStringLiteral("help-all"),
                                    QCommandLineParser::tr("Displays help including Qt specific options."));
    return help;
}

QCommandLineOption CliOptionTable::addVersionOption()
{
    const QCommandLineOption version = QCommandLineParser::addVersionOption();
    m_options << version;
    return version;
}

QList<QCommandLineOption> CliOptionTable::visibleOptions() const
{
    QList<QCommandLineOption> visible;
    for (const QCommandLineOption &option : m_options) {
        if (!option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            visible << option;
    }
    return visible;
}

std::optional<CliDocument> CliOptionTable::requestedDocument() const
{
    const QString program = QCoreApplication::applicationName();
    if (isSet(m_manPage)) {
        ManPageHeading heading{program, QCoreApplication::applicationVersion(), applicationDescription(),
                               {QStringLiteral("kestrelpix")}};
        return CliDocument{manPage(heading, visibleOptions()), {}};
    }
    // Reached only without --write-man-page, so the manual page wins when both are given.
    if (isSet(m_completion)) {
        const QString shell = value(m_completion);
        if (const std::optional<QString> script = completionScript(shell, program, visibleOptions()))
            return CliDocument{*script, {}};
        // An unknown shell gives an empty text and an error that lists the shells there are.
        return CliDocument{{},
                           tr("No completion for the shell %1 (use %2)")
                               .arg(shell, completionShells().join(QStringLiteral(", ")))};
    }
    return std::nullopt;
}

} // namespace kestrelpix
