#include "core/Log.h"

#include <QByteArray>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::mutex &logMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<int, Log::Listener> &listeners()
{
    static std::map<int, Log::Listener> map;
    return map;
}

int nextListenerId = 1;
bool toStandardOutput = true;

// Messages can carry text from outside (a tool's stderr); escaping line breaks keeps one message on one line,
// so nothing can forge a log line of its own.
QString oneLine(QStringView message)
{
    QString line;
    line.reserve(message.size());
    for (const QChar c : message) {
        if (c == u'\n')
            line += u"\\n";
        else if (c == u'\r')
            line += u"\\r";
        else
            line += c;
    }
    return line;
}

} // namespace

void Log::write(QStringView message)
{
    const QString line = oneLine(message);
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');

    std::lock_guard lock(logMutex());
    if (toStandardOutput) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
    for (const auto &[id, listener] : listeners())
        listener(line);
}

void Log::setStandardOutput(bool on)
{
    std::lock_guard lock(logMutex());
    toStandardOutput = on;
}

int Log::addListener(Listener listener)
{
    std::lock_guard lock(logMutex());
    const int id = nextListenerId++;
    listeners().emplace(id, std::move(listener));
    return id;
}

void Log::removeListener(int id)
{
    std::lock_guard lock(logMutex());
    listeners().erase(id);
}
