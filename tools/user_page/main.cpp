// user_page: turns one of the user pages (docs/NAME.md) into the HTML page
// that ships beside the programs, where the Help items open it at a heading.
// Every heading gets an anchor named after its words, lower case, joined by
// "-" ("How to burn ISO file to CD and DVD." is "how-to-burn-iso-file-to-cd-
// and-dvd"); links to another page (NAME.md) lead to its HTML page.
//
//   user_page INPUT.md OUTPUT.html
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QSaveFile>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdio>
#include <vector>

namespace {

QString HeadingAnchor(const QString& text) {
    QString anchor;
    bool gap = false;
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber()) {
            if (gap && !anchor.isEmpty()) anchor += '-';
            anchor += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return anchor;
}

void NameHeadings(QTextDocument& document) {
    QSet<QString> taken;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0) continue;
        const QString base = HeadingAnchor(block.text());
        QString anchor = base;
        for (int n = 2; taken.contains(anchor); ++n) anchor = base + '-' + QString::number(n);
        taken.insert(anchor);
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorNames({anchor});
        cursor.mergeCharFormat(format);
    }
}

// "qcli.md#options" becomes "qcli.html#options"; other links stay. A link
// whose words are the page's file name ("qcli.md") names the HTML page, the
// file a reader of the shipped pages has.
void LinkPages(QTextDocument& document) {
    struct Link {
        int position, length;
        QString href, text;
    };
    std::vector<Link> links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString href = fragment.charFormat().anchorHref();
            if (href.isEmpty() || href.contains(':')) continue;
            const qsizetype hash = href.indexOf('#');
            const qsizetype end = hash < 0 ? href.size() : hash;
            if (!href.left(end).endsWith(".md")) continue;
            const QString page = href.left(end);
            href.replace(end - 3, 3, ".html");
            QString text = fragment.text();
            if (text == page) text = href.left(end + 2);
            links.push_back({fragment.position(), fragment.length(), href, text});
        }
    }
    // From the end, so a changed text moves no link still to be done.
    for (auto link = links.rbegin(); link != links.rend(); ++link) {
        QTextCursor cursor(&document);
        cursor.setPosition(link->position);
        cursor.setPosition(link->position + link->length, QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        format.setAnchorHref(link->href);
        cursor.insertText(link->text, format);
    }
}

void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
    // Runs during the build, where there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietHandler);
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: user_page INPUT.md OUTPUT.html\n");
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "user_page: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    // A browser's reading size, not a dialog's.
    QFont font = document.defaultFont();
    font.setPointSize(11);
    document.setDefaultFont(font);
    document.setMarkdown(QString::fromUtf8(input.readAll()));
    NameHeadings(document);
    LinkPages(document);
    document.setMetaInformation(QTextDocument::DocumentTitle, document.begin().text());
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(document.toHtml().toUtf8()) < 0 || !output.commit()) {
        std::fprintf(stderr, "user_page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
