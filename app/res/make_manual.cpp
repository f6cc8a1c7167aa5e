// Builds the user manual, Quillscan3.pdf, from its Markdown source and the
// pictures beside it, with the toolkit's own text layout and PDF writer:
//
//     make_manual <manual.md> <font.ttf> <bold.ttf> <out.pdf>
//
// Pictures are named relative to the source. The PDF is written beside its
// target and renamed over it only when complete, so that a failed build
// never leaves a cut file where Help Topics looks. Runs on any platform
// plugin (the build uses "offscreen").
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_manual <manual.md> <font.ttf> <bold.ttf> <out.pdf>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[4]);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", argv[1]);
        return 1;
    }
    // The manual's own fonts, whatever the build machine has installed.
    QString family;
    for (int i : {2, 3}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[i]));
        if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            std::fprintf(stderr, "make_manual: cannot load the font %s\n", argv[i]);
            return 1;
        }
        family = QFontDatabase::applicationFontFamilies(id).front();
    }

    QTextDocument doc;
    QFont font(family);
    font.setPointSizeF(10.5);
    doc.setDefaultFont(font);
    doc.setDefaultStyleSheet(QStringLiteral("h1 { color: #1f3a68; } h2 { color: #1f3a68; }"));
    doc.setMarkdown(QString::fromUtf8(in.readAll()));
    // The pictures beside the source, by their file names (after the
    // text: setting it forgets the document's resources).
    const QDir folder = QFileInfo(source).absoluteDir();
    for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const QImage picture(folder.filePath(name));
        if (picture.isNull()) {
            std::fprintf(stderr, "make_manual: cannot read the picture %s\n", qPrintable(name));
            return 1;
        }
        doc.addResource(QTextDocument::ImageResource, QUrl(name), picture);
    }
    // Pictures wider than the text are shown at the text's width (in the
    // document's pixels of 1/96 inch: an A4 page less its margins).
    constexpr double kTextWidth = (210.0 - 2 * 18.0) / 25.4 * 96.0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QImage picture = doc.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
            if (picture.isNull() || picture.width() <= kTextWidth)
                continue;
            image.setWidth(kTextWidth);
            image.setHeight(kTextWidth * picture.height() / picture.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "make_manual: cannot write %s\n", argv[4]);
        return 1;
    }
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(QStringLiteral("Quillscan user manual"));
        pdf.setCreator(QStringLiteral("Quillscan"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                      QPageLayout::Millimeter));
        doc.print(&pdf);
    }
    if (!out.commit()) {
        std::fprintf(stderr, "make_manual: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
