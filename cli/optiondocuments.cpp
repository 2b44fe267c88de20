#include "optiondocuments.h"

namespace kestrelpix {

namespace {

// How the option is typed: -h for a one-letter name, --name otherwise.
QString dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QStringList dashedNames(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << dashed(name);
    return names;
}

QString oneLine(const QString &text)
{
    return text.simplified();
}

// Text that roff prints as it is: a backslash starts an escape, a plain
// hyphen may be set as a dash (and then cannot be copied into a shell), and
// a line beginning with a dot or quote would be read as a request.
QString roff(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\e"));
    escaped.replace(u'-', QStringLiteral("\\-"));
    if (escaped.startsWith(u'.') || escaped.startsWith(u'\''))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

// The description made into the page's one-line summary: "Downloads
// files." reads "downloads files" after the name.
QString summary(const QString &description)
{
    QString text = oneLine(description);
    const qsizetype end = text.indexOf(QStringLiteral(". "));
    if (end >= 0)
        text.truncate(end);
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString manOption(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : dashedNames(option))
        names << QStringLiteral("\\fB%1\\fR").arg(roff(name));
    QString tag = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        tag += QStringLiteral(" \\fI%1\\fR").arg(roff(option.valueName()));
    return QStringLiteral(".TP\n%1\n%2\n").arg(tag, roff(oneLine(option.description())));
}

// A shell function's name made from the program's.
QString identifier(const QString &program)
{
    QString name = QStringLiteral("_");
    for (const QChar c : program)
        name += c.isLetterOrNumber() ? c : u'_';
    return name;
}

// Single-quoted for a POSIX shell or zsh.
QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString bashScript(const QString &program, const QList<QCommandLineOption> &options)
{
    QStringList all;
    QStringList withValue;
    for (const QCommandLineOption &option : options) {
        all << dashedNames(option);
        if (!option.valueName().isEmpty())
            withValue << dashedNames(option);
    }
    const QString function = identifier(program);
    QString script = QStringLiteral("# bash completion for %1\n").arg(program);
    script += function + QStringLiteral("()\n{\n");
    script += QStringLiteral("    local cur=${COMP_WORDS[COMP_CWORD]}\n");
    script += QStringLiteral("    local prev=\n");
    script += QStringLiteral("    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n");
    script += QStringLiteral("    COMPREPLY=()\n");
    if (!withValue.isEmpty()) {
        // The value of an option is left to the shell's own completion of
        // file names (complete -o default).
        script += QStringLiteral("    case $prev in\n        %1) return 0 ;;\n    esac\n")
                      .arg(withValue.join(u'|'));
    }
    script += QStringLiteral("    COMPREPLY=($(compgen -W %1 -- \"$cur\"))\n").arg(shellQuoted(all.join(u' ')));
    script += QStringLiteral("}\ncomplete -o default -F %1 %2\n").arg(function, program);
    return script;
}

// Brackets, colons and backslashes mean something in an _arguments
// description.
QString zshDescription(const QString &text)
{
    QString escaped;
    for (const QChar c : oneLine(text)) {
        if (c == u'[' || c == u']' || c == u':' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

QString zshScript(const QString &program, const QList<QCommandLineOption> &options)
{
    QString script = QStringLiteral("#compdef %1\n# zsh completion for %1\n\n_arguments -s \\\n").arg(program);
    for (const QCommandLineOption &option : options) {
        const QStringList names = dashedNames(option);
        // The names of one option exclude each other once one is typed.
        const QString exclusion = names.size() > 1 ? u'(' + names.join(u' ') + u')' : QString();
        for (const QString &name : names) {
            QString entry = exclusion + name;
            if (!option.valueName().isEmpty())
                entry += u'=';
            entry += u'[' + zshDescription(option.description()) + u']';
            if (!option.valueName().isEmpty())
                entry += u':' + zshDescription(option.valueName()) + QStringLiteral(":_files");
            script += QStringLiteral("    %1 \\\n").arg(shellQuoted(entry));
        }
    }
    script += QStringLiteral("    && return 0\n");
    return script;
}

// Single-quoted for fish, which escapes only the quote and the backslash
// there.
QString fishQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

QString fishScript(const QString &program, const QList<QCommandLineOption> &options)
{
    QString script = QStringLiteral("# fish completion for %1\n").arg(program);
    for (const QCommandLineOption &option : options) {
        for (const QString &name : option.names()) {
            script += QStringLiteral("complete -c %1 %2 %3").arg(program, name.size() == 1 ? QStringLiteral("-s") : QStringLiteral("-l"), fishQuoted(name));
            // -r: the option takes a value, which fish completes as a file name.
            if (!option.valueName().isEmpty())
                script += QStringLiteral(" -r");
            script += QStringLiteral(" -d %1\n").arg(fishQuoted(oneLine(option.description())));
        }
    }
    return script;
}

} // namespace

QString manPage(const ManPageHeading &heading, const QList<QCommandLineOption> &options)
{
    QString page = QStringLiteral(".TH %1 1 \"\" \"%2 %3\" \"User Commands\"\n")
                       .arg(roff(heading.program.toUpper()), roff(heading.program), roff(heading.version));
    page += QStringLiteral(".SH NAME\n%1 \\- %2\n").arg(roff(heading.program), roff(summary(heading.description)));
    page += QStringLiteral(".SH SYNOPSIS\n.B %1\n[\\fIoptions\\fR]\n").arg(roff(heading.program));
    page += QStringLiteral(".SH DESCRIPTION\n%1\n").arg(roff(oneLine(heading.description)));
    page += QStringLiteral(".SH OPTIONS\n");
    for (const QCommandLineOption &option : options)
        page += manOption(option);
    if (!heading.seeAlso.isEmpty()) {
        page += QStringLiteral(".SH SEE ALSO\n");
        for (qsizetype i = 0; i < heading.seeAlso.size(); ++i) {
            const bool last = i + 1 == heading.seeAlso.size();
            page += QStringLiteral(".BR %1 (1)%2\n").arg(roff(heading.seeAlso.at(i)), last ? QString() : QStringLiteral(","));
        }
    }
    return page;
}

QStringList completionShells()
{
    return {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")};
}

std::optional<QString> completionScript(const QString &shell, const QString &program,
                                        const QList<QCommandLineOption> &options)
{
    if (shell == u"bash")
        return bashScript(program, options);
    if (shell == u"zsh")
        return zshScript(program, options);
    if (shell == u"fish")
        return fishScript(program, options);
    return std::nullopt;
}

} // namespace kestrelpix
