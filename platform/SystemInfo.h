#pragma once

#include <QString>

// What the install row says about this machine.
namespace SystemInfo {

// uname(2)'s machine field, e.g. "x86_64".
[[nodiscard]] QString machineName();
// The CPU vendor of /proc/cpuinfo-style text: "Intel", "AMD", or empty.
[[nodiscard]] QString cpuVendor(const QString &cpuinfo);
// The machine name classified: ARM Macs as "Apple Silicon", x86_64 by its vendor, anything else as it is.
[[nodiscard]] QString classifyCpu(const QString &machine, const QString &cpuinfo);
[[nodiscard]] QString readCpuinfo();

// The os-release NAME, and VERSION_ID as major.minor.patch (the kernel release when there is none).
[[nodiscard]] QString osName();
[[nodiscard]] QString osVersion();
// "12" → "12.0.0", "6.1.0-18-amd64" → "6.1.0"; empty when it starts with no number.
[[nodiscard]] QString threePartVersion(const QString &version);

// The user's first preferred language (e.g. "en-US"), else the locale's language code, else "unknown".
[[nodiscard]] QString preferredLanguage();

} // namespace SystemInfo
