// Renders an SVG into square PNG files at the sizes given, for the icon theme: render-icon <svg> <out-folder>
// <size>... writes <out-folder>/<size>/kestrum.png. Runs at build time, without a display.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Needs the SVG, the folder and at least one size; exit code 2 marks a usage error, 1 a file
    // that cannot be read or written.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: render-icon <svg> <out-folder> <size>...\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    // Each folder is named by the argument text as typed, so "048" and "48" both render 48 pixels
    // but into different folders.
    for (const QString &sizeText : args.mid(3)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "render-icon: bad size %s\n", qPrintable(sizeText));
            return 2;
        }
        // Starts fully transparent so whatever the SVG leaves undrawn stays see-through; the SVG
        // is stretched over the whole square.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QString folder = QDir(args[2]).filePath(sizeText);
        const QString file = QDir(folder).filePath(QStringLiteral("kestrum.png"));
        // mkpath creates missing parent folders and succeeds when the folder already exists; any
        // failure stops the run, leaving later sizes unwritten.
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
