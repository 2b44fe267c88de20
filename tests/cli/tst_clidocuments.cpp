// The manual page and the shell completions the command line prints, held
// against the options its --help lists.
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The build must define KESTRELPIX_CLI_PATH as a string literal, because QStringLiteral takes
// nothing else.
const QString cliPath = QStringLiteral(KESTRELPIX_CLI_PATH);

struct Run {
    // Stays -1 when the program did not start, ran past the time limit or crashed, so a comparison
    // with 0 or 2 fails in each of those cases.
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    // False after a minute without an end, and also when the program could not be started; the
    // default Run is then returned, without output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Lets the killed process be collected before QProcess is destroyed, which would otherwise
        // happen while it is still running.
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Collects the first group of each match. As a set it drops repeats and order, and ^ and $ match
// at each line rather than just at the ends of the text.
QSet<QString> captures(const QString &text, const QString &pattern)
{
    QSet<QString> found;
    const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : expression.globalMatch(text))
        found << match.captured(1);
    return found;
}

// The names in the option column of --help ("  -h, --help   Displays ...").
QSet<QString> namesInHelp()
{
    const Run help = run(cliPath, {u"--help"_s});
    QSet<QString> names;
    // Exactly two spaces before the dash keep out description lines that are indented deeper. The
    // lazy match stops at the first double space, so the example above yields "-h, --help", which
    // the inner pattern splits into -h and --help; it also ends a name at a space or "<", dropping
    // a value's placeholder.
    const QRegularExpression column(u"^  (-[^ ].*?)(?:  |$)"_s, QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : column.globalMatch(help.out))
        names.unite(captures(match.captured(1), u"(?:^|, )(--?[^ ,<]+)"_s));
    return names;
}

// What bash offers for the last word of the line, with the installed
// script loaded as bash-completion would.
QStringList bashOffers(const QString &script, const QStringList &words)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"completion.bash"_s));
    // Failures come back as a list entry, so the caller's comparison fails and shows the reason.
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0)
        return {u"(not written)"_s};
    file.close();
    // After -c, bash takes the next argument as $0, here the script file, and the rest as "$@".
    // For the words "kestrelpix-cli" and "-", $# is 2 and COMP_CWORD 1, the last word. If the
    // script registered no completion, complete -p fails and so does the whole call.
    const QString call = u"source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                         "complete -p kestrelpix-cli >/dev/null && { _kestrelpix_cli; printf '%s\\n' \"${COMPREPLY[@]}\"; }"_s;
    const Run bash = run(u"bash"_s, QStringList{u"-c"_s, call, file.fileName()} + words);
    if (bash.exitCode != 0)
        return {u"(bash failed) "_s + bash.err};
    // With an empty COMPREPLY printf still prints one line break; skipping empty parts turns that
    // into an empty list.
    return bash.out.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestCliDocuments : public QObject
{
    Q_OBJECT

private slots:
    void everyListedOptionIsDocumentedAndCompleted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("namePattern"); // or empty: ask bash itself
        // Roff writes a dash as \-, so \fB\-\-update\-all\fR is captured as \-\-update\-all and
        // unescaped in the test.
        QTest::newRow("the manual page names each option in bold")
            << QStringList{u"--write-man-page"_s} << uR"(\\fB(\\-[^\\]*(?:\\-[^\\]*)*)\\fR)"_s;
        QTest::newRow("bash offers each option after a dash")
            << QStringList{u"--write-completion"_s, u"bash"_s} << QString();
        QTest::newRow("zsh has an entry for each option")
            << QStringList{u"--write-completion"_s, u"zsh"_s} << uR"(^    '(?:\([^)]*\))?(--?[^=\[]+)[=\[])"_s;
        // Anchored at the line's start, this takes one name per line, the one right after the
        // first -s or -l.
        QTest::newRow("fish has a line for each option")
            << QStringList{u"--write-completion"_s, u"fish"_s} << uR"(^complete -c kestrelpix-cli -[sl] '([^']+)')"_s;
    }

    void everyListedOptionIsDocumentedAndCompleted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, namePattern);
        const QSet<QString> listed = namesInHelp();
        // A known name must be there first, or a failed --help and an empty document would compare
        // as equal.
        QVERIFY(listed.contains(u"--update-all"_s));
        const Run document = run(cliPath, arguments);
        QCOMPARE(document.exitCode, 0);
        QCOMPARE(document.err, QString());

        QSet<QString> documented;
        if (namePattern.isEmpty()) {
            const QStringList offered = bashOffers(document.out, {u"kestrelpix-cli"_s, u"-"_s});
            documented = QSet<QString>(offered.cbegin(), offered.cend());
        } else {
            for (QString name : captures(document.out, namePattern)) {
                // Unescaping has to come first: \-\-out starts with a backslash and would
                // otherwise be given two more dashes below.
                name.replace(u"\\-"_s, u"-"_s);
                // fish and the page take the name without its dashes
                if (!name.startsWith(u'-'))
                    name.prepend(name.size() == 1 ? u"-"_s : u"--"_s);
                documented << name;
            }
        }
        // Hidden options, such as the ones that print these, stay out.
        QCOMPARE(documented, listed);
    }

    void bashCompletesWhatIsTyped_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("a partial option is completed")
            << QStringList{u"kestrelpix-cli"_s, u"--update-a"_s} << QStringList{u"--update-all"_s};
        QTest::newRow("options are offered after another option's value")
            << QStringList{u"kestrelpix-cli"_s, u"--out"_s, u"/tmp"_s, u"--no-s"_s} << QStringList{u"--no-skip"_s};
        // The last word looks like the start of an option, but it stands where the value of --out
        // belongs.
        QTest::newRow("an option's value is left to the shell's file names")
            << QStringList{u"kestrelpix-cli"_s, u"--out"_s, u"--"_s} << QStringList();
        QTest::newRow("an unknown option is offered nothing")
            << QStringList{u"kestrelpix-cli"_s, u"--nothing-like-this"_s} << QStringList();
    }

    void bashCompletesWhatIsTyped()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        const Run script = run(cliPath, {u"--write-completion"_s, u"bash"_s});
        QCOMPARE(script.exitCode, 0);
        QCOMPARE(bashOffers(script.out, words), offered);
    }

    void theManualPageIsValidRoff()
    {
        if (QStandardPaths::findExecutable(u"groff"_s).isEmpty())
            QSKIP("groff is not installed");
        const Run page = run(cliPath, {u"--write-man-page"_s});
        QCOMPARE(page.exitCode, 0);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"kestrelpix-cli.1"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(page.out.toUtf8());
        file.close();
        // -z suppresses the formatted output and -ww turns on all warnings. Warnings need not
        // change the exit code, so the error output must be empty too.
        const Run groff = run(u"groff"_s, {u"-man"_s, u"-ww"_s, u"-z"_s, file.fileName()});
        QCOMPARE(groff.exitCode, 0);
        QCOMPARE(groff.err, QString());
    }

    void anUnknownShellIsRefused()
    {
        const Run script = run(cliPath, {u"--write-completion"_s, u"tcsh"_s});
        QCOMPARE(script.exitCode, 2);
        // Nothing may reach standard output, where a caller would be redirecting the script into a
        // file.
        QCOMPARE(script.out, QString());
        QVERIFY2(script.err.contains(u"bash, zsh, fish"_s), qPrintable(script.err));
    }
};

QTEST_GUILESS_MAIN(TestCliDocuments)
#include "tst_clidocuments.moc"
