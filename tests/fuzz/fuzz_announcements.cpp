// Feeds arbitrary bytes to the decoding of the announcements the backend serves: its replies come from the network.
#include "backend/AppNotification.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto decoded = decodeNotifications(bytes);
    if (const auto *error = std::get_if<DecodingError>(&decoded)) {
        // Every failure is told in the log with its kind.
        if (error->printed().isEmpty() || error->detailLine().isEmpty())
            __builtin_trap();
    } else {
        for (const AppNotification &notification : std::get<QList<AppNotification>>(decoded)) {
            // Decoded dates are valid and in UTC; the type is one of the known ones or unknown.
            if (!notification.createdAt.isValid() || notification.createdAt.timeSpec() != Qt::UTC)
                __builtin_trap();
            if (AppNotification::typeFromText(notification.typeText()) != notification.type
                && notification.type != AppNotification::Type::unknown)
                __builtin_trap();
            (void)notification.printed();
            (void)notification.priority();
        }
    }
    // The dates inside are the same text as any other.
    if (const std::optional<QDateTime> date = parseInternetDate(QString::fromUtf8(bytes)); date && !date->isValid())
        __builtin_trap();
    return 0;
}
