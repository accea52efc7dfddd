// Feeds arbitrary bytes to the decoding of a refused request's body (PostgREST's JSON error, or anything a proxy
// in between answers with). The first two bytes pick the status.
#include "backend/BackendClient.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    static const QUrl url(QStringLiteral("https://backend.invalid/rest/v1/notifications"));
    const BackendError error = statusError(status, body, url);
    if (error.domain != QLatin1String(BackendError::postgrestDomain) || error.code != status
        || error.description.isEmpty())
        __builtin_trap();
    // What the log writes of it.
    if (error.printed().isEmpty() || error.userInfoText().isEmpty())
        __builtin_trap();
    (void)error.underlyingDescription();
    return 0;
}
