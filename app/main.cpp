// The kestrum executable: a subcommand answers in the terminal; anything else starts the tray app, which is
// loaded only then. Its libraries (Qt Quick, Widgets, the panel) would cost a terminal command more than its work.
#include "app/TerminalCommands.h"

#include <QString>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Beside the executable in the build tree, under the library folder once installed.
std::string trayModule()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (const std::filesystem::path &candidate :
         {folder / "kestrum-tray.so", folder / KESTRUM_TRAY_MODULE_FROM_BINDIR / "kestrum-tray.so"}) {
        if (std::filesystem::exists(candidate, error))
            return candidate.lexically_normal().string();
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    // A subcommand answers in the terminal: no display, no tray, no second-instance check, no backend.
    if (argc > 1 && isTerminalCommand({QStringLiteral("kestrum"), QString::fromLocal8Bit(argv[1])}))
        return terminalMain(argc, argv);

    const std::string module = trayModule();
    void *tray = module.empty() ? nullptr : ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!tray) {
        std::fprintf(stderr, "kestrum: the tray app could not be loaded: %s\n",
                     module.empty() ? "kestrum-tray.so is missing" : ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(::dlsym(tray, "kestrumTrayMain"));
    if (!entry) {
        std::fprintf(stderr, "kestrum: %s is not the tray app\n", module.c_str());
        return 1;
    }
    return entry(argc, argv);
}
