// The blur under a card, on the CPU: the panel's full size at scale 2, the largest copy a card takes.
// Target: well under a frame (16 ms).
#include "ui/components/Backdrop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;

    QImage panel(700, 760, QImage::Format_ARGB32_Premultiplied);
    panel.fill(Qt::black);
    QPainter painter(&panel);
    painter.setPen(Qt::white);
    for (int y = 20; y < panel.height(); y += 40)
        painter.drawText(20, y, QStringLiteral("node  PID: 41230  :3000"));
    painter.end();

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QImage blurred = Backdrop::softened(panel, 16);
        times.push_back(clock.nsecsElapsed() / 1e6);
        if (blurred.isNull())
            return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("backdrop blur, 700 x 760, radius 16, %d runs\n  median %.2f ms  worst %.2f ms (target: under 16 ms)\n",
                runs, times[times.size() / 2], times.back());
    return 0;
}
