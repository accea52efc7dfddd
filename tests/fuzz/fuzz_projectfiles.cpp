// Feeds arbitrary bytes to each project-file reader, as any local user can write them into a working folder.
#include "scanner/ProjectFiles.h"

#include <cstddef>
#include <cstdint>

namespace {

// What every row relies on: one line of whole characters, short, not blank, no space at either end.
void checkName(const std::optional<QString> &name)
{
    if (!name)
        return;
    if (name->isEmpty() || name->size() > ProjectFiles::longestName || name->front().isSpace()
        || name->back().isSpace())
        __builtin_trap();
    for (qsizetype i = 0; i < name->size(); ++i) {
        const QChar c = name->at(i);
        if (c.category() == QChar::Other_Control || c == u'\n')
            __builtin_trap();
        // Whole characters only: no half of a surrogate pair.
        if (c.isHighSurrogate() && (i + 1 == name->size() || !name->at(i + 1).isLowSurrogate()))
            __builtin_trap();
        if (c.isLowSurrogate() && (i == 0 || !name->at(i - 1).isHighSurrogate()))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const ProjectFiles::Reader &reader : ProjectFiles::readers)
        checkName(reader.name(bytes));
    return 0;
}
