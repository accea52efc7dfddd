// Feeds arbitrary bytes to the preferences reader, as a hand edit or another program may leave the file.
#include "stores/Preferences.h"
#include "stores/TypedJson.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<QVariant> parsed = TypedJson::parse(bytes, &error);
    if (!parsed && error.isEmpty())
        __builtin_trap();
    if (parsed) {
        // What is written reads back, and writes the same again: a save never turns the file unreadable.
        const QByteArray written = TypedJson::write(*parsed);
        const std::optional<QVariant> reread = TypedJson::parse(written);
        if (!reread || TypedJson::write(*reread) != written)
            __builtin_trap();
    }
    QString decodeError;
    const std::optional<QVariantMap> values = Preferences::decode(bytes, &decodeError);
    if (values.has_value() != (parsed && parsed->typeId() == QMetaType::QVariantMap) || (!values && decodeError.isEmpty()))
        __builtin_trap();
    return 0;
}
